/*
 * Wraps libpng to decode and encode rows in the file's own pixel format. PngSource::open reads the
 * signature itself and creates the reader with a PngContext as its error and I/O pointer. It then
 * reads the chunks before the image data and copies size, palette, transparency and profile into
 * PngFormat. readRows either hands rows straight over or, for an interlaced file, decodes
 * everything into one buffer on its first call and copies from that. PngEncoder::create writes the
 * header chunks at once, writeRows appends rows and finish writes the end. The libpng calls that
 * read or write run inside *Guarded functions that arm setjmp, and once failed is set, later calls
 * return the stored error.
 */
#include "imagecompress/png_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagecompress/photo_metadata.h"
#include "imagecompress/view_reader.h"

namespace parlix {
namespace {

// Error and I/O context of one libpng object. A guarded function arms the
// object's jump buffer with setjmp(png_jmpbuf(png)) and holds only trivially
// destructible locals, so the jump skips no destructor.
struct PngContext {
  // Filled by onError with libpng's text, cut to 255 bytes; it is meaningful only when failed is
  // set.
  char message[256] = "";
  bool failed = false;
  // Reading: the input, through a buffer, as libpng asks for a few bytes at
  // a time; inBuffer[inPos, inEnd) is still to be handed out.
  ByteReader* in = nullptr;
  // Sized to kInputBytes on the first refill and reused after that.
  std::vector<uint8_t> inBuffer;
  size_t inPos = 0;
  size_t inEnd = 0;
  ByteSink* out = nullptr;  // writing: the output
  // The reader's or sink's own error text. It is passed to png_error, so it ends up in message as
  // well.
  char ioError[256] = "";
};

constexpr size_t kInputBytes = size_t{64} << 10;

PngContext* contextOf(png_structp png) { return static_cast<PngContext*>(png_get_error_ptr(png)); }

// libpng requires that this handler not return, so it records the text and longjmps back to the
// setjmp of whichever guarded function is running.
[[noreturn]] void onError(png_structp png, png_const_charp message) {
  PngContext* ctx = contextOf(png);
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message != nullptr ? message : "libpng error");
  ctx->failed = true;
  png_longjmp(png, 1);
}

// Warnings are dropped without a trace.
void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Reads exactly length bytes; false at the end of the data or after a
// failure (its message in ioError).
bool readExactly(PngContext* ctx, png_bytep data, size_t length) noexcept {
  // Every exception, from the reader or from the resize, becomes an ioError, so none escapes into
  // libpng's C frames.
  try {
    while (length > 0) {
      if (ctx->inPos == ctx->inEnd) {
        ctx->inBuffer.resize(kInputBytes);
        Result<size_t> n = ctx->in->read(std::span<char>(reinterpret_cast<char*>(ctx->inBuffer.data()), kInputBytes));
        if (!n) {
          std::snprintf(ctx->ioError, sizeof ctx->ioError, "%s", n.error().message().c_str());
          return false;
        }
        // A read of zero bytes counts as the end of data. open maps this exact text to the
        // bad-signature error when the file is shorter than 8 bytes.
        if (*n == 0) {
          std::snprintf(ctx->ioError, sizeof ctx->ioError, "%s", "unexpected end of PNG data");
          return false;
        }
        ctx->inPos = 0;
        // The min keeps the buffer bounds even if a reader reports more bytes than it was given
        // room for.
        ctx->inEnd = std::min(*n, kInputBytes);
      }
      // For example, when libpng asks for a 4-byte chunk length and 10 bytes are buffered, got is
      // 4 and 6 bytes stay buffered.
      size_t got = std::min(ctx->inEnd - ctx->inPos, length);
      std::memcpy(data, ctx->inBuffer.data() + ctx->inPos, got);
      ctx->inPos += got;
      data += got;
      length -= got;
    }
    return true;
  } catch (...) {
    std::snprintf(ctx->ioError, sizeof ctx->ioError, "%s", "reading the image failed");
    return false;
  }
}

// png_error does not return; it leaves through onError to the guarded caller.
void readFromReader(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!readExactly(ctx, data, length)) png_error(png, ctx->ioError);
}

bool writeNoThrow(PngContext* ctx, const void* data, size_t length) noexcept {
  try {
    Status st = ctx->out->write(std::string_view(static_cast<const char*>(data), length));
    if (st.ok()) return true;
    std::snprintf(ctx->ioError, sizeof ctx->ioError, "%s", st.error().message().c_str());
  } catch (...) {
    std::snprintf(ctx->ioError, sizeof ctx->ioError, "%s", "out of memory for PNG output");
  }
  return false;
}

void writeToSink(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!writeNoThrow(ctx, data, length)) png_error(png, ctx->ioError);
}

void flushNothing(png_structp /*png*/) {}

// Used when no libpng message was recorded.
Error errorOf(const PngContext& ctx) { return Error(ctx.failed ? ctx.message : "libpng failed"); }

