// What survives recompression of a photo's metadata: the EXIF orientation and
// the ICC profile, from each source format into each output; nothing else
// (GPS position, serial numbers, comments). The fixtures are written here,
// segment by segment and chunk by chunk.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/photo_metadata.h"
#include "support/byte_readers.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using testimg::iccProfile;
using testimg::photoLike;
using testimg::Raw;

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24U), static_cast<char>(v >> 16U), static_cast<char>(v >> 8U), static_cast<char>(v)};
}
std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U), static_cast<char>(v >> 24U)};
}

// EXIF (with the APP1 prefix) whose IFD0 holds the orientation, a camera
// serial number and a pointer to a GPS IFD with a latitude.
std::string exifWithGps(uint16_t orientation) {
  std::string t = "II*" + std::string(1, '\0') + le32(8);
  auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return std::string{static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8), static_cast<char>(type), '\0'} +
           le32(count) + le32(value);
  };
  // IFD0 at 8: three entries (2 + 36 + 4 bytes), then the serial text at 50,
  // then the GPS IFD at 70.
  t += std::string{3, 0};
  t += entry(0x0112, 3, 1, orientation);
  t += entry(0xA431, 2, 20, 50);  // BodySerialNumber
  t += entry(0x8825, 4, 1, 70);   // GPSInfo
  t += le32(0);
  t += "SERIAL-4711-SECRET!";
  t += '\0';
  t += std::string{1, 0};
  t += entry(0x0001, 2, 2, 'N');  // GPSLatitudeRef
  t += le32(0);
  return std::string("Exif\0\0", 6) + t;
}

std::string jpegSegment(uint8_t marker, const std::string& payload) {
  auto len = static_cast<uint16_t>(payload.size() + 2);
  return std::string{static_cast<char>(0xFF), static_cast<char>(marker), static_cast<char>(len >> 8U),
                     static_cast<char>(len & 0xFFU)} +
         payload;
}

// A JPEG with APP1 (when exif is not empty) and the profile's APP2 chunks
// after SOI.
std::string jpegWith(const std::string& exif, const std::string& icc) {
  std::string plain = testimg::makeJpeg(photoLike(64, 48), {.quality = 98});
  std::string segments;
  if (!exif.empty()) segments += jpegSegment(0xE1, exif);
  for (const std::string& chunk : iccApp2Chunks(icc)) segments += jpegSegment(0xE2, chunk);
  return plain.insert(2, segments);
}

std::string riffChunk(const std::string& fourcc, const std::string& payload) {
  std::string c = fourcc + le32(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2 != 0) c += '\0';
  return c;
}

// An extended WebP: VP8X, ICCP, the picture, EXIF (which comes after the
// picture, as the container prescribes).
std::string webpWith(const std::string& exif, const std::string& icc) {
  std::string simple = testimg::makeWebp(photoLike(64, 48), testimg::WebpKind::lossy, 95);
  std::string picture = simple.substr(12);
  std::string vp8x(10, '\0');
  vp8x[0] = static_cast<char>((icc.empty() ? 0 : 0x20) | (exif.empty() ? 0 : 0x08));
  vp8x.replace(4, 3, le32(63).substr(0, 3));
  vp8x.replace(7, 3, le32(47).substr(0, 3));
  std::string body = "WEBP" + riffChunk("VP8X", vp8x);
  if (!icc.empty()) body += riffChunk("ICCP", icc);
  body += picture;
  if (!exif.empty()) body += riffChunk("EXIF", exif);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string typed = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc));
}

// A PNG with an iCCP chunk after IHDR.
std::string pngWith(const std::string& icc) {
  std::string plain = testimg::makePng(testimg::pngOf(64, 48, PNG_COLOR_TYPE_RGB, 8));
  uLongf size = compressBound(icc.size());
  std::string z(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(icc.data()), icc.size(), 9),
      Z_OK);
  z.resize(size);
  return plain.insert(8 + 25, pngChunk("iCCP", std::string("Display P3\0", 11) + '\0' + z));
}

// The orientation and profile of a recompressed JPEG, and whether anything
// else came along.
struct JpegMetadata {
  uint16_t orientation = 1;
  std::string icc;
  int app1Count = 0;
  int otherAppCount = 0;  // APPn but APP1 and APP2, and COM
};

