#include "imagecompress/png_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace parlix {
namespace {

// Error and I/O context of one libpng object. A guarded function arms the
// object's jump buffer with setjmp(png_jmpbuf(png)) and holds only trivially
// destructible locals, so the jump skips no destructor.
struct PngContext {
  char message[256] = "";
  bool failed = false;
  const uint8_t* in = nullptr;  // reading: the input and the position in it
  size_t inSize = 0;
  size_t inPos = 0;
  std::string* out = nullptr;  // writing: the output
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

Error errorOf(const PngContext& ctx) { return Error(ctx.failed ? ctx.message : "libpng failed"); }

int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Below 8 bits per pixel the last byte of a row may hold unused bits. libpng
// leaves them as they were in the buffer when de-interlacing, so they are
// cleared: buffers are not zeroed on allocation, and their old contents must
// not reach the output.
void clearPadding(const PngFormat& f, uint8_t* rows, uint32_t count) {
  auto used = static_cast<unsigned>((uint64_t{f.width} * channelsOf(f.colorType) * f.bitDepth) % 8);
  if (used == 0) return;
  auto keep = static_cast<uint8_t>(0xFF00U >> used);
  size_t rowBytes = f.rowBytes();
  for (uint32_t y = 0; y < count; y++) rows[(y + 1) * rowBytes - 1] &= keep;
}

}  // namespace

size_t PngFormat::rowBytes() const { return (uint64_t{width} * channelsOf(colorType) * bitDepth + 7) / 8; }

// ---- Reading --------------------------------------------------------------------

struct PngSource::State {
  PngContext ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngFormat format;
  bool interlaced = false;
  uint32_t nextRow = 0;
  ImageBuffer whole;  // an interlaced image, decoded on the first read

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

namespace {

using SourceState = PngSource::State;

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
};

bool readHeaderGuarded(SourceState* s, Header* h) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  png_set_read_fn(s->png, &s->ctx, readFromMemory);
  // Everything but IHDR, PLTE, tRNS, IDAT and IEND is skipped unparsed.
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the caller's limits apply
  png_read_info(s->png, s->info);
  png_get_IHDR(s->png, s->info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  return true;
}

bool readRowsGuarded(SourceState* s, uint8_t* dst, uint32_t count) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  size_t rowBytes = s->format.rowBytes();
  for (uint32_t i = 0; i < count; i++) png_read_row(s->png, dst + i * rowBytes, nullptr);
  return true;
}

bool readImageGuarded(SourceState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  png_read_image(s->png, rows);  // the chunks after the image data are not read
  return true;
}

}  // namespace

PngSource::PngSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
PngSource::~PngSource() = default;

Result<std::unique_ptr<PngSource>> PngSource::open(std::string_view data, const DecodeLimits& limits) {
  auto s = std::make_unique<State>();
  s->ctx.in = reinterpret_cast<const uint8_t*>(data.data());
  s->ctx.inSize = data.size();
  if (data.size() < 8 || png_sig_cmp(s->ctx.in, 0, 8) != 0) return Error("not a PNG file (bad signature)");
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s->ctx, onError, onWarning);
  if (s->png == nullptr) return Error("cannot create PNG reader");
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return Error("cannot create PNG reader");

  Header h;
  if (!readHeaderGuarded(s.get(), &h)) return errorOf(s->ctx);
  if (auto st = checkDimensions(h.width, h.height, limits)) return *st;
  PngFormat& f = s->format;
  f.width = h.width;
  f.height = h.height;
  f.colorType = h.colorType;
  f.bitDepth = h.bitDepth;
  s->interlaced = h.interlace != PNG_INTERLACE_NONE;
  if (f.rowBytes() != png_get_rowbytes(s->png, s->info)) return Error("unexpected PNG row layout");
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(s->png, s->info, &palette, &count) == 0 || count <= 0) return Error("palette image without PLTE");
    count = std::min(count, 1 << h.bitDepth);  // no more entries than the depth can index
    for (int i = 0; i < count; i++) f.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(s->png, s->info, &alpha, &alphaCount, &key) != 0) {
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
      if (alpha != nullptr && alphaCount > 0) f.paletteAlpha.assign(alpha, alpha + alphaCount);
    } else if (key != nullptr) {
      f.hasColorKey = true;
      f.keyGray = key->gray;
      f.keyRed = key->red;
      f.keyGreen = key->green;
      f.keyBlue = key->blue;
    }
  }
  return std::unique_ptr<PngSource>(new PngSource(std::move(s)));
}

const PngFormat& PngSource::format() const { return s_->format; }

Result<uint32_t> PngSource::readRows(uint8_t* dst, uint32_t maxRows) {
  State& s = *s_;
  if (s.ctx.failed) return errorOf(s.ctx);
  uint32_t count = std::min(maxRows, s.format.height - s.nextRow);
  size_t rowBytes = s.format.rowBytes();
  if (!s.interlaced) {
    if (!readRowsGuarded(&s, dst, count)) return errorOf(s.ctx);
  } else {
    if (s.whole.empty()) {
      if (auto st = s.whole.allocate(s.format.width, s.format.height, rowBytes)) return *st;
      std::vector<png_bytep> rows(s.format.height);
      for (uint32_t y = 0; y < s.format.height; y++) rows[y] = s.whole.row(y);
      if (!readImageGuarded(&s, rows.data())) return errorOf(s.ctx);
    }
    std::memcpy(dst, s.whole.row(s.nextRow), count * rowBytes);
  }
  clearPadding(s.format, dst, count);
  s.nextRow += count;
  return count;
}