// Greyscale and palette images both have one sample per pixel, so both fall to the default.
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
  // Example: a 1-bit greyscale row of width 5 uses 5 bits of its last byte. keep is 0xFF00 >> 5 =
  // 0x7F8, truncated to 0xF8, so the top 5 bits stay and the low 3 are cleared.
  auto used = static_cast<unsigned>((uint64_t{f.width} * channelsOf(f.colorType) * f.bitDepth) % 8);
  if (used == 0) return;
  auto keep = static_cast<uint8_t>(0xFF00U >> used);
  size_t rowBytes = f.rowBytes();
  // The last byte of row y is at (y + 1) * rowBytes - 1.
  for (uint32_t y = 0; y < count; y++) rows[(y + 1) * rowBytes - 1] &= keep;
}

}  // namespace

// The product is taken in 64 bits so that it cannot wrap. For example, width 10 at 2 bits gives 20
// bits, which is 3 bytes, and width 3 in 16-bit RGB gives 144 bits, which is 18 bytes.
size_t PngFormat::rowBytes() const { return (uint64_t{width} * channelsOf(colorType) * bitDepth + 7) / 8; }

// ---- Reading --------------------------------------------------------------------

struct PngSource::State {
  PngContext ctx;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngFormat format;
  bool interlaced = false;
  uint32_t nextRow = 0;
  // Allocated on the first readRows of an interlaced image and kept until the source goes.
  ImageBuffer whole;  // an interlaced image, decoded on the first read
  // Keeps the memory reservation for the life of the source.
  DecodeBudget::Grant memory;
  std::unique_ptr<ViewReader> ownReader;  // when opened on bytes in memory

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
  // setjmp returns nonzero when onError jumps back here.
  if (setjmp(png_jmpbuf(s->png)) != 0) return false;
  png_set_read_fn(s->png, &s->ctx, readFromReader);
  // open has already taken the 8 signature bytes, so libpng is told not to expect them.
  png_set_sig_bytes(s->png, 8);
  // Everything but IHDR, PLTE, tRNS, iCCP, IDAT and IEND is skipped unparsed.
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kIccp[] = {'i', 'C', 'C', 'P', '\0'};
  // Restores libpng's own handling for iCCP alone, after the blanket NEVER setting above.
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kIccp, 1);
  png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // the caller's limits apply
  png_read_info(s->png, s->info);
  png_get_IHDR(s->png, s->info, &h->width, &h->height, &h->bitDepth, &h->colorType, &h->interlace, nullptr, nullptr);
  // Needed so that png_read_image de-interlaces into full rows. png_read_update_info then
  // recomputes the row size that open checks.
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  return true;
}

// For a non-interlaced image: decodes rows straight into the caller's buffer, rowBytes apart.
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

// Moves the ViewReader into the state only on success, so the reader lives as long as the libpng
// object that reads through it.
Result<std::unique_ptr<PngSource>> PngSource::open(std::string_view data, const DecodeLimits& limits) {
  auto reader = std::make_unique<ViewReader>(data);
  auto source = open(*reader, limits);
  if (source) (*source)->s_->ownReader = std::move(reader);
  return source;
}

Result<std::unique_ptr<PngSource>> PngSource::open(ByteReader& in, const DecodeLimits& limits) {
  auto s = std::make_unique<State>();
  s->ctx.in = &in;
  png_byte signature[8];
  // Checking the signature before any libpng object exists rejects a short or foreign file
  // cheaply.
  if (!readExactly(&s->ctx, signature, sizeof signature)) {
    if (std::string_view(s->ctx.ioError) == "unexpected end of PNG data")
      return Error("not a PNG file (bad signature)");
    return Error(s->ctx.ioError);
  }
  if (png_sig_cmp(signature, 0, 8) != 0) return Error("not a PNG file (bad signature)");
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s->ctx, onError, onWarning);
  if (s->png == nullptr) return Error("cannot create PNG reader");
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return Error("cannot create PNG reader");

  Header h;
  if (!readHeaderGuarded(s.get(), &h)) return errorOf(s->ctx);
  // The declared size is checked before any pixel memory is reserved.
  if (Status st = checkDimensions(h.width, h.height, limits); !st.ok()) return st.error();
  PngFormat& f = s->format;
  f.width = h.width;
  f.height = h.height;
  f.colorType = h.colorType;
  f.bitDepth = h.bitDepth;
  s->interlaced = h.interlace != PNG_INTERLACE_NONE;
  // Rows are decoded straight into caller buffers sized by rowBytes, so libpng's own layout must
  // match it.
  if (f.rowBytes() != png_get_rowbytes(s->png, s->info)) return Error("unexpected PNG row layout");
  // An interlaced image needs the whole picture and any other image needs 64 rows. For example,
  // 1000 pixels of 8-bit RGB give 3000 bytes × 64 = 192000 bytes.
  auto grant = reserveDecodeMemory(limits, f.rowBytes() * (s->interlaced ? uint64_t{f.height} : 64));
  if (!grant) return grant.error();
  s->memory = std::move(*grant);
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLength = 0;
  // A profile above kMaxIccProfileBytes is left out without an error.
  if (png_get_iCCP(s->png, s->info, &iccName, &iccCompression, &icc, &iccLength) != 0 && icc != nullptr &&
      iccLength > 0 && iccLength <= kMaxIccProfileBytes) {
    f.iccName = iccName != nullptr ? iccName : "ICC profile";
    f.icc.assign(reinterpret_cast<const char*>(icc), iccLength);
  }
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(s->png, s->info, &palette, &count) == 0 || count <= 0) return Error("palette image without PLTE");
    // Example: a 2-bit image can index 4 entries, so a PLTE with 10 entries is cut to 4.
    count = std::min(count, 1 << h.bitDepth);  // no more entries than the depth can index
    for (int i = 0; i < count; i++) f.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  // For palette images tRNS gives alpha per entry; for greyscale or RGB it gives a single
  // transparent colour key.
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
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PngSource>(new PngSource(std::move(s)));
}

