// HEIC/HEIF photos converted to JPEG: the picture made by Debian's heif-enc
// from a generated one comes back upright and close to it (PSNR), 10-bit
// pictures and pictures with alpha included; the profile is carried; files
// that do not decode, and pictures over the limits, are errors before any
// pixel is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "imagecompress/decode_budget.h"
#include "imagecompress/imagecompress.h"
#include "imagecompress/photo_metadata.h"
#include "support/image_fixtures.h"
#include "support/whole_image.h"

namespace parlix {
namespace {

using test::compressImage;
using testimg::makeHeic;
using testimg::photoLike;
using testimg::psnr;
using testimg::Raw;

std::string profileOf(const std::string& jpeg) {
  IccChunks chunks;
  for (const auto& s : testimg::jpegSegments(jpeg)) {
    if (s.marker == 0xE2) chunks.add(s.payload);
  }
  return chunks.join();
}

TEST(HeicConversionTest, BecomesAJpegCloseToThePicture) {
  const Raw photo = photoLike(160, 120);
  const Raw odd = photoLike(161, 117);
  struct Case {
    const char* label;
    const Raw& src;
    std::string heic;
    const char* name;
  };
  // 8-bit BT.601 full-range pictures go to the encoder as the decoder's
  // planes; limited range is stretched; another matrix goes through RGB.
  const Case cases[] = {
      {"8 bits", photo, makeHeic(photo), "IMG_0001.HEIC"},
      {"10 bits, reduced to 8", photo, makeHeic(photo, "-q 95 -b 10", true), "IMG_0002.heif"},
      {"odd size (padded planes, cropped picture)", odd, makeHeic(odd), "IMG_0003.heic"},
      {"limited range", photo, makeHeic(photo, "-q 95 --full_range_flag 0"), "IMG_0004.heic"},
      {"BT.709 matrix", photo, makeHeic(photo, "-q 95 --matrix_coefficients 1"), "IMG_0005.heic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Raw& src = c.src;
    ASSERT_FALSE(c.heic.empty()) << "heif-enc failed";
    auto r = compressImage(c.heic, c.name, 92);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->didCompress);
    EXPECT_EQ(r->extension, ".jpg");
    EXPECT_EQ(r->originalSize, static_cast<int64_t>(c.heic.size()));
    Raw out = testimg::decodeJpeg(r->data);
    ASSERT_EQ(out.w, src.w);
    ASSERT_EQ(out.h, src.h);
    EXPECT_GT(psnr(src, out), 30.0);
    EXPECT_EQ(profileOf(r->data), "");
    // No orientation tag: the picture is already upright.
    EXPECT_EQ(testimg::markerList(testimg::jpegSegments(r->data))[1], 0xDB);
  }
}

// Tells the file's picture to be turned 90 degrees anticlockwise: heif-enc
// writes no rotation, so its 16-byte pixel-information property ("pixi",
// which decoding does without) is overwritten in place by an "irot"
// property of the same size; no offset in the file moves.
std::string turnedAnticlockwise(std::string heic) {
  size_t at = heic.find("pixi");
  if (at < 4 || heic.substr(at - 4, 4) != std::string("\0\0\0\x10", 4)) return {};
  heic.replace(at, 12, std::string("irot\x01", 5) + std::string(7, '\0'));
  return heic;
}

TEST(HeicConversionTest, ARotatedPhotoComesOutUpright) {
  Raw src = photoLike(96, 64);
  for (uint32_t y = 0; y < src.h; y++) {
    for (uint32_t x = 0; x < 16; x++) std::fill_n(&src.px[(size_t{y} * src.w + x) * 3], 3, 250);  // a bright left edge
  }
  std::string heic = turnedAnticlockwise(makeHeic(src));
  ASSERT_FALSE(heic.empty()) << "heif-enc failed or wrote no pixi property";
  auto r = compressImage(heic, "IMG_0003.heic", 92);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Raw out = testimg::decodeJpeg(r->data);
  ASSERT_EQ(out.w, src.h);
  ASSERT_EQ(out.h, src.w);
  Raw upright{src.h, src.w, 3, std::vector<uint8_t>(src.px.size())};
  for (uint32_t y = 0; y < upright.h; y++) {
    for (uint32_t x = 0; x < upright.w; x++) {
      std::copy_n(src.at(src.w - 1 - y, x), 3, &upright.px[(size_t{y} * upright.w + x) * 3]);
    }
  }
  EXPECT_GT(psnr(upright, out), 30.0);
  EXPECT_GT(out.at(32, 90)[1], 200);  // the bright edge is at the bottom now
}

TEST(HeicConversionTest, AlphaIsComposedOverBlack) {
  Raw src = photoLike(64, 64, 4);
  for (uint32_t y = 0; y < src.h; y++) {
    for (uint32_t x = 0; x < src.w; x++) src.px[(size_t{y} * src.w + x) * 4 + 3] = x < 32 ? 0 : 255;
  }
  std::string heic = makeHeic(src);
  ASSERT_FALSE(heic.empty());
  auto r = compressImage(heic, "a.heic", 95);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Raw out = testimg::decodeJpeg(r->data);
  ASSERT_EQ(out.channels, 3);
  EXPECT_LT(out.at(8, 32)[0] + out.at(8, 32)[1] + out.at(8, 32)[2], 30);  // transparent: black
  for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(out.at(50, 32)[ch], src.at(50, 32)[ch], 40);
}

TEST(HeicConversionTest, TheProfileIsCarried) {
  const std::string icc = testimg::iccProfile(5000);
  std::string heic = makeHeic(photoLike(64, 48), "-q 95", false, icc);
  ASSERT_FALSE(heic.empty());
  auto r = compressImage(heic, "p3.heic", 80);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(profileOf(r->data), icc);
}

TEST(HeicConversionTest, UndecodableFilesAndOversizedPicturesAreErrors) {
  std::string heic = makeHeic(photoLike(128, 96));
  ASSERT_FALSE(heic.empty());
  struct Case {
    const char* label;
    std::string data;
    DecodeLimits limits;
    const char* says;
  };
  DecodeBudget small(1000, std::chrono::milliseconds(0));
  const Case cases[] = {
      {"cut in half", heic.substr(0, heic.size() / 2), {}, ""},
      {"not a HEIF file", std::string(5000, 'x'), {}, "not a HEIF file"},
      {"JPEG under a HEIC name", testimg::makeJpeg(photoLike(32, 32)), {}, "not a HEIF file"},
      {"empty", "", {}, ""},
      {"over the pixel limit", heic, DecodeLimits{.maxPixels = 128 * 96 - 1}, "exceeds the"},
      {"over the decoding budget", heic, DecodeLimits{.budget = &small}, "allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = compressImage(c.data, "x.heic", 80, c.limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("failed to decode .heic image: ", 0), 0U) << r.error().message();
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(small.inUse(), 0U);
}

}  // namespace
}  // namespace parlix
