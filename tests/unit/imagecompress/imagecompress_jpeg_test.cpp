// The shape of every JPEG written (markers, sampling, tables), the two ways
// of getting there (through pixels and in the DCT domain), and the kinds of
// source the decoder takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/jpeg_encoder.h"
#include "imagecompress/jpeg_source.h"
#include "imagecompress/photo_metadata.h"
#include "imagecompress/webp_decode.h"
#include "support/byte_readers.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using test::encodeJpeg;
using testimg::JpegColor;
using testimg::JpegOptions;
using testimg::makeJpeg;
using testimg::photoLike;
using testimg::Raw;
using testimg::Segment;

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural (row-major) order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zigzag position -> natural index.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A DQT payload for table `id`: scaled IJG-style, clamped to 1..255, zigzag.
std::string expectedDqt(int id, int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const int* base = id == 0 ? kLuma : kChroma;
  std::string p(1, static_cast<char>(id));
  for (int z = 0; z < 64; z++) {
    int v = std::clamp((base[kZigzag[z]] * scale + 50) / 100, 1, 255);
    p.push_back(static_cast<char>(v));
  }
  return p;
}

// The standard Huffman tables (Annex K.3) as libjpeg's defaults hold them:
// class/id byte, 16 counts, values.
std::string standardDht(int tableClass, int id) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  const JHUFF_TBL* t = tableClass == 0 ? c.dc_huff_tbl_ptrs[id] : c.ac_huff_tbl_ptrs[id];
  std::string p(1, static_cast<char>(tableClass << 4 | id));
  int total = 0;
  for (int i = 1; i <= 16; i++) {
    p.push_back(static_cast<char>(t->bits[i]));
    total += t->bits[i];
  }
  for (int i = 0; i < total; i++) p.push_back(static_cast<char>(t->huffval[i]));
  jpeg_destroy_compress(&c);
  return p;
}

std::string counts(const std::string& dht) { return dht.substr(1, 16); }