const PngFormat& PngSource::format() const { return s_->format; }

Result<uint32_t> PngSource::readRows(uint8_t* dst, uint32_t maxRows) {
  State& s = *s_;
  if (s.ctx.failed) return errorOf(s.ctx);
  // nextRow never exceeds height, so count is 0 once every row has been returned.
  uint32_t count = std::min(maxRows, s.format.height - s.nextRow);
  size_t rowBytes = s.format.rowBytes();
  if (!s.interlaced) {
    if (!readRowsGuarded(&s, dst, count)) return errorOf(s.ctx);
  } else {
    // The first call decodes the whole interlaced image; later calls only copy from it.
    if (s.whole.empty()) {
      if (Status st = s.whole.allocate(s.format.width, s.format.height, rowBytes); !st.ok()) return st.error();
      std::vector<png_bytep> rows(s.format.height);
      for (uint32_t y = 0; y < s.format.height; y++) rows[y] = s.whole.row(y);
      if (!readImageGuarded(&s, rows.data())) return errorOf(s.ctx);
    }
    std::memcpy(dst, s.whole.row(s.nextRow), count * rowBytes);
  }
  // Padding is cleared on both paths, since either buffer may hold stale bits.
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

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

namespace {

using EncoderState = PngEncoder::State;

// png_write_info at the end emits the signature and every chunk set here before any IDAT.
bool writeHeaderGuarded(EncoderState* e, const png_color* palette, const png_color_16* key) {
  if (setjmp(png_jmpbuf(e->png)) != 0) return false;
  const PngFormat& f = e->format;
  png_set_write_fn(e->png, &e->ctx, writeToSink, flushNothing);
  // A profile that libpng finds odd is still written as it came.
  png_set_benign_errors(e->png, 1);
  png_set_compression_level(e->png, 9);
  // Fewer, larger IDAT chunks: less framing than libpng's 8 KiB.
  png_set_compression_buffer_size(e->png, size_t{1} << 18);
  // The output is always non-interlaced, whatever the source was.
  png_set_IHDR(e->png, e->info, f.width, f.height, f.bitDepth, f.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!f.icc.empty()) {
    png_set_iCCP(e->png, e->info, f.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(f.icc.data()), static_cast<png_uint_32>(f.icc.size()));
  }
  if (palette != nullptr) png_set_PLTE(e->png, e->info, palette, static_cast<int>(f.palette.size()));
  // Palette alpha takes precedence; a colour key is written only when there is none.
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
  // With no info struct passed, nothing but IEND follows the image data.
  png_write_end(e->png, nullptr);
  return true;
}

}  // namespace

PngEncoder::PngEncoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
PngEncoder::~PngEncoder() = default;

// The palette and colour key are converted to libpng's types; the key is passed only when
// hasColorKey is set.
Result<std::unique_ptr<PngEncoder>> PngEncoder::create(const PngFormat& format, ByteSink& out) {
  auto e = std::make_unique<State>();
  e->format = format;
  e->ctx.out = &out;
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
  // Tested by subtraction so that rowsWritten + count cannot wrap.
  if (count > s_->format.height - s_->rowsWritten) return Error("more rows than the image has");
  if (!writeRowsGuarded(s_.get(), rows, count)) return errorOf(s_->ctx);
  s_->rowsWritten += count;
  return {};
}

Status PngEncoder::finish() {
  if (s_->ctx.failed) return errorOf(s_->ctx);
  // The end chunk is refused until all height rows have been written.
  if (s_->rowsWritten != s_->format.height) return Error("image rows missing");
  if (!finishGuarded(s_.get())) return errorOf(s_->ctx);
  return {};
}

}  // namespace parlix
