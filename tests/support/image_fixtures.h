#pragma once
// Test images for the recompression tests, made with libjpeg, libpng and
// libwebp themselves, and small readers of JPEG and PNG file structure.

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagecompress/jpeg_source.h"

// Tests write JpegOptions with designated initializers, leaving the rest at
// their defaults on purpose; GCC 12 would warn about every omitted member.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace parlix::testimg {

// Interleaved 8-bit pixels.
struct Raw {
  uint32_t w = 0, h = 0;
  int channels = 3;
  std::vector<uint8_t> px;
  [[nodiscard]] const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * w + x) * channels]; }
};

// Smooth gradients with some texture and noise, like a photo: JPEG at high
// quality gives a few bits per pixel.
inline Raw photoLike(uint32_t w, uint32_t h, int channels = 3, uint32_t seed = 1) {
  Raw r{w, h, channels, std::vector<uint8_t>(size_t{w} * h * channels)};
  uint32_t state = seed * 2654435761U + 1;
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      for (int c = 0; c < channels; c++) {
        state = state * 1664525U + 1013904223U;
        double v = 128 + 70 * std::sin((x * (c + 1) + 3.0 * y) / 37.0) + 40 * std::cos((y * (c + 2) - x) / 23.0) +
                   static_cast<int>(state >> 28) - 8;
        r.px[(size_t{y} * w + x) * channels + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return r;
}

inline Raw filled(uint32_t w, uint32_t h, std::vector<uint8_t> value) {
  Raw r{w, h, static_cast<int>(value.size()), {}};
  r.px.reserve(size_t{w} * h * value.size());
  for (size_t i = 0; i < size_t{w} * h; i++) r.px.insert(r.px.end(), value.begin(), value.end());
  return r;
}

// ---- JPEG ---------------------------------------------------------------------

enum class JpegColor { automatic, cmykPlain, cmykAdobeInverted, ycckAdobe };

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  int lumaH = 2, lumaV = 2;  // sampling of the first component; the others 1x1
  bool jfif = true;
  JpegColor color = JpegColor::automatic;
  std::string app1;     // an APP1 payload, e.g. EXIF
  std::string comment;  // a COM segment
};

// Encodes raw pixels (1 channel grey, 3 RGB, 4 CMYK inks where 255 is full ink).
inline std::string makeJpeg(const Raw& img, const JpegOptions& o = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.w;
  c.image_height = img.h;
  c.input_components = img.channels;
  c.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : img.channels == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  if (o.color == JpegColor::ycckAdobe) jpeg_set_colorspace(&c, JCS_YCCK);
  if (o.color == JpegColor::cmykPlain) c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, o.quality, TRUE);
  if (img.channels == 3) {
    c.comp_info[0].h_samp_factor = o.lumaH;
    c.comp_info[0].v_samp_factor = o.lumaV;
  }
  c.write_JFIF_header = o.jfif && img.channels != 4 ? TRUE : FALSE;
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!o.app1.empty()) {
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(o.app1.data()), o.app1.size());
  }
  if (!o.comment.empty()) {
    jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(o.comment.data()), o.comment.size());
  }
  std::vector<uint8_t> row(size_t{img.w} * img.channels);
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = img.at(0, c.next_scanline);
    for (size_t i = 0; i < row.size(); i++) {
      // Adobe's applications store inks inverted.
      bool invert = img.channels == 4 && o.color != JpegColor::cmykPlain;
      row[i] = invert ? 255 - src[i] : src[i];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);  // NOLINT(cppcoreguidelines-no-malloc)
  return out;
}

// An EXIF APP1 payload with one tag: Orientation = value.
inline std::string exifOrientation(uint16_t value) {
  const unsigned char tiff[] = {'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // little-endian TIFF, IFD at 8
                                1,   0,   0x12, 1, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(value),
                                0,   0,   0,    0, 0, 0, 0};
  return std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
}

struct Segment {
  uint8_t marker;
  std::string payload;  // without the length field
};

// The markers of a JPEG file in order, from SOI to EOI; entropy-coded data is
// skipped. An empty list when the structure is broken.
inline std::vector<Segment> jpegSegments(std::string_view f) {
  std::vector<Segment> out;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(f[i]); };
  if (f.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {};
  out.push_back({0xD8, {}});
  size_t i = 2;
  while (i + 1 < f.size()) {
    if (byte(i) != 0xFF) return {};
    uint8_t m = byte(i + 1);
    if (m == 0xD9) {
      out.push_back({m, {}});
      return out;
    }
    if (i + 3 >= f.size()) return {};
    size_t len = size_t{byte(i + 2)} << 8 | byte(i + 3);
    if (len < 2 || i + 2 + len > f.size()) return {};
    out.push_back({m, std::string(f.substr(i + 4, len - 2))});
    i += 2 + len;
    if (m == 0xDA) {  // skip entropy-coded data up to the next real marker
      while (i + 1 < f.size() && !(byte(i) == 0xFF && byte(i + 1) != 0 && (byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7))) {
        i++;
      }
    }
  }
  return {};
}

