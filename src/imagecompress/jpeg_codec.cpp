#include "imagecompress/jpeg_codec.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace parlix {
namespace {

// ---- Errors -------------------------------------------------------------------
//
// Each libjpeg object has an ErrorState. A guarded function sets up a jump
// buffer with setjmp, points `target` at it and makes its libjpeg calls; a
// fatal error formats the message and jumps back there. Guarded functions
// hold only trivially destructible locals and the callbacks none at all, so
// the jump skips no destructor.

struct ErrorState {
  jpeg_error_mgr mgr;  // first member: libjpeg hands callbacks &mgr
  std::jmp_buf* target;
  char message[JMSG_LENGTH_MAX];
  bool failed;
};

ErrorState* errorState(j_common_ptr c) { return reinterpret_cast<ErrorState*>(c->err); }

[[noreturn]] void jumpOut(j_common_ptr c) {
  ErrorState* e = errorState(c);
  (*c->err->format_message)(c, e->message);
  e->failed = true;
  if (e->target == nullptr) std::abort();  // a libjpeg call outside a guarded function
  std::longjmp(*e->target, 1);
}

void onErrorExit(j_common_ptr c) { jumpOut(c); }

// Warnings that mean image data is missing or damaged. libjpeg would carry on
// and fill the gap with grey; the result could then replace an upload that a
// better reader might still show whole, so they end decoding instead.
bool losesData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

void onEmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  if (losesData(c->err->msg_code)) jumpOut(c);
  c->err->num_warnings++;
}

void onOutputMessage(j_common_ptr /*c*/) {}

void initErrorState(ErrorState& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = onErrorExit;
  e.mgr.emit_message = onEmitMessage;
  e.mgr.output_message = onOutputMessage;
  e.target = nullptr;
  e.message[0] = '\0';
  e.failed = false;
}

Error errorOf(const ErrorState& e) { return Error(e.failed ? e.message : "libjpeg failed"); }

// ---- Output into a std::string --------------------------------------------------
//
// libjpeg writes into a small bounce buffer that is appended to the string
// whenever it fills. The string's capacity is reserved up front from the
// caller's estimate; pages of it that are never written are never touched.

constexpr size_t kBounceBytes = size_t{64} << 10;

struct StringDest {
  jpeg_destination_mgr mgr;  // first member
  std::string* out;
  JOCTET bounce[kBounceBytes];
};

bool appendNoThrow(std::string& s, const JOCTET* data, size_t n) noexcept {
  try {
    s.append(reinterpret_cast<const char*>(data), n);
    return true;
  } catch (...) {
    return false;
  }
}

StringDest* stringDest(j_compress_ptr c) { return reinterpret_cast<StringDest*>(c->dest); }

void destInit(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
}

