// The recompression rules: eligibility by extension, the size rule, quality
// settling, error texts and the streaming variant.

#include "imagecompress/imagecompress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/byte_readers.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using test::FdReader;
using test::StringReader;
using testimg::JpegOptions;
using testimg::makeJpeg;
using testimg::photoLike;

// Captures log lines for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() {
    // The previous sink is saved so the destructor can restore it. Copying is deleted because the
    // installed lambda holds this object's address.
    old_ = setLogSink([this](std::string_view m) { lines.emplace_back(m); });
  }
  ~LogCapture() { setLogSink(old_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines;

 private:
  LogSink old_;
};

// The extension is lower-cased and taken after the last dot. A dot followed by a slash or a
// backslash yields no extension, and a name consisting of just ".png" still counts.
TEST(ImageCompressTest, ExtensionAndEligibility) {
  struct Case {
    const char* name;
    const char* ext;
    bool eligible;
  };
  const Case cases[] = {
      {"photo.jpg", ".jpg", true},      {"IMG_0001.JPG", ".jpg", true},  {"scan.JpEg", ".jpeg", true},
      {"shot.PNG", ".png", true},       {"sticker.webp", ".webp", true}, {"a.b.c.png", ".png", true},
      {"archive.tar.gz", ".gz", false}, {"clip.mp4", ".mp4", false},     {"photo.jpg.txt", ".txt", false},
      {"trailing.", ".", false},        {"noextension", "", false},      {"dir.png/file", "", false},
      {"dir.jpg\\file", "", false},     {".png", ".png", true},          {"", "", false},
      {"photo.jpgx", ".jpgx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lowerExtension(c.name), c.ext);
    // Only compressImages is set, so HEIC-type names are not among the eligible cases here.
    EXPECT_EQ(recompresses(c.name, {.compressImages = true}), c.eligible);
  }
}

// Which setting turns each format's recompression on, and what it becomes.
TEST(ImageCompressTest, EachFormatFollowsItsSetting) {
  struct Case {
    const char* name;
    bool underCompress;  // recompressed when only compressImages is on
    bool underHeic;      // recompressed when only convertHeic is on
    const char* output;  // "" for no format
    bool formatChanges;
  };
  const Case cases[] = {
      {"a.jpg", true, false, ".jpg", false},   {"a.JPEG", true, false, ".jpg", false},
      {"a.png", true, false, ".png", false},   {"a.webp", true, false, ".jpg", true},
      {"a.HEIC", false, true, ".jpg", true},   {"a.heif", false, true, ".jpg", true},
      {"a.gif", false, false, "", false},      {"heic", false, false, "", false},
      {"a.heic.txt", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recompresses(c.name, {.compressImages = true, .convertHeic = false}), c.underCompress);
    EXPECT_EQ(recompresses(c.name, {.compressImages = false, .convertHeic = true}), c.underHeic);
    // With both settings off, no name is recompressed, not even a .jpg.
    EXPECT_FALSE(recompresses(c.name, {}));
    EXPECT_EQ(recompresses(c.name, {.compressImages = true, .convertHeic = true}), c.underCompress || c.underHeic);
    const ImageFormat* format = imageFormatOf(c.name);
    // Formats that have no entry, such as .gif, give a null pointer, and their expected output is
    // written as an empty string.
    ASSERT_EQ(format != nullptr, *c.output != '\0');
    if (format == nullptr) continue;
    EXPECT_EQ(format->outputExtension, c.output);
    EXPECT_EQ(format->formatChanges, c.formatChanges);
  }
}

TEST(ImageCompressTest, IneligibleInputIsReturnedUntouchedWithoutLogging) {
  LogCapture log;
  const std::string data = "not an image at all";
  for (const char* name : {"archive.tar.gz", "clip.MP4", "bare.", "noext", "dir.jpg/x", "dir.png\\x"}) {
    SCOPED_TRACE(name);
    // Ineligible names return the input bytes with the lower-cased extension and newSize 0, and
    // nothing is logged.
    auto r = compressImage(data, name, 80);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->data, data);
    EXPECT_EQ(r->extension, lowerExtension(name));
    EXPECT_FALSE(r->didCompress);
    EXPECT_EQ(r->originalSize, static_cast<int64_t>(data.size()));
    EXPECT_EQ(r->newSize, 0);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(ImageCompressTest, SmallerJpegIsUsedUnderJpg) {
  std::string src = makeJpeg(photoLike(320, 240), {.quality = 98});
  for (const char* name : {"IMG_1.JPG", "photo.jpeg"}) {
    SCOPED_TRACE(name);
    LogCapture log;
    // A quality-98 source re-encoded at 60 should come out smaller. Both .JPG and .jpeg names then
    // report ".jpg" and start with the JPEG SOI marker.
    auto r = compressImage(src, name, 60);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->didCompress);
    EXPECT_EQ(r->extension, ".jpg");
    EXPECT_EQ(r->originalSize, static_cast<int64_t>(src.size()));
    EXPECT_EQ(r->newSize, static_cast<int64_t>(r->data.size()));
    EXPECT_LT(r->newSize, r->originalSize);
    EXPECT_EQ(r->data.substr(0, 2), "\xFF\xD8");
    EXPECT_TRUE(log.lines.empty());
  }
}

// A source at low quality re-encoded at 100 grows; trailing bytes after EOI
// (ignored by decoders) pad it to any length wanted.
TEST(ImageCompressTest, NotSmallerKeepsInputAndLogs) {
  // A quality-30 JPEG re-encoded at quality 100 grows larger, so the recompressor must keep the
  // input.
  std::string base = makeJpeg(photoLike(96, 64), {.quality = 30});
  int64_t reencoded = 0;
  {
    LogCapture probe;
    auto r = compressImage(base, "x.jpeg", 100);
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r->didCompress);
    ASSERT_EQ(probe.lines.size(), 1U);
    // The re-encoding's size is the log line's first number.
    reencoded = std::stoll(probe.lines[0].substr(probe.lines[0].find('(') + 1));
  }
  ASSERT_GT(reencoded, static_cast<int64_t>(base.size()));

  // Larger, then exactly as large as the input.
  for (int64_t size : {static_cast<int64_t>(base.size()), reencoded}) {
    SCOPED_TRACE(size);
    std::string src = base + std::string(static_cast<size_t>(size) - base.size(), '\0');
    LogCapture log;
    auto r = compressImage(src, "Holiday.JPEG", 100);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->didCompress);
    EXPECT_EQ(r->data, src);
    // A kept input keeps its own extension, lower-cased, so ".jpeg" is not normalised to ".jpg".
    EXPECT_EQ(r->extension, ".jpeg");
    EXPECT_EQ(r->originalSize, size);
    EXPECT_EQ(r->newSize, size);
    ASSERT_EQ(log.lines.size(), 1U);
    EXPECT_EQ(log.lines[0], "Compression did not reduce size for Holiday.JPEG (" + std::to_string(reencoded) +
                                " >= " + std::to_string(size) + "), keeping original");
  }
  // One byte more and the same re-encoding is used.
  std::string longer = base + std::string(static_cast<size_t>(reencoded) + 1 - base.size(), '\0');
  auto r = compressImage(longer, "Holiday.JPEG", 100);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->didCompress);
  EXPECT_EQ(r->newSize, reencoded);
}

