// The size a picture's header declares, read from the first bytes of real
// files of each format and of files patched to declare other sizes; and no
// size for what is not such a header, or lies beyond the prefix read.

#include "imagecompress/declared_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/image_fixtures.h"

namespace parlix {
namespace {

using testimg::makeJpeg;
using testimg::makePng;
using testimg::makeWebp;
using testimg::photoLike;
using testimg::pngOf;
using testimg::WebpKind;

void putBe16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v >> 8U);
  s[at + 1] = static_cast<char>(v);
}
void putBe32(std::string& s, size_t at, uint32_t v) {
  putBe16(s, at, v >> 16U);
  putBe16(s, at + 2, v & 0xFFFFU);
}
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U), static_cast<char>(v >> 24U)};
}

// A real JPEG whose frame header is made to declare width x height.
std::string jpegDeclaring(std::string f, uint32_t width, uint32_t height) {
  for (size_t i = 2; i + 9 < f.size(); ++i) {
    const auto m = static_cast<uint8_t>(f[i + 1]);
    if (static_cast<uint8_t>(f[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
      putBe16(f, i + 5, height);
      putBe16(f, i + 7, width);
      return f;
    }
  }
  ADD_FAILURE() << "no frame header";
  return f;
}

// A real PNG whose IHDR is made to declare width x height (its CRC is not
// fixed: only the header is read).
std::string pngDeclaring(uint32_t width, uint32_t height) {
  std::string f = makePng(pngOf(5, 3, PNG_COLOR_TYPE_RGB, 8));
  putBe32(f, 16, width);
  putBe32(f, 20, height);
  return f;
}

// A real lossy WebP made to declare width x height in its key frame.
std::string lossyWebpDeclaring(uint32_t width, uint32_t height) {
  std::string f = makeWebp(photoLike(16, 16), WebpKind::lossy);
  const size_t frame = f.find("VP8 ") + 8;
  f[frame + 6] = static_cast<char>(width & 0xFFU);
  f[frame + 7] = static_cast<char>(width >> 8U);
  f[frame + 8] = static_cast<char>(height & 0xFFU);
  f[frame + 9] = static_cast<char>(height >> 8U);
  return f;
}

// A real lossy WebP put in the extended layout: a VP8X chunk whose canvas
// is width x height before the picture's own chunk.
std::string extendedWebp(uint32_t width, uint32_t height) {
  const std::string simple = makeWebp(photoLike(16, 16), WebpKind::lossy);
  std::string vp8x = "VP8X" + le32(10) + std::string(4, '\0');
  for (uint32_t v : {width - 1, height - 1}) {
    vp8x += std::string{static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U)};
  }
  const std::string body = "WEBP" + vp8x + simple.substr(12);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// An ISO box of that type and content.
std::string box(const std::string& type, const std::string& content) {
  std::string b = std::string(4, '\0') + type + content;
  putBe32(b, 0, static_cast<uint32_t>(b.size()));
  return b;
}
std::string ispe(uint32_t width, uint32_t height) {
  std::string c(12, '\0');
  putBe32(c, 4, width);
  putBe32(c, 8, height);
  return box("ispe", c);
}
// The boxes of a HEIF file up to its item properties: item 2 is primary,
// a grid of width x height; item 1 one of its 512x512 tiles, item 3 its
// thumbnail. The grid's extent comes between the other two.
std::string heifDeclaring(const std::string& brand, uint32_t width, uint32_t height) {
  std::string pitm(6, '\0');  // version and flags, item
  putBe16(pitm, 4, 2);
  const std::string ipco = box("ipco", ispe(512, 512) + box("colr", "nclx") + ispe(width, height) + ispe(320, 240));
  // version 0, no flags, 3 entries: item (16 bits), count, indexes (7 bits)
  const std::string ipma = box("ipma", std::string("\0\0\0\0\0\0\0\3", 8) + std::string("\0\1\2\x81\x02", 5) +
                                           std::string("\0\2\2\x82\x03", 5) + std::string("\0\3\1\x04", 4));
  const std::string meta = box(
      "meta", std::string(4, '\0') + box("hdlr", std::string(24, '\0')) + box("pitm", pitm) + box("iprp", ipco + ipma));
  return box("ftyp", brand + std::string(4, '\0') + "mif1" + brand) + meta + box("mdat", "");
}

TEST(DeclaredSizeTest, ReadsTheHeaderOfEachFormat) {
  std::string exif(60000, 'x');
  struct Case {
    const char* what;
    std::string file;
    std::optional<uint32_t> width, height;
  };
  const std::string jpeg = makeJpeg(photoLike(40, 30));
  const std::string progressive = makeJpeg(photoLike(40, 30), testimg::JpegOptions{.progressive = true});
  const std::string withExif = makeJpeg(photoLike(40, 30), testimg::JpegOptions{.app1 = exif, .comment = "c"});
  std::string sofBeyondPrefix = makeJpeg(photoLike(40, 30), testimg::JpegOptions{.jfif = true});
  {
    // Five APP segments of 60000 bytes before the frame: past 256 KiB.
    std::string app;
    for (int i = 0; i < 5; ++i) {
      std::string seg = "\xFF\xE2" + std::string(2, '\0') + std::string(60000 - 2, 'i');
      putBe16(seg, 2, 60000);
      app += seg;
    }
    sofBeyondPrefix.insert(2, app);
  }
  std::string scanFirst = jpeg;
  scanFirst.insert(2, "\xFF\xDA\x00\x02");
  std::string heicGrid = heifDeclaring("heic", 4032, 3024);
  const Case cases[] = {
      {"jpeg", jpeg, 40, 30},
      {"progressive jpeg", progressive, 40, 30},
      {"jpeg with exif and a comment before the frame", withExif, 40, 30},
      {"jpeg declaring 65535x65535", jpegDeclaring(jpeg, 65535, 65535), 65535, 65535},
      {"jpeg frame beyond 256 KiB", sofBeyondPrefix, {}, {}},
      {"jpeg with a scan before any frame", scanFirst, {}, {}},
      {"jpeg with a height of zero (given later)", jpegDeclaring(jpeg, 40, 0), {}, {}},
      {"jpeg cut before its frame", jpeg.substr(0, 20), {}, {}},
      {"png", makePng(pngOf(5, 3, PNG_COLOR_TYPE_RGB, 8)), 5, 3},
      {"png declaring 16383x16383", pngDeclaring(16383, 16383), 16383, 16383},
      {"png declaring more than its format allows", pngDeclaring(0x80000000U, 2), {}, {}},
      {"png cut inside IHDR", makePng(pngOf(5, 3, PNG_COLOR_TYPE_RGB, 8)).substr(0, 20), {}, {}},
      {"lossy webp", makeWebp(photoLike(24, 18), WebpKind::lossy), 24, 18},
      {"lossy webp declaring 16383x16383", lossyWebpDeclaring(16383, 16383), 16383, 16383},
      {"lossless webp", makeWebp(photoLike(24, 18), WebpKind::lossless), 24, 18},
      {"extended webp canvas", extendedWebp(16000, 9000), 16000, 9000},
      {"heic grid of tiles with a thumbnail", heicGrid, 4032, 3024},
      {"heif of another brand", heifDeclaring("heix", 8000, 6000), 8000, 6000},
      {"an mp4, not heif", heifDeclaring("isom", 8000, 6000).replace(16, 4, "avc1"), {}, {}},
      {"heic cut inside its properties", heicGrid.substr(0, heicGrid.size() - 60), {}, {}},
      {"heic cut before its properties", heicGrid.substr(0, 40), {}, {}},
      {"text", "hello, this is not a picture", {}, {}},
      {"empty", "", {}, {}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (std::string heic = testimg::makeHeic(photoLike(64, 48)); !heic.empty()) {
    all.push_back({"heic made by heif-enc", heic, 64, 48});
  } else {
    ADD_FAILURE() << "heif-enc is missing: no real HEIC file to read";
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    std::optional<DeclaredSize> got = declaredSize(c.file);
    ASSERT_EQ(got.has_value(), c.width.has_value());
    if (got) {
      EXPECT_EQ(got->width, *c.width);
      EXPECT_EQ(got->height, *c.height);
    }
  }
}

// Hands out the data a few bytes at a time, then fails or ends.
class DribbleReader : public ByteReader {
 public:
  DribbleReader(std::string data, bool failAtEnd) : data_(std::move(data)), failAtEnd_(failAtEnd) {}
  Result<size_t> read(std::span<char> buf) override {
    if (pos_ == data_.size()) {
      if (failAtEnd_) return Error("connection reset");
      return size_t{0};
    }
    const size_t n = std::min({buf.size(), size_t{7}, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    read_ += n;
    return n;
  }
  [[nodiscard]] size_t bytesRead() const { return read_; }

 private:
  std::string data_;
  bool failAtEnd_;
  size_t pos_ = 0;
  size_t read_ = 0;
};

TEST(DeclaredSizeTest, ProbesABoundedPrefixOfAReader) {
  std::string big = pngDeclaring(16383, 16383) + std::string(kDeclaredSizePrefixBytes * 2, 'z');
  DribbleReader whole(big, false);
  std::optional<DeclaredSize> got = probeDeclaredSize(whole);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->pixels(), uint64_t{16383} * 16383);
  EXPECT_EQ(whole.bytesRead(), kDeclaredSizePrefixBytes);  // no further

  DribbleReader shortFile(makeJpeg(photoLike(40, 30)), false);
  ASSERT_TRUE(probeDeclaredSize(shortFile).has_value());

  DribbleReader failing(makeJpeg(photoLike(40, 30)), true);  // fails before the prefix is full
  EXPECT_FALSE(probeDeclaredSize(failing).has_value());
}

}  // namespace
}  // namespace parlix