inline std::vector<uint8_t> markerList(const std::vector<Segment>& segs) {
  std::vector<uint8_t> m;
  for (const auto& s : segs) m.push_back(s.marker);
  return m;
}

// Decodes a JPEG with the module's own reader (libjpeg underneath).
inline Raw decodeJpeg(std::string_view jpeg) {
  auto src = JpegSource::open(jpeg, {});
  EXPECT_TRUE(src.ok()) << (src.ok() ? "" : src.error().message());
  if (!src) return {};
  auto img = (*src)->decodePixels();
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.error().message());
  if (!img) return {};
  Raw r{img->pixels.width(), img->pixels.height(), img->channels, {}};
  r.px.assign(img->pixels.data(), img->pixels.data() + img->pixels.rowBytes() * r.h);
  return r;
}

inline double meanAbsDiff(const Raw& a, const Raw& b) {
  if (a.px.size() != b.px.size() || a.px.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); i++) sum += std::abs(int{a.px[i]} - int{b.px[i]});
  return sum / static_cast<double>(a.px.size());
}

inline int maxAbsDiff(const Raw& a, const Raw& b) {
  if (a.px.size() != b.px.size()) return 1 << 30;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); i++) m = std::max(m, std::abs(int{a.px[i]} - int{b.px[i]}));
  return m;
}

// ---- PNG ----------------------------------------------------------------------

struct PngLayout {
  uint32_t w = 0, h = 0;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  std::vector<uint8_t> rows;  // packed, rowBytes() per row
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;
  std::optional<png_color_16> key;
  bool interlace = false;
  int level = 0;        // deflate level of the source
  bool extras = false;  // add text, time, gamma, sRGB, pHYs and a private chunk

  [[nodiscard]] int channels() const {
    switch (colorType) {
      case PNG_COLOR_TYPE_GRAY:
      case PNG_COLOR_TYPE_PALETTE:
        return 1;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
      case PNG_COLOR_TYPE_RGB:
        return 3;
      default:
        return 4;
    }
  }
  [[nodiscard]] size_t rowBytes() const { return (size_t{w} * channels() * bitDepth + 7) / 8; }
};

// Pseudo-random rows of the given layout, with a full palette for palette
// images so that every index is valid.
inline PngLayout pngOf(uint32_t w, uint32_t h, int colorType, int bitDepth, uint32_t seed = 7) {
  PngLayout s;
  s.w = w;
  s.h = h;
  s.colorType = colorType;
  s.bitDepth = bitDepth;
  s.rows.resize(s.rowBytes() * h);
  uint32_t state = seed;
  for (size_t i = 0; i < s.rows.size(); i++) {
    state = state * 1103515245U + 12345U;
    // Runs of equal bytes keep the data compressible.
    s.rows[i] = (i / 5) % 3 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(i / 97);
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < (1 << bitDepth); i++) {
      s.palette.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), static_cast<png_byte>(i)});
    }
  }
  return s;
}

inline std::string makePng(const PngLayout& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  png_set_compression_level(png, s.level);
  png_set_IHDR(png, info, s.w, s.h, s.bitDepth, s.colorType, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.paletteAlpha.empty()) {
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
  }
  if (s.key) png_set_tRNS(png, info, nullptr, 0, &*s.key);
  if (s.extras) {
    png_set_gAMA(png, info, 0.45455);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("made by a test");
    png_set_text(png, info, &text, 1);
    png_time t{2024, 5, 6, 7, 8, 9};
    png_set_tIME(png, info, &t);
    png_unknown_chunk priv{};
    std::memcpy(priv.name, "prVt", 5);
    priv.data = reinterpret_cast<png_bytep>(const_cast<char*>("private"));
    priv.size = 7;
    priv.location = PNG_HAVE_IHDR;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, &priv, 1);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows(s.h);
  for (uint32_t y = 0; y < s.h; y++) rows[y] = const_cast<png_bytep>(s.rows.data() + y * s.rowBytes());
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Chunk {
  std::string type;
  std::string data;
};

inline std::vector<Chunk> pngChunks(std::string_view f) {
  std::vector<Chunk> out;
  size_t i = 8;
  while (i + 12 <= f.size()) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(f[k])); };
    uint32_t len = b(i) << 24 | b(i + 1) << 16 | b(i + 2) << 8 | b(i + 3);
    if (i + 12 + len > f.size()) break;
    out.push_back({std::string(f.substr(i + 4, 4)), std::string(f.substr(i + 8, len))});
    i += 12 + len;
  }
  return out;
}