// The luminance DC step in the output's first DQT shows the quality used.
int lumaDcStep(const std::string& jpeg) {
  for (const auto& s : testimg::jpegSegments(jpeg)) {
    // Marker 0xDB is DQT. Payload byte 0 holds precision and table id, and byte 1 is the table's
    // first (DC) step when values are 8-bit.
    if (s.marker == 0xDB && s.payload.size() >= 2) return static_cast<uint8_t>(s.payload[1]);
  }
  return -1;
}

TEST(ImageCompressTest, QualityOutsideRangeBecomes80) {
  // Annex K luminance DC step 16, scaled: q1 -> 255 (clamped), q80 -> 6, q100 -> 1.
  struct Case {
    int64_t quality;
    int step;
  };
  // The last case has 50 in its low 32 bits but is out of range as a whole. It must give step 6,
  // as quality 80 does, not the step for 50.
  const Case cases[] = {{1, 255}, {100, 1}, {80, 6}, {0, 6}, {101, 6}, {-5, 6}, {int64_t{1} << 32 | 50, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // .webp is always converted; go through a WebP to see every output.
    auto r = compressImage(testimg::makeWebp(photoLike(64, 64), testimg::WebpKind::lossless), "q.webp", c.quality);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(lumaDcStep(r->data), c.step);
  }
}

TEST(ImageCompressTest, WebpIsConvertedEvenWhenLarger) {
  // A solid lossless WebP is tiny, so the JPEG is larger. A format change still counts as
  // compression and logs no size message.
  std::string src = testimg::makeWebp(testimg::filled(64, 64, {10, 200, 30}), testimg::WebpKind::lossless);
  LogCapture log;
  auto r = compressImage(src, "Sticker.WEBP", 80);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->didCompress);
  EXPECT_EQ(r->extension, ".jpg");
  EXPECT_GT(r->newSize, r->originalSize);
  EXPECT_EQ(r->newSize, static_cast<int64_t>(r->data.size()));
  EXPECT_TRUE(log.lines.empty());
}

