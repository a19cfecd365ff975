// PNG re-encoding: pixels, colour type, bit depth, palette and transparency
// kept exactly; only the critical chunks and tRNS written; level 9.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/png_codec.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using test::decodePng;
using test::encodePng;
using testimg::PngLayout;
using testimg::pngOf;

// Collects only the chunk type names in file order, so the checks below can compare the output's
// chunk sequence against a list of expected names.
std::vector<std::string> chunkTypes(const std::string& png) {
  std::vector<std::string> types;
  for (const auto& c : testimg::pngChunks(png)) types.push_back(c.type);
  return types;
}

PngLayout withPaletteAlpha(PngLayout s) {
  // Gives at most the first three palette entries alphas of 0, 100 and 200, so the tRNS chunk is
  // shorter than the palette and the remaining entries stay opaque.
  for (size_t i = 0; i < s.palette.size() && i < 3; i++) s.paletteAlpha.push_back(static_cast<uint8_t>(i * 100));
  return s;
}

// Sets all four key fields in one value; the test cases pass zeros for the fields that their
// colour type does not use.
PngLayout withKey(PngLayout s, uint16_t gray, uint16_t red, uint16_t green, uint16_t blue) {
  png_color_16 key{};
  key.gray = gray;
  key.red = red;
  key.green = green;
  key.blue = blue;
  s.key = key;
  return s;
}

// The source rows with the unused bits at the end of each row cleared (they
// carry no pixel and the output has them zero).
std::string withoutPadding(const PngLayout& s) {
  std::string rows(reinterpret_cast<const char*>(s.rows.data()), s.rows.size());
  // Counts the bits of a row's last byte that hold pixels. For example, 37 palette pixels at 1 bit
  // is 37 bits, so 5 bits are used.
  unsigned used = (s.w * s.channels() * s.bitDepth) % 8;
  if (used == 0) return rows;
  // Keeps the top `used` bits of each row's last byte. With used = 5, 0xFF00 >> 5 is 0x07F8, and
  // its low byte 0xF8 clears the three padding bits.
  for (size_t y = 0; y < s.h; y++) rows[(y + 1) * s.rowBytes() - 1] &= static_cast<char>(0xFF00U >> used);
  return rows;
}

PngLayout interlaced(PngLayout s) {
  s.interlace = true;
  return s;
}

TEST(ImageCompressPngTest, PixelsAndLayoutSurviveExactly) {
  struct Case {
    const char* label;
    PngLayout layout;
  };
  const Case cases[] = {
      {"palette 1-bit", pngOf(37, 20, PNG_COLOR_TYPE_PALETTE, 1)},
      {"palette 2-bit", pngOf(37, 20, PNG_COLOR_TYPE_PALETTE, 2)},
      {"palette 4-bit with tRNS", withPaletteAlpha(pngOf(37, 20, PNG_COLOR_TYPE_PALETTE, 4))},
      {"palette 8-bit with tRNS", withPaletteAlpha(pngOf(64, 40, PNG_COLOR_TYPE_PALETTE, 8))},
      {"grey 1-bit", pngOf(33, 17, PNG_COLOR_TYPE_GRAY, 1)},
      {"grey 8-bit with key", withKey(pngOf(40, 30, PNG_COLOR_TYPE_GRAY, 8), 7, 0, 0, 0)},
      {"grey 16-bit", pngOf(40, 30, PNG_COLOR_TYPE_GRAY, 16)},
      {"grey+alpha 8-bit", pngOf(40, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
      {"grey+alpha 16-bit", pngOf(40, 30, PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
      {"RGB 8-bit with key", withKey(pngOf(40, 30, PNG_COLOR_TYPE_RGB, 8), 0, 1, 2, 3)},
      {"RGB 16-bit", pngOf(40, 30, PNG_COLOR_TYPE_RGB, 16)},
      {"RGBA 8-bit", pngOf(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8)},
      {"RGBA 16-bit", pngOf(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 16)},
      {"RGBA interlaced", interlaced(pngOf(41, 29, PNG_COLOR_TYPE_RGB_ALPHA, 8))},
      {"RGB, many bands", pngOf(300, 700, PNG_COLOR_TYPE_RGB, 8)},
      {"palette interlaced", interlaced(withPaletteAlpha(pngOf(41, 29, PNG_COLOR_TYPE_PALETTE, 2)))},
  };
  // Every case is written with extra ancillary chunks and without compression. The checks then
  // require the exact chunk list, the same IHDR fields, maximum zlib level, output identical to
  // whole-image encoding, and the pixels and palette unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PngLayout layout = c.layout;
    layout.extras = true;  // text, time, gamma, sRGB, pHYs, a private chunk
    layout.level = 0;      // stored uncompressed, so re-encoding shrinks it
    std::string src = testimg::makePng(layout);
    auto r = compressImage(src, "Screen.PNG", 80);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->didCompress);
    EXPECT_EQ(r->extension, ".png");

    // Only the chunks the image needs.
    std::vector<std::string> want = {"IHDR"};
    if (!layout.palette.empty()) want.emplace_back("PLTE");
    // A palette alpha table or a colour key is stored in the same tRNS chunk, so either one adds
    // exactly one tRNS to the expected list.
    if (!layout.paletteAlpha.empty() || layout.key) want.emplace_back("tRNS");
    std::vector<std::string> types = chunkTypes(r->data);
    // Needs at least one IDAT and the closing IEND after the expected header chunks.
    ASSERT_GE(types.size(), want.size() + 2);
    std::vector<std::string> head(types.begin(), types.begin() + static_cast<long>(want.size()));
    EXPECT_EQ(head, want);
    // Every chunk between the header chunks and the last chunk must be IDAT, so no ancillary chunk
    // from the source may survive.
    for (size_t i = want.size(); i + 1 < types.size(); i++) EXPECT_EQ(types[i], "IDAT");
    EXPECT_EQ(types.back(), "IEND");

    // IHDR: same size, depth and colour type; not interlaced.
    std::vector<testimg::Chunk> chunks = testimg::pngChunks(r->data);
    const std::string& ihdr = chunks[0].data;
    // The first eight IHDR bytes are width and height, which must match the source byte for byte.
    EXPECT_EQ(ihdr.substr(0, 8), testimg::pngChunks(src)[0].data.substr(0, 8));
    EXPECT_EQ(ihdr[8], layout.bitDepth);
    EXPECT_EQ(ihdr[9], layout.colorType);
    // IHDR byte 12 is the interlace method. It must be 0 even for the interlaced sources, so the
    // output is written without interlacing.
    EXPECT_EQ(ihdr[12], 0);
    // The zlib header of the first IDAT says "maximum compression".
    const std::string& idat = chunks[want.size()].data;
    // The top two bits of the zlib FLG byte are FLEVEL, and 3 is the level that zlib reports for
    // maximum compression.
    EXPECT_EQ(static_cast<uint8_t>(idat[1]) >> 6, 3);

    // Streaming rows gives the file that decoding whole and encoding gives.
    EXPECT_EQ(r->data, *encodePng(*decodePng(src, {})));

    // Pixels, palette and transparency exactly as in the source.
    auto decoded = decodePng(r->data, {});
    ASSERT_TRUE(decoded.ok());
    // Row length must match the source layout before comparing bytes. Otherwise the string built
    // from the layout's row count would read the wrong ranges.
    ASSERT_EQ(decoded->pixels.rowBytes(), layout.rowBytes());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->pixels.data()), layout.rows.size()),
              withoutPadding(layout));
    ASSERT_EQ(decoded->format.palette.size(), layout.palette.size());
    for (size_t i = 0; i < layout.palette.size(); i++) {
      EXPECT_EQ(decoded->format.palette[i].r, layout.palette[i].red);
      EXPECT_EQ(decoded->format.palette[i].g, layout.palette[i].green);
      EXPECT_EQ(decoded->format.palette[i].b, layout.palette[i].blue);
    }
    EXPECT_EQ(decoded->format.paletteAlpha, layout.paletteAlpha);
    EXPECT_EQ(decoded->format.hasColorKey, layout.key.has_value());
    if (layout.key) {
      EXPECT_EQ(decoded->format.keyGray, layout.key->gray);
      EXPECT_EQ(decoded->format.keyRed, layout.key->red);
      EXPECT_EQ(decoded->format.keyBlue, layout.key->blue);
    }
  }
}

