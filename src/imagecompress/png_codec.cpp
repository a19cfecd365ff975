#include "imagecompress/png_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace parlix {
namespace {

// Shared by reading and writing. A guarded function sets up the jump buffer
// with setjmp(png_jmpbuf(png)) and holds only trivially destructible locals,
// so the jump skips no destructor.
struct PngContext {
  char message[256] = "";
  bool failed = false;
  // Reading: the input and the position in it.
  const uint8_t* in = nullptr;
  size_t inSize = 0;
  size_t inPos = 0;
  // Writing: the output.
  std::string* out = nullptr;
};

PngContext* contextOf(png_structp png) { return static_cast<PngContext*>(png_get_error_ptr(png)); }

[[noreturn]] void onError(png_structp png, png_const_charp message) {
  PngContext* ctx = contextOf(png);
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message != nullptr ? message : "libpng error");
  ctx->failed = true;
  png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void readFromMemory(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (length > ctx->inSize - ctx->inPos) png_error(png, "unexpected end of PNG data");
  std::memcpy(data, ctx->in + ctx->inPos, length);
  ctx->inPos += length;
}

bool appendNoThrow(std::string& s, const void* data, size_t length) noexcept {
  try {
    s.append(static_cast<const char*>(data), length);
    return true;
  } catch (...) {
    return false;
  }
}

void writeToString(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!appendNoThrow(*ctx->out, data, length)) png_error(png, "out of memory for PNG output");
}

void flushNothing(png_structp /*png*/) {}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ReadHandles() = default;
  ReadHandles(const ReadHandles&) = delete;
  ReadHandles& operator=(const ReadHandles&) = delete;
  ~ReadHandles() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  WriteHandles() = default;
  WriteHandles(const WriteHandles&) = delete;
  WriteHandles& operator=(const WriteHandles&) = delete;
  ~WriteHandles() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// Header fields read by the first step.
struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  size_t rowBytes = 0;
};

bool readHeaderGuarded(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, png_get_error_ptr(png), readFromMemory);
  // Everything but IHDR, PLTE, tRNS, IDAT and IEND is skipped unparsed.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // The caller checks the size against its own limits.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
               &header->interlace, nullptr, nullptr);
  png_set_interlace_handling(png);  // de-interlace into whole rows
  png_read_update_info(png, info);
  header->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRowsGuarded(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // The chunks after the image data are not needed and not read.
  png_read_image(png, rows);
  return true;
}

bool writeGuarded(png_structp png, png_infop info, const PngImage* image, png_bytepp rows,
                  const png_color* palette, const png_color_16* key) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, png_get_error_ptr(png), writeToString, flushNothing);
  png_set_compression_level(png, 9);
  // Fewer, larger IDAT chunks: less framing overhead than libpng's 8 KiB.
  png_set_compression_buffer_size(png, size_t{1} << 18);
  const ImageBuffer& px = image->pixels;
  png_set_IHDR(png, info, px.width(), px.height(), image->bitDepth, image->colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette != nullptr) png_set_PLTE(png, info, palette, static_cast<int>(image->palette.size()));
  if (!image->paletteAlpha.empty()) {
    png_set_tRNS(png, info, image->paletteAlpha.data(), static_cast<int>(image->paletteAlpha.size()), nullptr);
  } else if (key != nullptr) {
    png_set_tRNS(png, info, nullptr, 0, key);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Below 8 bits per pixel the last byte of a row may hold unused bits. libpng
// leaves them as they were in the buffer when de-interlacing, so they are
// cleared: the buffer is not zeroed on allocation and its old contents must
// not reach the output.
void clearPadding(ImageBuffer& px, png_uint_32 width, unsigned bitsPerPixel) {
  unsigned used = static_cast<unsigned>((uint64_t{width} * bitsPerPixel) % 8);
  if (used == 0) return;
  auto keep = static_cast<uint8_t>(0xFF00U >> used);
  for (uint32_t y = 0; y < px.height(); y++) px.row(y)[px.rowBytes() - 1] &= keep;
}

}  // namespace

Result<PngImage> decodePng(std::string_view data, const DecodeLimits& limits) {
  PngContext ctx;
  ctx.in = reinterpret_cast<const uint8_t*>(data.data());
  ctx.inSize = data.size();
  if (data.size() < 8 || png_sig_cmp(ctx.in, 0, 8) != 0) return Error("not a PNG file (bad signature)");

  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, onError, onWarning);
  if (h.png == nullptr) return Error("cannot create PNG reader");
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return Error("cannot create PNG reader");

  PngHeader header;
  if (!readHeaderGuarded(h.png, h.info, &header)) return Error(ctx.message);
  if (auto st = checkDimensions(header.width, header.height, limits)) return *st;

  PngImage image;
  image.colorType = header.colorType;
  image.bitDepth = header.bitDepth;
  if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(h.png, h.info, &palette, &count) == 0 || count <= 0) return Error("palette image without PLTE");
    // A palette can hold no more entries than the bit depth can index.
    count = std::min(count, 1 << header.bitDepth);
    for (int i = 0; i < count; i++) image.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(h.png, h.info, &alpha, &alphaCount, &key) != 0) {
    if (header.colorType == PNG_COLOR_TYPE_PALETTE) {
      if (alpha != nullptr && alphaCount > 0) image.paletteAlpha.assign(alpha, alpha + alphaCount);
    } else if (key != nullptr) {
      image.hasColorKey = true;
      image.keyGray = key->gray;
      image.keyRed = key->red;
      image.keyGreen = key->green;
      image.keyBlue = key->blue;
    }
  }

  if (auto st = image.pixels.allocate(header.width, header.height, header.rowBytes)) return *st;
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; y++) rows[y] = image.pixels.row(y);
  if (!readRowsGuarded(h.png, rows.data())) return Error(ctx.message);
  clearPadding(image.pixels, header.width, png_get_channels(h.png, h.info) * header.bitDepth);
  return image;
}

Result<std::string> encodePng(const PngImage& image) {
  const ImageBuffer& px = image.pixels;
  if (px.empty()) return Error("no pixels to encode");
  PngContext ctx;
  std::string out;
  ctx.out = &out;

  WriteHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, onError, onWarning);
  if (h.png == nullptr) return Error("cannot create PNG writer");
  h.info = png_create_info_struct(h.png);
  if (h.info == nullptr) return Error("cannot create PNG writer");

  std::vector<png_color> palette;
  for (const auto& c : image.palette) palette.push_back({c.r, c.g, c.b});
  png_color_16 key{};
  key.gray = image.keyGray;
  key.red = image.keyRed;
  key.green = image.keyGreen;
  key.blue = image.keyBlue;
  std::vector<png_bytep> rows(px.height());
  for (uint32_t y = 0; y < px.height(); y++) rows[y] = const_cast<png_bytep>(px.row(y));

  if (!writeGuarded(h.png, h.info, &image, rows.data(), palette.empty() ? nullptr : palette.data(),
                    image.hasColorKey ? &key : nullptr)) {
    return Error(ctx.message);
  }
  return out;
}

}  // namespace parlix