TEST(ImageCompressTest, DecodeErrorsNameTheExtension) {
  std::string jpeg = makeJpeg(photoLike(64, 48));
  std::string png = testimg::makePng(testimg::pngOf(32, 32, PNG_COLOR_TYPE_RGB, 8));
  std::string webp = testimg::makeWebp(photoLike(64, 48), testimg::WebpKind::lossy);
  struct Case {
    const char* label;
    std::string data;
    const char* name;
    const char* prefix;
  };
  // The extension in each message is the lower-cased name's own one. "fake.jpeg" reports .jpeg
  // even though the data is WebP.
  const Case cases[] = {
      {"empty png", "", "empty.png", "failed to decode .png image: "},
      {"empty jpg", "", "empty.JPG", "failed to decode .jpg image: "},
      {"empty webp", "", "empty.webp", "failed to decode .webp image: "},
      {"png named jpg", png, "fake.jpg", "failed to decode .jpg image: "},
      {"jpeg named png", jpeg, "fake.png", "failed to decode .png image: "},
      {"webp named jpeg", webp, "fake.jpeg", "failed to decode .jpeg image: "},
      {"jpeg named webp", jpeg, "fake.webp", "failed to decode .webp image: "},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), "cut.jpg", "failed to decode .jpg image: "},
      {"jpeg header only", jpeg.substr(0, 300), "cut.jpeg", "failed to decode .jpeg image: "},
      {"truncated png", png.substr(0, png.size() / 2), "cut.png", "failed to decode .png image: "},
      {"png signature only", png.substr(0, 8), "cut.png", "failed to decode .png image: "},
      {"truncated webp", webp.substr(0, webp.size() / 2), "cut.webp", "failed to decode .webp image: "},
      {"text", "hello, world", "note.png", "failed to decode .png image: "},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = compressImage(c.data, c.name, 80);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0U) << r.error().message();
    // Something must follow the prefix, and the error must keep a cause.
    EXPECT_GT(r.error().message().size(), std::string(c.prefix).size());
    ASSERT_NE(r.error().cause(), nullptr);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(ImageCompressTest, HugeDeclaredSizeIsRefusedBeforeAllocating) {
  // A valid 64x64 JPEG with the frame header patched to 65000x65000.
  std::string jpeg = makeJpeg(photoLike(64, 64));
  size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The bytes after the FF C0 marker are a 2-byte length, 1 precision byte, then 2 bytes of height
  // and 2 of width. These writes patch height and width.
  jpeg[sof + 5] = jpeg[sof + 7] = static_cast<char>(0xFD);
  jpeg[sof + 6] = jpeg[sof + 8] = static_cast<char>(0xE8);
  auto r = compressImage(jpeg, "big.jpg", 80);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("exceeds the limit"), std::string::npos) << r.error().message();

  // The limit 64 * 63 = 4032 pixels is one row short of the 4096 pixels in a 64x64 image, so even
  // this small image is refused.
  auto small = compressImage(makeJpeg(photoLike(64, 64)), "p.jpg", 80, DecodeLimits{.maxPixels = 64 * 63});
  ASSERT_FALSE(small.ok());
}

// Hands out the data a few bytes at a time, then optionally fails.
class ChunkReader : public ByteReader {
 public:
  ChunkReader(std::string data, size_t chunk, bool failAtEnd, std::optional<uint64_t> hint)
      : data_(std::move(data)), chunk_(chunk), failAtEnd_(failAtEnd), hint_(hint) {}
  Result<size_t> read(std::span<char> buf) override {
    // At the end of the data it either fails or, below, returns 0 bytes.
    if (pos_ == data_.size() && failAtEnd_) return Error("connection reset");
    // No read returns more than chunk_ bytes, however large the buffer is.
    size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  [[nodiscard]] std::optional<uint64_t> sizeHint() const override { return hint_; }

 private:
  std::string data_;
  size_t chunk_;
  bool failAtEnd_;
  std::optional<uint64_t> hint_;
  size_t pos_ = 0;
};

// A sink that fails once it has taken limit bytes, as a full disk does.
class LimitedSink final : public ByteSink {
 public:
  explicit LimitedSink(size_t limit) : limit_(limit) {}
  Status write(std::string_view data) override {
    // A write that would go past the limit is refused whole, with nothing appended. With the
    // 100-byte limit used below, every tested output fails.
    if (out.size() + data.size() > limit_) return Error("No space left on device");
    out.append(data);
    return {};
  }
  std::string out;