JpegMetadata jpegMetadata(const std::string& jpeg) {
  JpegMetadata m;
  IccChunks chunks;
  for (const auto& s : testimg::jpegSegments(jpeg)) {
    if (s.marker == 0xE1) {
      m.app1Count++;
      m.orientation = exifOrientation(s.payload);
      EXPECT_EQ(s.payload, orientationApp1(m.orientation));  // the tag alone
    } else if (s.marker == 0xE2) {
      chunks.add(s.payload);
    } else if ((s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE) {
      m.otherAppCount++;
    }
  }
  m.icc = chunks.join();
  return m;
}

TEST(PhotoMetadataTest, OrientationAndProfileSurviveAndNothingElse) {
  // Over 64 KiB: a JPEG carries it in two APP2 chunks.
  const std::string icc = iccProfile(70000);
  for (uint16_t orientation : {1, 3, 6, 8}) {
    for (const char* format : {"jpg", "webp"}) {
      for (bool withIcc : {false, true}) {
        SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(orientation) +
                     (withIcc ? " with profile" : ""));
        const std::string exif = exifWithGps(orientation);
        const std::string profile = withIcc ? icc : "";
        std::string src = std::string(format) == "jpg" ? jpegWith(exif, profile) : webpWith(exif, profile);
        // Large enough that a re-encoding is always smaller.
        auto r = compressImage(src + std::string(std::string(format) == "jpg" ? 200000 : 0, '\0'),
                               std::string("photo.") + format, 80);
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_TRUE(r->didCompress);
        EXPECT_EQ(r->extension, ".jpg");
        JpegMetadata m = jpegMetadata(r->data);
        EXPECT_EQ(m.orientation, orientation);
        EXPECT_EQ(m.app1Count, orientation == 1 ? 0 : 1);
        EXPECT_EQ(m.icc, profile);  // byte for byte
        EXPECT_EQ(m.otherAppCount, 0);
        EXPECT_EQ(r->data.find("SERIAL-4711"), std::string::npos);
        EXPECT_EQ(r->data.find(std::string("\x25\x88", 2)), std::string::npos);  // no GPSInfo tag
        Raw out = testimg::decodeJpeg(r->data);
        EXPECT_EQ(out.w, 64U);  // the pixels are not turned: the tag tells viewers to
        EXPECT_EQ(out.h, 48U);
      }
    }
  }
}

TEST(PhotoMetadataTest, PngKeepsItsProfileByteForByte) {
  const std::string icc = iccProfile(3000);
  std::string src = pngWith(icc);
  std::string out;
  StringSink sink(out);
  test::StringReader reader(src);
  auto r = recompressImage(reader, sink, "screen.png", 80, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<testimg::Chunk> chunks = testimg::pngChunks(out);
  auto iccp = std::find_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.type == "iCCP"; });
  ASSERT_NE(iccp, chunks.end());
  size_t nameEnd = iccp->data.find('\0');
  ASSERT_NE(nameEnd, std::string::npos);
  std::string z = iccp->data.substr(nameEnd + 2);
  std::string back(icc.size() + 16, '\0');
  uLongf size = back.size();
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(back.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()),
      Z_OK);
  back.resize(size);
  EXPECT_EQ(back, icc);
  EXPECT_EQ(chunks[1].type, "iCCP");  // before the image data, right after IHDR
}

TEST(PhotoMetadataTest, BrokenMetadataIsDroppedNotFatal) {
  const std::string icc = iccProfile(70000);
  std::vector<std::string> chunks = iccApp2Chunks(icc);
  ASSERT_EQ(chunks.size(), 2U);
  struct Case {
    const char* label;
    std::string segments;
  };
  const Case cases[] = {
      {"second chunk missing", jpegSegment(0xE2, chunks[0])},
      {"a chunk twice", jpegSegment(0xE2, chunks[0]) + jpegSegment(0xE2, chunks[0])},
      {"EXIF cut short", jpegSegment(0xE1, exifWithGps(6).substr(0, 20))},
      {"orientation out of range", jpegSegment(0xE1, exifWithGps(9))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string src = testimg::makeJpeg(photoLike(64, 48), {.quality = 98}).insert(2, c.segments);
    auto r = compressImage(src + std::string(200000, '\0'), "p.jpg", 80);
    ASSERT_TRUE(r.ok()) << r.error().message();
    JpegMetadata m = jpegMetadata(r->data);
    EXPECT_EQ(m.orientation, 1);
    EXPECT_EQ(m.app1Count, 0);
    EXPECT_EQ(m.icc, "");
  }
  // Chunks out of order are put back in order.
  std::string swapped = testimg::makeJpeg(photoLike(64, 48), {.quality = 98})
                            .insert(2, jpegSegment(0xE2, chunks[1]) + jpegSegment(0xE2, chunks[0]));
  auto r = compressImage(swapped + std::string(200000, '\0'), "p.jpg", 80);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(jpegMetadata(r->data).icc, icc);
}

TEST(PhotoMetadataTest, ExifOrientationReadsBothByteOrders) {
  struct Case {
    const char* label;
    std::string exif;
    uint16_t want;
  };
  const Case cases[] = {
      {"little-endian with prefix", testimg::exifOrientation(6), 6},
      {"little-endian without prefix", testimg::exifOrientation(8).substr(6), 8},
      {"big-endian (what this program writes)", orientationApp1(3), 3},
      {"no tag", std::string("Exif\0\0II*\0\x08\0\0\0\0\0", 16), 1},
      {"IFD offset past the end", std::string("II*\0\xFF\0\0\0", 8), 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(exifOrientation(c.exif), c.want);
  }
}

}  // namespace
}  // namespace parlix