TEST(ImageCompressPngTest, WellCompressedSourceIsKept) {
  PngLayout layout = pngOf(64, 64, PNG_COLOR_TYPE_RGB, 8);
  layout.level = 9;
  std::string src = testimg::makePng(layout);
  // Encodes the decoded source once to learn the length that the recompressor will produce for it.
  auto reencoded = encodePng(*decodePng(src, {}));
  ASSERT_TRUE(reencoded.ok());
  // Pad the source to exactly the re-encoding's length: decoders stop at IEND.
  ASSERT_LE(src.size(), reencoded->size());
  // Zero bytes after IEND make the source exactly as long as the re-encoding. An equal size is not
  // a reduction, so the source must come back unchanged.
  src.resize(reencoded->size(), '\0');
  auto r = compressImage(src, "same.png", 80);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->didCompress);
  EXPECT_EQ(r->data, src);
  EXPECT_EQ(r->extension, ".png");
  // When the input is kept after a real attempt, newSize reports the input size rather than 0.
  EXPECT_EQ(r->newSize, r->originalSize);
}

TEST(ImageCompressPngTest, DamagedDataIsAnError) {
  PngLayout layout = pngOf(64, 64, PNG_COLOR_TYPE_RGB, 8);
  std::string good = testimg::makePng(layout);
  std::string badCrc = good;
  // The offset is the 8-byte signature, the 4-byte length and the 4-byte type of IHDR, then its 13
  // data bytes; this lands on the CRC's first byte.
  badCrc[8 + 4 + 4 + 13] ^= 1;  // IHDR's CRC
  std::string badIdat = good;
  size_t idat = badIdat.find("IDAT");
  // Starts 6 bytes after the IDAT type: 4 for the type and 2 for the zlib header. Only deflate
  // data is overwritten, so the chunk framing stays intact.
  for (size_t i = idat + 6; i < idat + 40; i++) badIdat[i] = static_cast<char>(0xFF);
  struct Case {
    const char* label;
    std::string data;
  };
  // Cutting at idat - 4 drops IDAT's length field as well, so the file ends before any image data.
  const Case cases[] = {{"cut in IDAT", good.substr(0, good.size() / 2)},
                        {"no IDAT", good.substr(0, idat - 4)},
                        {"bad IHDR CRC", badCrc},
                        {"corrupt deflate stream", badIdat},
                        {"JPEG data", testimg::makeJpeg(testimg::photoLike(16, 16))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = compressImage(c.data, "broken.png", 80);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("failed to decode .png image: ", 0), 0U) << r.error().message();
  }
}

}  // namespace
}  // namespace parlix