// ---- WebP ---------------------------------------------------------------------

enum class WebpKind { lossless, lossy };

inline std::string makeWebp(const Raw& img, WebpKind kind, float quality = 90) {
  uint8_t* out = nullptr;
  size_t size = 0;
  auto stride = static_cast<int>(img.w * img.channels);
  auto w = static_cast<int>(img.w);
  auto h = static_cast<int>(img.h);
  if (img.channels == 4) {
    size = kind == WebpKind::lossless ? WebPEncodeLosslessRGBA(img.px.data(), w, h, stride, &out)
                                      : WebPEncodeRGBA(img.px.data(), w, h, stride, quality, &out);
  } else {
    size = kind == WebpKind::lossless ? WebPEncodeLosslessRGB(img.px.data(), w, h, stride, &out)
                                      : WebPEncodeRGB(img.px.data(), w, h, stride, quality, &out);
  }
  std::string s(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return s;
}

// ---- Colour profiles ----------------------------------------------------------

// An RGB display profile of size bytes that libpng accepts: a header with
// the D50 illuminant and one tag spanning the rest, filled with a pattern
// that makes any change of a byte visible.
inline std::string iccProfile(uint32_t size) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24U), static_cast<char>(v >> 16U), static_cast<char>(v >> 8U),
                       static_cast<char>(v)};
  };
  std::string p(size, '\0');
  p.replace(0, 4, be32(size));
  p.replace(8, 4, be32(0x04300000));
  p.replace(12, 4, "mntr");
  p.replace(16, 4, "RGB ");
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  p.replace(68, 12, be32(0xF6D6) + be32(0x10000) + be32(0xD32D));
  p.replace(128, 4, be32(1));
  p.replace(132, 12, "desc" + be32(144) + be32(size - 144));
  for (uint32_t i = 144; i < size; i++) p[i] = static_cast<char>((i * 7919U) >> 3U);
  return p;
}

// ---- HEIC -----------------------------------------------------------------------

// A HEIC file of img (RGB or RGBA) made by Debian's heif-enc from a PNG
// written here: 8 bits a sample, or 16 (heif-enc then codes 10 bits) when
// deep; icc, when not empty, goes into the PNG's iCCP and from there into
// the HEIC. options are added to heif-enc's command line. "" when heif-enc is
// missing or fails.
inline std::string makeHeic(const Raw& img, const std::string& options = "-q 95", bool deep = false,
                            const std::string& icc = "") {
  PngLayout layout;
  layout.w = img.w;
  layout.h = img.h;
  layout.colorType = img.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  layout.bitDepth = deep ? 16 : 8;
  for (uint8_t v : img.px) {
    layout.rows.push_back(v);
    if (deep) layout.rows.push_back(v);  // v * 257, big-endian
  }
  std::string png = makePng(layout);
  if (!icc.empty()) {
    // An iCCP chunk after IHDR: name, compression method 0, zlib data.
    std::vector<png_byte> z(compressBound(icc.size()));
    uLongf zSize = z.size();
    compress2(z.data(), &zSize, reinterpret_cast<const Bytef*>(icc.data()), icc.size(), 9);
    std::string data = std::string("P3\0\0", 4) + std::string(reinterpret_cast<char*>(z.data()), zSize);
    std::string typed = "iCCP" + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    auto be32 = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24U), static_cast<char>(v >> 16U), static_cast<char>(v >> 8U),
                         static_cast<char>(v)};
    };
    png.insert(8 + 25, be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc)));
  }
  char dir[] = "/tmp/parlix-heic-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string in = std::string(dir) + "/in.png";
  const std::string out = std::string(dir) + "/out.heic";
  {
    std::ofstream f(in, std::ios::binary);
    f << png;
  }
  std::string heic;
  if (std::system(("heif-enc " + options + " -o " + out + " " + in + " >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    heic.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return heic;
}

// The peak signal-to-noise ratio of b against a (same size and channels), in dB.
inline double psnr(const Raw& a, const Raw& b) {
  double sum = 0;
  for (size_t i = 0; i < a.px.size() && i < b.px.size(); i++) {
    double d = double(a.px[i]) - double(b.px[i]);
    sum += d * d;
  }
  double mse = sum / static_cast<double>(std::max<size_t>(a.px.size(), 1));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace parlix::testimg
