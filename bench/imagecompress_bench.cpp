// Recompression speed and memory against command-line references, measured
// in the same run on generated inputs:
//   photo.jpg       4032x3024 photo-like JPEG at quality 95, 4:2:0
//   screenshot.png  1170x2532 screenshot-like RGB PNG (deflate level 6)
//   photo.webp      4000x3000 lossy WebP (extended: ICCP, EXIF)
//   photo.heic      4032x3024 HEIC made by heif-enc (when it is installed)
// The JPEG and the WebP carry what a phone's photo does: an EXIF block with
// Orientation 6 and an ICC profile, both carried into the output.
// Each case is timed as whole processes (this program re-run with --once,
// reading the file and writing the result, against the reference command
// lines) and in-process (compressImage alone). With --baseline BIN, the
// --once mode of another build of this program (main's, say) is one more
// reference, so that a change is measured against the code before it in the
// same run. Runs alternate between ours
// and the references; the median of each is reported with the ratio
// ours / reference (below 1 is faster). Peak memory of one call is compared
// with input + decoded image + output.
//
// Usage: imagecompress_bench [--runs N] [--dir DIR] [--baseline BIN]

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/photo_metadata.h"
#include "platform/log.h"
#include "support/whole_image.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- Inputs ---------------------------------------------------------------------

uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Smooth value noise: a random lattice every `cell` pixels, bilinear between.
float valueNoise(uint32_t x, uint32_t y, uint32_t cell, uint32_t seed) {
  uint32_t gx = x / cell, gy = y / cell;
  float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
  float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
  auto at = [&](uint32_t i, uint32_t j) {
    return static_cast<float>(hash(i * 73856093U ^ j * 19349663U ^ seed) & 255);
  };
  float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
  float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Sky-to-ground gradients, a few objects with their own colour and texture,
// fine texture at several scales and sensor noise: JPEG at quality 95 lands
// in the size range of phone photos.
std::vector<uint8_t> photoPixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 3);
  struct Disc {
    float cx, cy, r;
    float col[3];
  };
  std::vector<Disc> discs;
  for (uint32_t i = 0; i < 12; i++) {
    uint32_t a = hash(i * 3 + 1), b = hash(i * 3 + 2), c = hash(i * 3 + 3);
    discs.push_back({static_cast<float>(a % w),
                     static_cast<float>(b % h),
                     static_cast<float>(200 + c % 700),
                     {static_cast<float>(a >> 24), static_cast<float>(b >> 24), static_cast<float>(c >> 24)}});
  }
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      float base[3] = {90.0F + 100.0F * y / h, 120.0F + 60.0F * y / h, 200.0F - 120.0F * y / h};
      for (const Disc& d : discs) {
        float dx = x - d.cx, dy = y - d.cy;
        if (dx * dx + dy * dy < d.r * d.r) {
          for (int c = 0; c < 3; c++) base[c] = d.col[c];
        }
      }
      float tex = valueNoise(x, y, 64, 1) * 0.35F + valueNoise(x, y, 12, 2) * 0.25F + valueNoise(x, y, 3, 3) * 0.12F;
      for (int c = 0; c < 3; c++) {
        noise = noise * 1664525U + 1013904223U;
        float v = base[c] * 0.7F + tex * 0.5F - 40 + static_cast<float>(noise >> 29) - 3.5F;
        px[(size_t{y} * w + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0F, 255.0F));
      }
    }
  }
  return px;
}

