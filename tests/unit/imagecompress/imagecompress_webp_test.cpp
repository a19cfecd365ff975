// WebP to JPEG: lossy and lossless sources, transparency composed over black.

#include <gtest/gtest.h>

#include <string>

#include "imagecompress/imagecompress.h"
#include "imagecompress/webp_decode.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using testimg::Raw;
using testimg::WebpKind;

// Four vertical bands: transparent white, half-transparent white, opaque
// red, opaque white.
Raw bands() {
  // 64 x 32 pixels with 4 channels. x / 16 picks one of the four colours, giving 16-pixel-wide
  // bands.
  Raw r{64, 32, 4, {}};
  const uint8_t colours[4][4] = {{255, 255, 255, 0}, {255, 255, 255, 128}, {255, 0, 0, 255}, {255, 255, 255, 255}};
  for (uint32_t y = 0; y < r.h; y++) {
    for (uint32_t x = 0; x < r.w; x++) r.px.insert(r.px.end(), colours[x / 16], colours[x / 16] + 4);
  }
  return r;
}

TEST(ImageCompressWebpTest, TransparencyBecomesBlack) {
  for (WebpKind kind : {WebpKind::lossless, WebpKind::lossy}) {
    SCOPED_TRACE(kind == WebpKind::lossless ? "lossless" : "lossy");
    auto r = compressImage(testimg::makeWebp(bands(), kind, 100), "sticker.webp", 95);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->extension, ".jpg");
    Raw out = testimg::decodeJpeg(r->data);
    ASSERT_EQ(out.w, 64U);
    ASSERT_EQ(out.channels, 3);
    // Lossy sources lose more, so they get a wider tolerance.
    const int tol = kind == WebpKind::lossless ? 6 : 12;
    auto expectPixel = [&](uint32_t x, int red, int green, int blue) {
      const uint8_t* p = out.at(x, 16);
      EXPECT_NEAR(p[0], red, tol) << "x=" << x;
      EXPECT_NEAR(p[1], green, tol) << "x=" << x;
      EXPECT_NEAR(p[2], blue, tol) << "x=" << x;
    };
    // Row 16 is mid-height. The sample points fall inside the bands at x 0–15, 16–31, 32–47 and
    // 48–63. Alpha 128 white over black gives about 128 grey.
    expectPixel(6, 0, 0, 0);
    expectPixel(24, 128, 128, 128);
    expectPixel(40, 255, 0, 0);
    expectPixel(57, 255, 255, 255);
  }
}

TEST(ImageCompressWebpTest, OpaqueSourcesDecode) {
  Raw photo = testimg::photoLike(90, 50);
  for (WebpKind kind : {WebpKind::lossless, WebpKind::lossy}) {
    SCOPED_TRACE(kind == WebpKind::lossless ? "lossless" : "lossy");
    // photoLike is opaque, so the decoder is expected to return 3 channels with no alpha.
    auto px = decodeWebp(testimg::makeWebp(photo, kind, 95), {});
    ASSERT_TRUE(px.ok()) << px.error().message();
    ASSERT_EQ(px->channels, 3);
    ASSERT_EQ(px->pixels.rowBytes(), 90U * 3);
    // Copies assuming tightly packed rows, which the rowBytes assertion above has checked.
    Raw got{90, 50, 3, std::vector<uint8_t>(px->pixels.data(), px->pixels.data() + 90 * 3 * 50)};
    EXPECT_LT(testimg::meanAbsDiff(got, photo), kind == WebpKind::lossless ? 0.01 : 6.0);
  }
}

TEST(ImageCompressWebpTest, AnimationAndDamageAreErrors) {
  // An extended header announcing an animation (flag 0x02), 16x16 canvas.
  std::string vp8x("VP8X\x0A\0\0\0\x02\0\0\0\x0F\0\0\x0F\0\0", 18);
  std::string anim = "RIFF" + std::string("\x16\0\0\0", 4) + "WEBP" + vp8x + "ANIM" + std::string("\x06\0\0\0", 4) +
                     std::string(6, '\0');
  // The RIFF size field counts the bytes after its first 8. Here that is 44 - 8 = 36, which fits
  // in the low byte.
  anim[4] = static_cast<char>(anim.size() - 8);
  std::string lossy = testimg::makeWebp(testimg::photoLike(64, 64), WebpKind::lossy);
  std::string flipped = lossy;
  // Inverts every seventh byte from offset 40 on, past the headers, so the file stays parseable
  // but its data is damaged.
  for (size_t i = 40; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
  struct Case {
    const char* label;
    std::string data;
  };
  const Case cases[] = {{"animation", anim},
                        {"cut", lossy.substr(0, lossy.size() - 20)},
                        {"RIFF header only", lossy.substr(0, 12)},
                        {"PNG data", testimg::makePng(testimg::pngOf(8, 8, PNG_COLOR_TYPE_RGB, 8))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = compressImage(c.data, "x.webp", 80);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("failed to decode .webp image: ", 0), 0U) << r.error().message();
  }
  // Damaged lossy data must not crash; it may decode to garbage or fail.
  (void)compressImage(flipped, "x.webp", 80);
}

}  // namespace
}  // namespace parlix