 private:
  size_t limit_;
};

TEST(ImageCompressTest, StreamingGivesTheSameFileWhateverTheReadSizes) {
  std::string jpeg = makeJpeg(photoLike(200, 150), {.quality = 97});
  auto direct = compressImage(jpeg, "p.jpg", 70);
  ASSERT_TRUE(direct.ok());

  struct Case {
    const char* label;
    size_t chunk;
    std::optional<uint64_t> hint;
  };
  // The size hint is exact, absent, too small or too large. The output must match the in-memory
  // result in every case, so the hint can only guide buffering.
  const Case cases[] = {{"whole, exact hint", jpeg.size(), jpeg.size()},
                        {"small chunks, no hint", 7, std::nullopt},
                        {"hint too small", 4096, 10},
                        {"hint too large", 100000, jpeg.size() * 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChunkReader reader(jpeg, c.chunk, false, c.hint);
    std::string out;
    StringSink sink(out);
    auto done = recompressImage(reader, sink, "p.jpg", 70, {});
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->extension, ".jpg");
    EXPECT_FALSE(done->formatChanged);
    EXPECT_EQ(out, direct->data);
  }
}

TEST(ImageCompressTest, ReadAndWriteFailuresEndRecompression) {
  std::string jpeg = makeJpeg(photoLike(200, 150), {.quality = 97});
  std::string png = testimg::makePng(testimg::pngOf(120, 90, PNG_COLOR_TYPE_RGB, 8));
  std::string webp = testimg::makeWebp(photoLike(120, 90), testimg::WebpKind::lossy, 90);
  struct Case {
    const char* name;
    const std::string* data;
  };
  const Case cases[] = {{"p.jpg", &jpeg}, {"p.png", &png}, {"p.webp", &webp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection breaks half-way through: a decode error naming the cause.
    ChunkReader cut(c.data->substr(0, c.data->size() / 2), 1000, true, std::nullopt);
    std::string out;
    StringSink sink(out);
    auto failed = recompressImage(cut, sink, c.name, 70, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message().rfind("failed to decode ", 0), 0U) << failed.error().message();
    EXPECT_NE(failed.error().message().find("connection reset"), std::string::npos) << failed.error().message();

    // The disk fills while the output is written: an encode error naming it.
    StringReader whole(*c.data);
    LimitedSink full(100);
    auto unwritten = recompressImage(whole, full, c.name, 70, {});
    ASSERT_FALSE(unwritten.ok());
    EXPECT_EQ(unwritten.error().message().rfind("failed to encode image: ", 0), 0U) << unwritten.error().message();
    EXPECT_NE(unwritten.error().message().find("No space left on device"), std::string::npos);
  }

  // A decode failure of garbage under an image name.
  StringReader bad("garbage under a png name");
  std::string out;
  StringSink sink(out);
  auto undecodable = recompressImage(bad, sink, "x.png", 70, {});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message().rfind("failed to decode .png image: ", 0), 0U);
}

TEST(ImageCompressTest, FdReaderReadsFromCurrentOffset) {
  char path[] = "/tmp/parlix-imagecompress-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The path is unlinked at once; the open descriptor keeps the file alive until it is closed.
  unlink(path);
  std::string png = testimg::makePng(testimg::pngOf(40, 30, PNG_COLOR_TYPE_RGB, 8));
  std::string file = "skip" + png;
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  // Moves the descriptor past the 4-byte "skip" prefix. The size hint then counts only the bytes
  // from the current offset.
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  FdReader reader(fd);
  EXPECT_EQ(reader.sizeHint(), png.size());
  std::string out;
  StringSink sink(out);
  auto done = recompressImage(reader, sink, "t.png", 80, {});
  EXPECT_TRUE(done.ok());
  std::string viaMemory;  // the skipped prefix is not read: the same file comes out
  StringSink memorySink(viaMemory);
  StringReader memory(png);
  ASSERT_TRUE(recompressImage(memory, memorySink, "t.png", 80, {}).ok());
  EXPECT_EQ(out, viaMemory);
  close(fd);

  // Reading through the descriptor closed above fails. The read error is reported under the decode
  // prefix as "read: ".
  FdReader closed(fd);  // a closed descriptor fails to read
  std::string none;
  StringSink noneSink(none);
  auto failed = recompressImage(closed, noneSink, "t.png", 80, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("failed to decode .png image: read: ", 0), 0U) << failed.error().message();
}

}  // namespace
}  // namespace parlix