// Called when the whole bounce buffer is full.
boolean destFlush(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  if (!appendNoThrow(*d->out, d->bounce, kBounceBytes)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  if (!appendNoThrow(*d->out, d->bounce, kBounceBytes - d->mgr.free_in_buffer)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 2);
}

// Settings after jpeg_set_defaults that fix every promised property.
void applyOutputSettings(j_compress_ptr c, int quality) {
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  c->optimize_coding = FALSE;
  c->arith_code = FALSE;
  c->restart_interval = 0;
  c->restart_in_rows = 0;
  c->smoothing_factor = 0;
  c->scan_info = nullptr;
  c->num_scans = 0;
  c->dct_method = JDCT_ISLOW;
  jpeg_set_quality(c, quality, TRUE);
  for (int ci = 0; ci < c->num_components; ci++) {
    jpeg_component_info& comp = c->comp_info[ci];
    bool luma = ci == 0;
    comp.component_id = ci + 1;
    comp.h_samp_factor = luma && c->num_components == 3 ? 2 : 1;
    comp.v_samp_factor = comp.h_samp_factor;
    comp.quant_tbl_no = luma ? 0 : 1;
    comp.dc_tbl_no = luma ? 0 : 1;
    comp.ac_tbl_no = luma ? 0 : 1;
  }
}

constexpr JDIMENSION kRowsPerCall = 16;

// Converts CMYK to RGB. Adobe's applications store the inks inverted (0 is
// full ink) and mark such files with their APP14 segment.
void cmykToRgb(const uint8_t* in, uint8_t* out, size_t pixels, bool inverted) {
  for (size_t i = 0; i < pixels; i++, in += 4, out += 3) {
    unsigned k = inverted ? in[3] : 255U - in[3];
    for (int ch = 0; ch < 3; ch++) {
      unsigned v = inverted ? in[ch] : 255U - in[ch];
      out[ch] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

}  // namespace

// ---- Decoding -------------------------------------------------------------------

struct JpegSource::State {
  jpeg_decompress_struct cinfo{};
  ErrorState err{};
  bool created = false;
  bool started = false;
  bool finished = false;
  std::string_view data;
  int channels = 3;
  bool cmyk = false;
  std::vector<uint8_t> cmykRow;  // one CMYK row before conversion

  State() { initErrorState(err); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

namespace {

using SourceState = JpegSource::State;

bool openGuarded(SourceState* s) {
  std::jmp_buf env;
  s->err.target = &env;
  if (setjmp(env) != 0) {
    s->err.target = nullptr;
    return false;
  }
  s->cinfo.err = &s->err.mgr;
  s->created = true;  // destroying a struct that failed to initialise is safe
  jpeg_create_decompress(&s->cinfo);
  jpeg_mem_src(&s->cinfo, reinterpret_cast<const unsigned char*>(s->data.data()),
               static_cast<unsigned long>(s->data.size()));
  jpeg_read_header(&s->cinfo, TRUE);
  s->err.target = nullptr;
  return true;
}

// Reads up to maxRows rows; *got receives the count.
bool readRowsGuarded(SourceState* s, uint8_t* dst, JDIMENSION maxRows, JDIMENSION* got) {
  std::jmp_buf env;
  s->err.target = &env;
  if (setjmp(env) != 0) {
    s->err.target = nullptr;
    return false;
  }
  j_decompress_ptr c = &s->cinfo;
  if (!s->started) {
    jpeg_start_decompress(c);
    s->started = true;
    bool shapeOk = c->output_width == c->image_width && c->output_height == c->image_height &&
                   c->output_components == (s->cmyk ? 4 : s->channels);
    if (!shapeOk) ERREXIT(c, JERR_CONVERSION_NOTIMPL);
  }
  size_t rowBytes = size_t{c->output_width} * s->channels;
  JDIMENSION want = std::min(maxRows, c->output_height - c->output_scanline);
  JDIMENSION done = 0;
  while (done < want) {
    if (s->cmyk) {
      JSAMPROW row = s->cmykRow.data();
      if (jpeg_read_scanlines(c, &row, 1) != 1) ERREXIT(c, JERR_BAD_STATE);
      cmykToRgb(s->cmykRow.data(), dst + done * rowBytes, c->output_width, c->saw_Adobe_marker != 0);
      done++;
      continue;
    }
    JSAMPROW rows[kRowsPerCall];
    JDIMENSION n = std::min(want - done, kRowsPerCall);
    for (JDIMENSION i = 0; i < n; i++) rows[i] = dst + (done + i) * rowBytes;
    JDIMENSION read = jpeg_read_scanlines(c, rows, n);
    if (read == 0) ERREXIT(c, JERR_BAD_STATE);  // cannot happen with an in-memory source
    done += read;
  }
  if (c->output_scanline == c->output_height && !s->finished) {
    jpeg_finish_decompress(c);  // reads on to the end marker: a cut file fails here
    s->finished = true;
  }
  *got = done;
  s->err.target = nullptr;
  return true;
}

}  // namespace

JpegSource::JpegSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
JpegSource::~JpegSource() = default;

Result<std::unique_ptr<JpegSource>> JpegSource::open(std::string_view data, const DecodeLimits& limits) {
  auto state = std::make_unique<State>();
  state->data = data;
  if (!openGuarded(state.get())) return errorOf(state->err);
  jpeg_decompress_struct& c = state->cinfo;
  if (Status st = checkDimensions(c.image_width, c.image_height, limits); !st.ok()) return st.error();
  // Only these become greyscale or RGB; refusing the rest here also keeps odd
  // component counts from allocating anything.
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      if (c.num_components != 1) break;
      c.out_color_space = JCS_GRAYSCALE;
      state->channels = 1;
      return std::unique_ptr<JpegSource>(new JpegSource(std::move(state)));
    case JCS_YCbCr:
    case JCS_RGB:
      if (c.num_components != 3) break;
      c.out_color_space = JCS_RGB;
      return std::unique_ptr<JpegSource>(new JpegSource(std::move(state)));
    case JCS_CMYK:
    case JCS_YCCK:
      if (c.num_components != 4) break;
      c.out_color_space = JCS_CMYK;
      state->cmyk = true;
      state->cmykRow.resize(size_t{c.image_width} * 4);
      return std::unique_ptr<JpegSource>(new JpegSource(std::move(state)));
    default:
      break;
  }
  return Error(fmt::format("unsupported JPEG colour layout ({} components)", c.num_components));
}

uint32_t JpegSource::width() const { return s_->cinfo.image_width; }
uint32_t JpegSource::height() const { return s_->cinfo.image_height; }
int JpegSource::channels() const { return s_->channels; }

Result<uint32_t> JpegSource::readRows(uint8_t* dst, uint32_t maxRows) {
  if (s_->err.failed) return errorOf(s_->err);
  JDIMENSION got = 0;
  if (!readRowsGuarded(s_.get(), dst, maxRows, &got)) return errorOf(s_->err);
  return static_cast<uint32_t>(got);
}

Result<Image8> JpegSource::decodePixels() {
  Image8 image;
  image.channels = channels();
  if (Status st = image.pixels.allocate(width(), height(), rowBytes()); !st.ok()) return st.error();
  for (uint32_t y = 0; y < height();) {
    auto n = readRows(image.pixels.row(y), height() - y);
    if (!n) return n.error();
    y += *n;
  }
  return image;
}

// ---- Encoding -------------------------------------------------------------------

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorState err{};
  bool created = false;
  std::string out;
  StringDest dest{};

  State() { initErrorState(err); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

namespace {

using EncoderState = JpegEncoder::State;

bool createGuarded(EncoderState* e, uint32_t width, uint32_t height, int channels, int quality) {
  std::jmp_buf env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    e->err.target = nullptr;
    return false;
  }
  j_compress_ptr c = &e->cinfo;
  c->err = &e->err.mgr;
  e->created = true;
  jpeg_create_compress(c);
  c->dest = &e->dest.mgr;
  c->image_width = width;
  c->image_height = height;
  c->input_components = channels;
  c->in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  applyOutputSettings(c, quality);
  jpeg_start_compress(c, TRUE);
  e->err.target = nullptr;
  return true;
}

bool writeRowsGuarded(EncoderState* e, const uint8_t* rows, JDIMENSION count) {
  std::jmp_buf env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    e->err.target = nullptr;
    return false;
  }
  j_compress_ptr c = &e->cinfo;
  size_t rowBytes = size_t{c->image_width} * c->input_components;
  for (JDIMENSION done = 0; done < count;) {
    JSAMPROW ptrs[kRowsPerCall];
    JDIMENSION n = std::min(count - done, kRowsPerCall);
    for (JDIMENSION i = 0; i < n; i++) ptrs[i] = const_cast<JSAMPROW>(rows + (done + i) * rowBytes);
    done += jpeg_write_scanlines(c, ptrs, n);
  }
  e->err.target = nullptr;
  return true;
}

bool finishGuarded(EncoderState* e) {
  std::jmp_buf env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    e->err.target = nullptr;
    return false;
  }
  jpeg_finish_compress(&e->cinfo);
  e->err.target = nullptr;
  return true;
}

}  // namespace

JpegEncoder::JpegEncoder(std::unique_ptr<State> state) : s_(std::move(state)) {}
JpegEncoder::~JpegEncoder() = default;

Result<std::unique_ptr<JpegEncoder>> JpegEncoder::create(uint32_t width, uint32_t height, int channels, int quality,
                                                         size_t sizeHint) {
  if (channels != 1 && channels != 3) return Error("JPEG needs greyscale or RGB rows");
  if (width == 0 || height == 0) return Error("empty image");
  auto state = std::make_unique<State>();
  StringDest& d = state->dest;
  d.mgr.init_destination = destInit;
  d.mgr.empty_output_buffer = destFlush;
  d.mgr.term_destination = destTerm;
  d.out = &state->out;
  state->out.reserve(sizeHint);
  if (!createGuarded(state.get(), width, height, channels, std::clamp(quality, 1, 100))) return errorOf(state->err);
  return std::unique_ptr<JpegEncoder>(new JpegEncoder(std::move(state)));
}

Status JpegEncoder::writeRows(const uint8_t* rows, uint32_t count) {
  if (s_->err.failed) return errorOf(s_->err);
  jpeg_compress_struct& c = s_->cinfo;
  if (count > c.image_height - c.next_scanline) return Error("more rows than the image has");
  if (!writeRowsGuarded(s_.get(), rows, count)) return errorOf(s_->err);
  return {};
}

Result<std::string> JpegEncoder::finish() {
  if (s_->err.failed) return errorOf(s_->err);
  if (s_->cinfo.next_scanline != s_->cinfo.image_height) return Error("image rows missing");
  if (!finishGuarded(s_.get())) return errorOf(s_->err);
  return std::move(s_->out);
}

Result<std::string> encodeJpeg(const Image8& image, int quality) {
  const ImageBuffer& px = image.pixels;
  if (px.empty()) return Error("no pixels to encode");
  if (px.rowBytes() != size_t{px.width()} * image.channels) return Error("unexpected row layout");
  // About two bits per pixel at everyday qualities; the output grows if not.
  auto encoder =
      JpegEncoder::create(px.width(), px.height(), image.channels, quality, size_t{px.width()} * px.height() / 4);
  if (!encoder) return encoder.error();
  if (Status st = (*encoder)->writeRows(px.data(), px.height()); !st.ok()) return st.error();
  return (*encoder)->finish();
}

}  // namespace parlix