// ---- Writing --------------------------------------------------------------------

struct PngEncoder::State {
  PngContext ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngFormat format;
  uint32_t rowsWritten = 0;
  std::string out;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

namespace {

using EncoderState = PngEncoder::State;

bool writeHeaderGuarded(EncoderState* e, const png_color* palette, const png_color_16* key) {
  if (setjmp(png_jmpbuf(e->png)) != 0) return false;
  const PngFormat& f = e->format;
  png_set_write_fn(e->png, &e->ctx, writeToString, flushNothing);
  png_set_compression_level(e->png, 9);
  // Fewer, larger IDAT chunks: less framing than libpng's 8 KiB.
  png_set_compression_buffer_size(e->png, size_t{1} << 18);
  png_set_IHDR(e->png, e->info, f.width, f.height, f.bitDepth, f.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette != nullptr) png_set_PLTE(e->png, e->info, palette, static_cast<int>(f.palette.size()));
  if (!f.paletteAlpha.empty()) {
    png_set_tRNS(e->png, e->info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()), nullptr);
  } else if (key != nullptr) {
    png_set_tRNS(e->png, e->info, nullptr, 0, key);
  }
  png_write_info(e->png, e->info);
  return true;
}

bool writeRowsGuarded(EncoderState* e, const uint8_t* rows, uint32_t count) {
  if (setjmp(png_jmpbuf(e->png)) != 0) return false;
  size_t rowBytes = e->format.rowBytes();
  for (uint32_t i = 0; i < count; i++) png_write_row(e->png, rows + i * rowBytes);
  return true;
}

bool finishGuarded(EncoderState* e) {
  if (setjmp(png_jmpbuf(e->png)) != 0) return false;
  png_write_end(e->png, nullptr);
  return true;
}

}  // namespace

PngEncoder::PngEncoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
PngEncoder::~PngEncoder() = default;

Result<std::unique_ptr<PngEncoder>> PngEncoder::create(const PngFormat& format, size_t sizeHint) {
  auto e = std::make_unique<State>();
  e->format = format;
  e->ctx.out = &e->out;
  // Pages of the reserve that are never written are never touched.
  e->out.reserve(sizeHint);
  e->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e->ctx, onError, onWarning);
  if (e->png == nullptr) return Error("cannot create PNG writer");
  e->info = png_create_info_struct(e->png);
  if (e->info == nullptr) return Error("cannot create PNG writer");

  std::vector<png_color> palette;
  for (const auto& c : format.palette) palette.push_back({c.r, c.g, c.b});
  png_color_16 key{};
  key.gray = format.keyGray;
  key.red = format.keyRed;
  key.green = format.keyGreen;
  key.blue = format.keyBlue;
  if (!writeHeaderGuarded(e.get(), palette.empty() ? nullptr : palette.data(), format.hasColorKey ? &key : nullptr)) {
    return errorOf(e->ctx);
  }
  return std::unique_ptr<PngEncoder>(new PngEncoder(std::move(e)));
}

Status PngEncoder::writeRows(const uint8_t* rows, uint32_t count) {
  if (s_->ctx.failed) return errorOf(s_->ctx);
  if (count > s_->format.height - s_->rowsWritten) return Error("more rows than the image has");
  if (!writeRowsGuarded(s_.get(), rows, count)) return errorOf(s_->ctx);
  s_->rowsWritten += count;
  return {};
}

Result<std::string> PngEncoder::finish() {
  if (s_->ctx.failed) return errorOf(s_->ctx);
  if (s_->rowsWritten != s_->format.height) return Error("image rows missing");
  if (!finishGuarded(s_.get())) return errorOf(s_->ctx);
  return std::move(s_->out);
}

Result<PngImage> decodePng(std::string_view data, const DecodeLimits& limits) {
  auto source = PngSource::open(data, limits);
  if (!source) return source.error();
  PngImage image;
  image.format = (*source)->format();
  if (auto st = image.pixels.allocate(image.format.width, image.format.height, image.format.rowBytes())) return *st;
  for (uint32_t y = 0; y < image.format.height;) {
    auto n = (*source)->readRows(image.pixels.row(y), image.format.height - y);
    if (!n) return n.error();
    y += *n;
  }
  return image;
}

Result<std::string> encodePng(const PngImage& image) {
  if (image.pixels.empty()) return Error("no pixels to encode");
  auto encoder = PngEncoder::create(image.format, 0);
  if (!encoder) return encoder.error();
  if (auto st = (*encoder)->writeRows(image.pixels.data(), image.format.height)) return *st;
  return (*encoder)->finish();
}

}  // namespace parlix