// Flat UI colours, a status bar, list rows with round icons and lines of
// anti-aliased "text", a gradient banner and a photo in the middle.
std::vector<uint8_t> screenshotPixels(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 3, 248);
  auto set = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &px[(size_t{y} * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  for (uint32_t y = 0; y < 140; y++) {
    for (uint32_t x = 0; x < w; x++) set(x, y, 30, 30, 36);
  }
  for (uint32_t y = 140; y < 420; y++) {
    for (uint32_t x = 0; x < w; x++) {
      set(x, y, static_cast<uint8_t>(40 + x * 180 / w), static_cast<uint8_t>(90 + y / 4), 200);
    }
  }
  std::vector<uint8_t> photo = photoPixels(w, 700);
  std::memcpy(&px[size_t{420} * w * 3], photo.data(), photo.size());
  for (uint32_t row = 0; 1150 + row * 150 + 150 <= h; row++) {
    uint32_t top = 1150 + row * 150;
    uint32_t icon = hash(row);
    for (uint32_t y = top + 25; y < top + 125; y++) {
      for (uint32_t x = 40; x < 140; x++) {
        int dx = static_cast<int>(x) - 90, dy = static_cast<int>(y) - static_cast<int>(top) - 75;
        if (dx * dx + dy * dy < 2500) set(x, y, icon & 255, (icon >> 8) & 255, (icon >> 16) & 255);
      }
    }
    // Two lines of glyphs: 9..20 px wide, 30 px tall, anti-aliased strokes.
    for (uint32_t line = 0; line < 2; line++) {
      uint32_t ty = top + 35 + line * 50;
      uint32_t x = 170;
      uint32_t n = 0;
      while (x + 24 < w - 40) {
        uint32_t g = hash(row * 1000 + line * 100 + n++);
        uint32_t gw = 9 + g % 12;
        if (g % 7 == 0) {  // a space
          x += 12;
          continue;
        }
        for (uint32_t y = 0; y < 30; y++) {
          for (uint32_t i = 0; i < gw; i++) {
            uint32_t bit = hash(g ^ (y / 3 * 31 + i / 2));
            if ((bit & 3) == 0) {
              auto v = static_cast<uint8_t>(20 + (bit >> 8) % 200);
              set(x + i, ty + y, v, v, v);
            }
          }
        }
        x += gw + 3;
      }
    }
    for (uint32_t x = 170; x < w; x++) set(x, top + 149, 225, 225, 230);  // separator
  }
  return px;
}

std::string encodeJpegFile(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[size_t{c.next_scanline} * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);  // NOLINT(cppcoreguidelines-no-malloc)
  return out;
}

std::string encodePngFile(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; y++) png_write_row(png, &px[size_t{y} * w * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void writeFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readFile(const fs::path& p) {
  std::string data(fs::file_size(p), '\0');
  std::ifstream(p, std::ios::binary).read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// ---- Measuring ------------------------------------------------------------------

// Joins pieces of a command line (building it with operator+ trips a GCC 12
// false -Wrestrict warning).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  return s;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a shell command line, returns its wall time; exits on failure.
double timeCommand(const std::string& cmd) {
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double t = seconds(Clock::now() - start);
  if (rc != 0) {
    std::cerr << "command failed (" << rc << "): " << cmd << "\n";
    std::exit(1);
  }
  return t;
}

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// --once FILE QUALITY OUT: one call as a process of its own. Prints
// "<input + peak growth during the call> <output bytes>" on standard output.
int runOnce(const char* file, const char* quality, const char* out) {
  parlix::setLogSink([](std::string_view) {});
  std::string input = readFile(file);
  // The input is resident now; the peak is measured from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = statusKb("VmRSS:");
  auto r = parlix::test::compressImage(input, file, std::atoi(quality));
  long peak = statusKb("VmHWM:");
  if (!r) {
    std::cerr << r.error().message() << "\n";
    return 1;
  }
  writeFile(out, r->data);
  // Peak above the start plus the input itself.
  std::cout << (peak - before) * 1024 + static_cast<long>(input.size()) << " " << r->data.size() << "\n";
  return 0;
}

// A phone's metadata: EXIF with Orientation 6 followed by the bulk of a
// camera's tags (here filler), and a small display profile.
std::string phoneExif() { return parlix::orientationApp1(6) + std::string(12000, '\x11'); }
std::string phoneProfile() {
  std::string p(560, '\x22');
  p.replace(36, 4, "acsp");
  return p;
}

std::string jpegSegment(uint8_t marker, const std::string& payload) {
  auto len = static_cast<uint16_t>(payload.size() + 2);
  return std::string{static_cast<char>(0xFF), static_cast<char>(marker), static_cast<char>(len >> 8U),
                     static_cast<char>(len & 0xFFU)} +
         payload;
}

std::string withJpegMetadata(std::string jpeg) {
  std::string segments = jpegSegment(0xE1, phoneExif());
  for (const std::string& chunk : parlix::iccApp2Chunks(phoneProfile())) segments += jpegSegment(0xE2, chunk);
  return jpeg.insert(2, segments);
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8U), static_cast<char>(v >> 16U), static_cast<char>(v >> 24U)};
}

std::string riffChunk(const std::string& fourcc, const std::string& payload) {
  std::string c = fourcc + le32(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2 != 0) c += '\0';
  return c;
}

// The extended form of a simple lossy WebP: VP8X, ICCP, the picture, EXIF.
std::string withWebpMetadata(const std::string& simple, uint32_t w, uint32_t h) {
  std::string vp8x(10, '\0');
  vp8x[0] = 0x20 | 0x08;
  vp8x.replace(4, 3, le32(w - 1).substr(0, 3));
  vp8x.replace(7, 3, le32(h - 1).substr(0, 3));
  std::string body = "WEBP" + riffChunk("VP8X", vp8x) + riffChunk("ICCP", phoneProfile()) + simple.substr(12) +
                     riffChunk("EXIF", phoneExif().substr(6));
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

struct Case {
  std::string label;
  fs::path input;
  uint64_t decodedBytes;
  std::vector<std::pair<std::string, std::string>> references;  // label, command line
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--once") return runOnce(argv[2], argv[3], argv[4]);
  int runs = 5;
  fs::path dir = fs::temp_directory_path() / cat({"parlix-imagecompress-bench-", std::to_string(getpid())});
  bool keepDir = false;
  std::string baseline;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--baseline" && i + 1 < argc) {
      baseline = fs::canonical(argv[i + 1]).string();
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[i + 1];
      keepDir = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--runs N] [--dir DIR] [--baseline BIN]\n";
      return 2;
    }
  }
  fs::create_directories(dir);
  const std::string self = fs::canonical("/proc/self/exe");
  const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  for (const char* tool : {"djpeg", "cjpeg", "dwebp"}) {
    if (std::system(cat({"command -v ", tool, " >/dev/null"}).c_str()) != 0) {
      std::cerr << tool << " is missing (libjpeg-turbo-progs, webp)\n";
      return 1;
    }
  }

  std::cout << "generating inputs in " << dir << "\n";
  auto photo = photoPixels(4032, 3024);
  writeFile(dir / "photo.jpg", withJpegMetadata(encodeJpegFile(photo, 4032, 3024, 95)));
  const bool heic = std::system("command -v heif-enc >/dev/null && command -v heif-convert >/dev/null") == 0;
  if (heic) {
    writeFile(dir / "photo.png", encodePngFile(photo, 4032, 3024));
    if (std::system(cat({"heif-enc -q 80 -o '", (dir / "photo.heic").string(), "' '", (dir / "photo.png").string(),
                         "' >/dev/null"})
                        .c_str()) != 0) {
      std::cerr << "heif-enc failed\n";
      return 1;
    }
    fs::remove(dir / "photo.png");
  } else {
    std::cerr << "heif-enc or heif-convert missing (libheif-examples): no HEIC case\n";
  }
  auto shot = screenshotPixels(1170, 2532);
  writeFile(dir / "screenshot.png", encodePngFile(shot, 1170, 2532));
  {
    auto wp = photoPixels(4000, 3000);
    uint8_t* out = nullptr;
    size_t n = WebPEncodeRGB(wp.data(), 4000, 3000, 4000 * 3, 80, &out);
    writeFile(dir / "photo.webp", withWebpMetadata(std::string(reinterpret_cast<char*>(out), n), 4000, 3000));
    WebPFree(out);
  }
  photo.clear();
  photo.shrink_to_fit();
  shot.clear();
  shot.shrink_to_fit();

  auto q = [](const fs::path& p) {
    std::string quoted(1, '\'');
    quoted += p.string();
    quoted += '\'';
    return quoted;
  };
  const fs::path out = dir / "out";
  std::vector<Case> cases = {
      {"JPEG q95 -> q80 (4032x3024)",
       dir / "photo.jpg",
       4032ULL * 3024 * 3,
       {{"djpeg | cjpeg -quality 80 -sample 2x2",
         cat({"djpeg ", q(dir / "photo.jpg"), " | cjpeg -quality 80 -sample 2x2 > ", q(out)})},
        {"ImageMagick convert -quality 80",
         cat({convert, " ", q(dir / "photo.jpg"), " -quality 80 ", q(out.string() + ".jpg")})}}},
      {"WebP -> JPEG q80 (4000x3000)",
       dir / "photo.webp",
       4000ULL * 3000 * 3,
       {{"dwebp | cjpeg -quality 80",
         cat({"dwebp -quiet ", q(dir / "photo.webp"), " -ppm -o - | cjpeg -quality 80 > ", q(out)})},
        {"ImageMagick convert -quality 80",
         cat({convert, " ", q(dir / "photo.webp"), " -quality 80 ", q(out.string() + ".jpg")})}}},
      {"PNG level 9 (1170x2532)",
       dir / "screenshot.png",
       1170ULL * 2532 * 3,
       {{"ImageMagick convert (level 9, adaptive filter)",
         cat({convert, " ", q(dir / "screenshot.png"), " -quality 95 ", q(out.string() + ".png")})}}},
  };
  if (heic) {
    cases.push_back({"HEIC -> JPEG q80 (4032x3024)",
                     dir / "photo.heic",
                     4032ULL * 3024 * 3,
                     {{"heif-convert -q 80", cat({"heif-convert -q 80 ", q(dir / "photo.heic"), " ",
                                                  q(out.string() + ".jpg"), " > /dev/null"})}}});
  }
  if (!baseline.empty()) {
    for (Case& c : cases) {
      c.references.insert(c.references.begin(),
                          {"baseline build (--once)", cat({q(baseline), " --once ", q(c.input), " 80 ",
                                                           q(out.string() + ".base"), " > /dev/null"})});
    }
  }

  // The two builds link different libraries (this one libheif and its
  // codecs), so their processes start in different times: measured here on
  // an empty input, to compare the work alone as well.
  double startOurs = 0;
  double startBase = 0;
  if (!baseline.empty()) {
    std::vector<double> ours, base;
    writeFile(dir / "empty", "");
    for (int r = 0; r < std::max(runs, 9); r++) {
      ours.push_back(timeCommand(cat({q(self), " --once ", q(dir / "empty"), " 80 ", q(out), " > /dev/null"})));
      base.push_back(timeCommand(cat({q(baseline), " --once ", q(dir / "empty"), " 80 ", q(out), " > /dev/null"})));
    }
    startOurs = median(ours);
    startBase = median(base);
    std::printf("process start: ours %.1f ms, baseline build %.1f ms\n", startOurs * 1000, startBase * 1000);
  }

  for (const Case& c : cases) {
    std::string input = readFile(c.input);
    std::cout << "\n== " << c.label << ", input " << input.size() << " bytes\n";
    std::vector<double> oursProc, oursInProc;
    std::vector<std::vector<double>> refs(c.references.size());
    std::string onceCmd = cat({q(self), " --once ", q(c.input), " 80 ", q(out), " > ", q(dir / "once.txt")});
    for (int r = 0; r < runs; r++) {
      oursProc.push_back(timeCommand(onceCmd));
      for (size_t i = 0; i < c.references.size(); i++) refs[i].push_back(timeCommand(c.references[i].second));
      parlix::setLogSink([](std::string_view) {});
      auto start = Clock::now();
      auto result = parlix::test::compressImage(input, c.input.filename().string(), 80);
      oursInProc.push_back(seconds(Clock::now() - start));
      parlix::setLogSink({});
      if (!result) {
        std::cerr << result.error().message() << "\n";
        return 1;
      }
    }
    std::istringstream once(readFile(dir / "once.txt"));
    uint64_t peak = 0, outBytes = 0;
    once >> peak >> outBytes;
    uint64_t budget = input.size() + c.decodedBytes + outBytes;

    double ours = median(oursProc);
    std::printf("  ours, whole process      %8.1f ms   output %llu bytes\n", ours * 1000,
                static_cast<unsigned long long>(outBytes));
    std::printf("  ours, compressImage only %8.1f ms\n", median(oursInProc) * 1000);
    for (size_t i = 0; i < c.references.size(); i++) {
      double ref = median(refs[i]);
      uint64_t refBytes = 0;
      for (const char* ext : {"", ".jpg", ".png", ".base"}) {
        fs::path p = out.string() + ext;
        if (fs::exists(p) && c.references[i].second.find(p.filename().string() + "'") != std::string::npos) {
          refBytes = fs::file_size(p);
        }
      }
      if (i == 0 && !baseline.empty() && c.references[0].first.rfind("baseline", 0) == 0) {
        std::printf("  %-40s ratio ours/baseline without process start %.2f (limit 1.05)\n", "",
                    (ours - startOurs) / (ref - startBase));
      }
      std::printf("  %-40s %8.1f ms   output %llu bytes   ratio ours/ref %.2f (in-process %.2f)\n",
                  c.references[i].first.c_str(), ref * 1000, static_cast<unsigned long long>(refBytes), ours / ref,
                  median(oursInProc) / ref);
    }
    std::printf("  peak memory of one call  %.1f MB; input + decoded + output %.1f MB; ratio %.2f (limit 1.10)\n",
                static_cast<double>(peak) / 1e6, static_cast<double>(budget) / 1e6,
                static_cast<double>(peak) / static_cast<double>(budget));
  }
  if (!keepDir) fs::remove_all(dir);
  return 0;
}