// Checks the whole marker structure of an output of the given size and
// component count at the given quality.
// app: the application segments expected right after SOI (the carried
// orientation and profile), none by default.
void expectJpegShape(const std::string& jpeg, uint32_t w, uint32_t h, int components, int quality,
                     const std::vector<uint8_t>& app = {}) {
  std::vector<Segment> segs = testimg::jpegSegments(jpeg);
  ASSERT_FALSE(segs.empty()) << "broken structure";
  std::vector<uint8_t> want = {0xD8, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9};
  if (components == 3) want = {0xD8, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
  want.insert(want.begin() + 1, app.begin(), app.end());
  ASSERT_EQ(testimg::markerList(segs), want);  // no other APPn, no COM, one baseline frame, one scan

  std::vector<std::string> dqt, dht;
  std::string sof;
  for (const auto& s : segs) {
    if (s.marker == 0xDB) dqt.push_back(s.payload);
    if (s.marker == 0xC4) dht.push_back(s.payload);
    if (s.marker == 0xC0) sof = s.payload;
  }
  EXPECT_EQ(dqt[0], expectedDqt(0, quality));
  if (components == 3) {
    EXPECT_EQ(dqt[1], expectedDqt(1, quality));
  }

  std::string frame = {8,
                       static_cast<char>(h >> 8),
                       static_cast<char>(h & 255),
                       static_cast<char>(w >> 8),
                       static_cast<char>(w & 255),
                       static_cast<char>(components)};
  if (components == 3) {
    frame += std::string{1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};  // Y 2x2 table 0; Cb, Cr 1x1 table 1
  } else {
    frame += std::string{1, 0x11, 0};
  }
  EXPECT_EQ(sof, frame);

  // libjpeg writes DC then AC per table id, in component order.
  std::vector<std::string> wantDht = {standardDht(0, 0), standardDht(1, 0)};
  if (components == 3) {
    wantDht.push_back(standardDht(0, 1));
    wantDht.push_back(standardDht(1, 1));
  }
  EXPECT_EQ(dht, wantDht);
  // Anchor the library's tables to the standard's counts (K.3).
  EXPECT_EQ(counts(wantDht[0]), std::string("\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(counts(wantDht[1]), std::string("\0\2\1\3\3\2\4\3\5\5\4\4\0\0\1\x7d", 16));
  if (components == 3) {
    EXPECT_EQ(counts(wantDht[2]), std::string("\0\3\1\1\1\1\1\1\1\1\1\0\0\0\0\0", 16));
    EXPECT_EQ(counts(wantDht[3]), std::string("\0\2\1\2\4\4\3\4\7\5\4\4\0\1\2\x77", 16));
  }
}

struct Source {
  const char* label;
  std::string data;
  const char* name;
  uint32_t w, h;
  int components;
};

std::vector<Source> sources() {
  Raw cmyk = photoLike(90, 70, 4);
  return {
      {"baseline 4:2:0", makeJpeg(photoLike(123, 377), {.quality = 97}), "a.jpg", 123, 377, 3},
      {"progressive 4:2:0", makeJpeg(photoLike(64, 80), {.quality = 97, .progressive = true}), "b.jpg", 64, 80, 3},
      {"greyscale", makeJpeg(photoLike(50, 41, 1), {.quality = 97}), "c.jpeg", 50, 41, 1},
      {"4:4:4", makeJpeg(photoLike(70, 33), {.quality = 97, .lumaH = 1, .lumaV = 1}), "d.jpg", 70, 33, 3},
      {"4:2:2 progressive", makeJpeg(photoLike(47, 60), {.quality = 97, .progressive = true, .lumaV = 1}), "e.jpg", 47,
       60, 3},
      {"CMYK", makeJpeg(cmyk, {.quality = 97, .color = JpegColor::cmykAdobeInverted}), "f.jpg", 90, 70, 3},
      {"YCCK", makeJpeg(cmyk, {.quality = 97, .color = JpegColor::ycckAdobe}), "g.jpg", 90, 70, 3},
      {"WebP", testimg::makeWebp(photoLike(60, 30), testimg::WebpKind::lossy), "h.webp", 60, 30, 3},
  };
}

TEST(ImageCompressJpegTest, EveryOutputHasTheBaselineShape) {
  for (const auto& src : sources()) {
    for (int quality : {1, 25, 50, 80, 95, 100}) {
      SCOPED_TRACE(std::string(src.label) + " q" + std::to_string(quality));
      auto r = compressImage(src.data, src.name, quality);
      ASSERT_TRUE(r.ok()) << r.error().message();
      // Sources at quality 97 may not shrink at 95 and 100; look at the encoder's output then.
      std::string out = r->didCompress ? r->data : "";
      if (out.empty()) {
        auto source = JpegSource::open(src.data, {});
        if (source.ok()) {
          out = *encodeJpeg(*(*source)->decodePixels(), quality);
        } else {  // WebP
          out = *encodeJpeg(*decodeWebp(src.data, {}), quality);
        }
      }
      expectJpegShape(out, src.w, src.h, src.components, quality);
    }
  }
}

// compressImage streams rows from the decoder to the encoder on two threads;
// the file must be the one that decoding whole and then encoding gives.
TEST(ImageCompressJpegTest, StreamedEqualsWholeImage) {
  for (const auto& src : sources()) {
    if (std::string(src.name).ends_with(".webp")) continue;
    for (int quality : {30, 80, 100}) {
      SCOPED_TRACE(std::string(src.label) + " q" + std::to_string(quality));
      auto source = JpegSource::open(src.data, {});
      ASSERT_TRUE(source.ok());
      auto pixels = (*source)->decodePixels();
      ASSERT_TRUE(pixels.ok());
      auto whole = encodeJpeg(*pixels, quality);
      ASSERT_TRUE(whole.ok());
      auto streamed =
          compressImage(src.data + std::string(1 << 16, '\0'), src.name, quality);  // padded: always smaller
      ASSERT_TRUE(streamed.ok());
      ASSERT_TRUE(streamed->didCompress);
      EXPECT_EQ(streamed->data, *whole);
    }
  }
}

TEST(ImageCompressJpegTest, OrientationIsCarriedNotAppliedAndTheRestDropped) {
  // Wide image: dark left half, bright right half, tagged "rotate 90".
  Raw img = photoLike(96, 48);
  for (uint32_t y = 0; y < img.h; y++) {
    for (uint32_t x = 0; x < img.w; x++) {
      for (int c = 0; c < 3; c++) img.px[(size_t{y} * img.w + x) * 3 + c] = x < img.w / 2 ? 20 : 230;
    }
  }
  std::string src = makeJpeg(img, {.quality = 100, .app1 = testimg::exifOrientation(6), .comment = "a comment"});
  std::vector<uint8_t> srcMarkers = testimg::markerList(testimg::jpegSegments(src));
  ASSERT_EQ(srcMarkers[1], 0xE0);  // JFIF
  ASSERT_EQ(srcMarkers[2], 0xE1);  // EXIF
  ASSERT_NE(src.find("Exif"), std::string::npos);

  auto r = compressImage(src, "rotated.jpg", 80);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->didCompress);
  // The pixels stay as stored; a minimal EXIF block tells viewers to turn them.
  expectJpegShape(r->data, 96, 48, 3, 80, {0xE1});
  EXPECT_EQ(testimg::jpegSegments(r->data)[1].payload, orientationApp1(6));
  EXPECT_EQ(r->data.find("a comment"), std::string::npos);
  Raw out = testimg::decodeJpeg(r->data);
  ASSERT_EQ(out.w, 96U);
  ASSERT_EQ(out.h, 48U);
  EXPECT_LT(out.at(10, 24)[0], 40);
  EXPECT_GT(out.at(85, 24)[0], 210);
}

TEST(ImageCompressJpegTest, CmykAndYcckBecomeRgb) {
  // Inks C, M, Y, K (255 = full ink) and the RGB they give.
  struct Ink {
    std::vector<uint8_t> cmyk;
    int r, g, b;
  };
  const Ink inks[] = {{{0, 255, 255, 0}, 255, 0, 0},
                      {{255, 0, 255, 0}, 0, 255, 0},
                      {{0, 0, 0, 0}, 255, 255, 255},
                      {{0, 0, 0, 128}, 127, 127, 127},
                      {{128, 0, 0, 128}, 63, 127, 127}};
  for (JpegColor color : {JpegColor::cmykPlain, JpegColor::cmykAdobeInverted, JpegColor::ycckAdobe}) {
    for (const auto& ink : inks) {
      SCOPED_TRACE(static_cast<int>(color));
      SCOPED_TRACE(ink.r * 65536 + ink.g * 256 + ink.b);
      std::string src = makeJpeg(testimg::filled(32, 32, ink.cmyk), {.quality = 100, .color = color});
      auto source = JpegSource::open(src, {});
      ASSERT_TRUE(source.ok());
      auto px = (*source)->decodePixels();
      ASSERT_TRUE(px.ok()) << px.error().message();
      ASSERT_EQ(px->channels, 3);
      const uint8_t* p = px->pixels.row(16) + 16 * 3;
      EXPECT_NEAR(p[0], ink.r, 4);
      EXPECT_NEAR(p[1], ink.g, 4);
      EXPECT_NEAR(p[2], ink.b, 4);
    }
  }
}

TEST(ImageCompressJpegTest, DamagedDataIsAnError) {
  std::string good = makeJpeg(photoLike(200, 160), {.quality = 90});
  std::string prog = makeJpeg(photoLike(200, 160), {.quality = 90, .progressive = true});
  Raw cmyk = photoLike(64, 64, 4);
  std::string cmykJpeg = makeJpeg(cmyk, {.color = JpegColor::cmykAdobeInverted});
  size_t scan = good.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  struct Case {
    const char* label;
    std::string data;
  };
  const Case cases[] = {
      {"cut in the scan", good.substr(0, good.size() * 2 / 3)},
      {"cut in the scan, EOI appended", good.substr(0, good.size() * 2 / 3) + "\xFF\xD9"},
      {"cut before the scan", good.substr(0, scan)},
      {"progressive cut after some scans", prog.substr(0, prog.size() * 2 / 3)},
      {"CMYK cut (pixel path)", cmykJpeg.substr(0, cmykJpeg.size() / 2)},
      {"no SOI", good.substr(2)},
      {"only SOI and EOI", std::string("\xFF\xD8\xFF\xD9", 4)},
      {"garbage", std::string(500, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = compressImage(c.data, "broken.jpg", 80);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("failed to decode .jpg image: ", 0), 0U) << r.error().message();
  }
}

// Hands out its bytes one at a time, so that the decoder's buffer is empty
// when the end marker has been read and whatever follows comes in a read of
// its own.
class ByteAtATime final : public ByteReader {
 public:
  explicit ByteAtATime(std::string_view data) : data_(data) {}
  Result<size_t> read(std::span<char> buf) override {
    if (data_.empty() || buf.empty()) return size_t{0};
    buf[0] = data_[0];
    data_.remove_prefix(1);
    return size_t{1};
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return data_.size(); }

 private:
  std::string_view data_;
};

// Whatever follows the end-of-image marker (a motion photo's video, the
// further pictures of a multi-picture file, one stray byte) would be lost
// in a re-encoded file: it fails with a failure of its own, read at once or
// a byte at a time. A file that ends at its marker, or has only zero bytes
// of padding after it, still recompresses.
TEST(ImageCompressJpegTest, DataAfterTheEndMarkerFailsOnItsOwn) {
  const std::string first = makeJpeg(photoLike(80, 60), {.quality = 98});
  const std::string second = makeJpeg(photoLike(40, 30, 3, 9), {.quality = 98});
  const std::string video = std::string("\0\0\0\x18ftypmp42", 12) + std::string(70 * 1024, 'v');
  struct Case {
    std::string name;
    std::string data;
    bool after;
  };
  const std::vector<Case> cases = {
      {"a second picture (multi-picture file)", first + second, true},
      {"a motion photo's video, past a read buffer", first + video, true},
      {"one byte", first + "\n", true},
      {"one byte after zero padding", first + std::string(5000, '\0') + "x", true},
      {"nothing", first, false},
      {"zero padding", first + std::string(5000, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool byteAtATime : {false, true}) {
      SCOPED_TRACE(byteAtATime ? "a byte at a time" : "in large reads");
      std::string out;
      StringSink sink(out);
      test::StringReader whole(c.data);
      ByteAtATime slow(c.data);
      ByteReader& in = byteAtATime ? static_cast<ByteReader&>(slow) : whole;
      Result<Reencoded> r = recompressImage(in, sink, "motion.jpg", 70, DecodeLimits{});
      if (!c.after) {
        ASSERT_TRUE(r) << r.error().message();
        expectJpegShape(out, 80, 60, 3, 70);
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_TRUE(isDataAfterImage(r.error())) << r.error().message();
      EXPECT_EQ(r.error().message(), "failed to decode .jpg image: data after the end of the image");
    }
  }
  // Other failures are not taken for it.
  auto damaged = compressImage(first.substr(0, first.size() / 2), "cut.jpg", 70);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(isDataAfterImage(damaged.error()));
}

}  // namespace
}  // namespace parlix

namespace parlix {
namespace {

// Y, Cb, Cr planes of a picture, each row followed by padding that holds no
// picture (0xFF), as decoders lay their planes out.
struct Planes {
  uint32_t w, h;
  std::vector<uint8_t> data[3];
  size_t stride[3];

  Planes(uint32_t width, uint32_t height, uint8_t (*sample)(int c, uint32_t x, uint32_t y)) : w(width), h(height) {
    for (int c = 0; c < 3; c++) {
      uint32_t pw = c == 0 ? w : (w + 1) / 2;
      uint32_t ph = c == 0 ? h : (h + 1) / 2;
      stride[c] = pw + 13;
      data[c].assign(stride[c] * ph, 0xFF);
      for (uint32_t y = 0; y < ph; y++) {
        for (uint32_t x = 0; x < pw; x++) data[c][y * stride[c] + x] = sample(c, x, y);
      }
    }
  }
  YCbCrPlanes view() const {
    YCbCrPlanes v;
    v.width = w;
    v.height = h;
    for (int c = 0; c < 3; c++) {
      v.plane[c] = data[c].data();
      v.stride[c] = stride[c];
    }
    return v;
  }
};

std::string encodePlanes(const Planes& p, int quality) {
  std::string out;
  StringSink sink(out);
  auto encoder = JpegEncoder::createForPlanes(p.w, p.h, quality, sink);
  EXPECT_TRUE(encoder.ok());
  if (!encoder) return {};
  Status st = (*encoder)->writePlanes(p.view());
  EXPECT_TRUE(st.ok()) << st.error().message();
  st = (*encoder)->finish();
  EXPECT_TRUE(st.ok()) << st.error().message();
  return out;
}

// Planes go into the file as they are, whatever the size: the rows' padding
// and the rows past the bottom never show, so a flat picture stays flat to
// its edges, and a varied one comes back close to the same picture sent as
// RGB rows.
TEST(JpegPlanesTest, PlanesOfAnySizeEncodeThePictureAlone) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {16, 16}, {17, 9}, {33, 31}, {64, 8}, {7, 40}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Planes flat(w, h, [](int c, uint32_t, uint32_t) -> uint8_t { return c == 0 ? 100 : c == 1 ? 150 : 90; });
    // At a low quality the stray samples a padding mistake lets in would
    // ring across the edge blocks; a flat block keeps its one value.
    std::string jpeg = encodePlanes(flat, 30);
    expectJpegShape(jpeg, w, h, 3, 30);
    Raw out = testimg::decodeJpeg(jpeg);
    ASSERT_EQ(out.w, w);
    ASSERT_EQ(out.h, h);
    // Y 100, Cb 150, Cr 90 in RGB (JFIF): 47, 120, 139.
    for (size_t i = 0; i < out.px.size(); i += 3) {
      ASSERT_NEAR(out.px[i], 47, 3) << "pixel " << i / 3;
      ASSERT_NEAR(out.px[i + 1], 120, 3) << "pixel " << i / 3;
      ASSERT_NEAR(out.px[i + 2], 139, 3) << "pixel " << i / 3;
    }

    Planes varied(w, h, [](int c, uint32_t x, uint32_t y) -> uint8_t {
      return c == 0 ? static_cast<uint8_t>(40 + (x * 5 + y * 3) % 180) : static_cast<uint8_t>(c == 1 ? 128 : 140);
    });
    Raw fromPlanes = testimg::decodeJpeg(encodePlanes(varied, 95));
    Raw expected;
    expected.w = w;
    expected.h = h;
    for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
        double luma = varied.data[0][y * varied.stride[0] + x];
        expected.px.push_back(static_cast<uint8_t>(std::clamp(luma + 1.402 * 12, 0.0, 255.0)));
        expected.px.push_back(static_cast<uint8_t>(std::clamp(luma - 0.714136 * 12, 0.0, 255.0)));
        expected.px.push_back(static_cast<uint8_t>(std::clamp(luma, 0.0, 255.0)));
      }
    }
    EXPECT_GT(testimg::psnr(expected, fromPlanes), 35.0);
  }
}

TEST(JpegPlanesTest, PlanesOfAnotherSizeOrRowsAreRefused) {
  Planes p(16, 16, [](int, uint32_t, uint32_t) -> uint8_t { return 128; });
  std::string out;
  StringSink sink(out);
  auto other = JpegEncoder::createForPlanes(32, 16, 80, sink);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE((*other)->writePlanes(p.view()).ok());
  auto rows = JpegEncoder::create(16, 16, 3, 80, sink);
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE((*rows)->writePlanes(p.view()).ok());
}

}  // namespace
}  // namespace parlix
