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
#include <cstring>
#include <vector>

namespace parlix {
namespace {

// ---- Errors ---------------------------------------------------------------
//
// Each libjpeg object gets an ErrorState. A codec function that calls into
// libjpeg sets up a jump buffer with setjmp, points `target` at it, and makes
// its libjpeg calls; a fatal error formats the message and jumps back there.
// Those functions hold only trivially destructible locals, and the callbacks
// below none at all, so the jump skips no destructor.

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
// and fill the gap with grey; the result would then replace an upload that a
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

Error errorOf(const ErrorState& e, const char* fallback) { return Error(e.failed ? e.message : fallback); }

// ---- Output into a std::string ---------------------------------------------

struct StringDest {
  jpeg_destination_mgr mgr;  // first member
  std::string* out;
  size_t initialSize;
};

bool resizeNoThrow(std::string& s, size_t n) noexcept {
  try {
    s.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

StringDest* stringDest(j_compress_ptr c) { return reinterpret_cast<StringDest*>(c->dest); }

void destInit(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  if (!resizeNoThrow(*d->out, d->initialSize)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
  d->mgr.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
  d->mgr.free_in_buffer = d->out->size();
}

// Called when the whole buffer is full.
boolean destGrow(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  size_t used = d->out->size();
  if (!resizeNoThrow(*d->out, used + used / 2 + 65536)) ERREXIT1(c, JERR_OUT_OF_MEMORY, 2);
  d->mgr.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data()) + used;
  d->mgr.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  StringDest* d = stringDest(c);
  d->out->resize(d->out->size() - d->mgr.free_in_buffer);  // shrinking never allocates
}

void initStringDest(StringDest& d, std::string* out, size_t initialSize) {
  d.mgr.init_destination = destInit;
  d.mgr.empty_output_buffer = destGrow;
  d.mgr.term_destination = destTerm;
  d.out = out;
  d.initialSize = std::max<size_t>(initialSize, 4096);
}

// ---- Output settings shared by both encoders -------------------------------

// Called after jpeg_set_defaults (or jpeg_copy_critical_parameters): fixes
// every property of the output that the header comment promises.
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

constexpr int kRowsPerCall = 16;

}  // namespace

// ---- Decoding ----------------------------------------------------------------

struct JpegSource::State {
  jpeg_decompress_struct cinfo{};
  ErrorState err{};
  bool created = false;
  std::string_view data;
  jvirt_barray_ptr* coefficients = nullptr;

  State() = default;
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

// Converts CMYK rows to RGB. Adobe's applications store the inks inverted
// (0 is full ink) and mark such files with their APP14 segment.
void cmykToRgb(const uint8_t* in, uint8_t* out, size_t pixels, bool inverted) {
  for (size_t i = 0; i < pixels; i++, in += 4, out += 3) {
    unsigned k = inverted ? in[3] : 255U - in[3];
    for (int ch = 0; ch < 3; ch++) {
      unsigned v = inverted ? in[ch] : 255U - in[ch];
      out[ch] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

bool decodeRowsGuarded(SourceState* s, ImageBuffer* out, uint8_t* cmykRows, int expectComponents) {
  std::jmp_buf env;
  s->err.target = &env;
  if (setjmp(env) != 0) {
    s->err.target = nullptr;
    return false;
  }
  j_decompress_ptr c = &s->cinfo;
  jpeg_start_decompress(c);
  if (c->output_width != out->width() || c->output_height != out->height() ||
      c->output_components != expectComponents) {
    ERREXIT(c, JERR_CONVERSION_NOTIMPL);
  }
  size_t cmykStride = size_t{c->output_width} * 4;
  while (c->output_scanline < c->output_height) {
    JSAMPROW rows[kRowsPerCall];
    JDIMENSION first = c->output_scanline;
    JDIMENSION want = std::min<JDIMENSION>(kRowsPerCall, c->output_height - first);
    for (JDIMENSION i = 0; i < want; i++) rows[i] = cmykRows != nullptr ? cmykRows + i * cmykStride : out->row(first + i);
    JDIMENSION got = jpeg_read_scanlines(c, rows, want);
    if (got == 0) ERREXIT(c, JERR_BAD_STATE);  // cannot happen with an in-memory source
    if (cmykRows != nullptr) {
      for (JDIMENSION i = 0; i < got; i++) {
        cmykToRgb(cmykRows + i * cmykStride, out->row(first + i), c->output_width, s->cinfo.saw_Adobe_marker != 0);
      }
    }
  }
  jpeg_finish_decompress(c);
  s->err.target = nullptr;
  return true;
}

bool readCoefficientsGuarded(SourceState* s) {
  std::jmp_buf env;
  s->err.target = &env;
  if (setjmp(env) != 0) {
    s->err.target = nullptr;
    return false;
  }
  s->coefficients = jpeg_read_coefficients(&s->cinfo);
  for (int ci = 0; ci < s->cinfo.num_components; ci++) {
    // A component that no scan ever carried has no table and no data.
    if (s->cinfo.comp_info[ci].quant_table == nullptr) ERREXIT1(&s->cinfo, JERR_NO_QUANT_TABLE, ci);
  }
  s->err.target = nullptr;
  return true;
}

}  // namespace

JpegSource::JpegSource(std::unique_ptr<State> state) : s_(std::move(state)) {}
JpegSource::~JpegSource() = default;

Result<std::unique_ptr<JpegSource>> JpegSource::open(std::string_view data, const DecodeLimits& limits) {
  auto state = std::make_unique<State>();
  initErrorState(state->err);
  state->data = data;
  if (!openGuarded(state.get())) return errorOf(state->err, "cannot read JPEG header");
  const jpeg_decompress_struct& c = state->cinfo;
  if (auto st = checkDimensions(c.image_width, c.image_height, limits)) return *st;
  // Only these can become greyscale or RGB pixels; rejecting the rest here
  // also keeps odd component counts from allocating coefficient buffers.
  bool known = (c.num_components == 1 && c.jpeg_color_space == JCS_GRAYSCALE) ||
               (c.num_components == 3 && (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB)) ||
               (c.num_components == 4 && (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK));
  if (!known) return Error(fmt::format("unsupported JPEG colour layout ({} components)", c.num_components));
  return std::unique_ptr<JpegSource>(new JpegSource(std::move(state)));
}

uint32_t JpegSource::width() const { return s_->cinfo.image_width; }
uint32_t JpegSource::height() const { return s_->cinfo.image_height; }

bool JpegSource::requantisable() const {
  const jpeg_decompress_struct& c = s_->cinfo;
  if (c.data_precision != 8) return false;
  if (c.num_components == 1) return c.jpeg_color_space == JCS_GRAYSCALE;
  if (c.num_components != 3 || c.jpeg_color_space != JCS_YCbCr) return false;
  const jpeg_component_info* comp = c.comp_info;
  return comp[0].h_samp_factor == 2 && comp[0].v_samp_factor == 2 && comp[1].h_samp_factor == 1 &&
         comp[1].v_samp_factor == 1 && comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1;
}

Result<Image8> JpegSource::decodePixels() {
  jpeg_decompress_struct& c = s_->cinfo;
  bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  int components = 3;
  if (c.jpeg_color_space == JCS_GRAYSCALE) {
    c.out_color_space = JCS_GRAYSCALE;
    components = 1;
  } else if (cmyk) {
    c.out_color_space = JCS_CMYK;
    components = 4;
  } else {
    c.out_color_space = JCS_RGB;
  }
  c.scale_num = 1;
  c.scale_denom = 1;

  Image8 image;
  image.channels = components == 1 ? 1 : 3;
  if (auto st = image.pixels.allocate(c.image_width, c.image_height, size_t{c.image_width} * image.channels)) {
    return *st;
  }
  std::vector<uint8_t> cmykRows;
  if (cmyk) cmykRows.resize(size_t{c.image_width} * 4 * kRowsPerCall);
  if (!decodeRowsGuarded(s_.get(), &image.pixels, cmyk ? cmykRows.data() : nullptr, components)) {
    return errorOf(s_->err, "cannot decode JPEG");
  }
  return image;
}

Status JpegSource::readCoefficients() {
  if (!requantisable()) return Error("JPEG layout cannot be requantised");
  if (!readCoefficientsGuarded(s_.get())) return errorOf(s_->err, "cannot decode JPEG");
  return {};
}

// ---- Encoding ----------------------------------------------------------------

namespace {

struct EncoderState {
  jpeg_compress_struct cinfo{};
  ErrorState err{};
  StringDest dest{};
  bool created = false;

  EncoderState() { initErrorState(err); }
  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;
  ~EncoderState() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

void createCompress(EncoderState* e, std::string* out, size_t initialSize) {
  e->cinfo.err = &e->err.mgr;
  e->created = true;
  jpeg_create_compress(&e->cinfo);
  initStringDest(e->dest, out, initialSize);
  e->cinfo.dest = &e->dest.mgr;
}

bool encodePixelsGuarded(EncoderState* e, const Image8* image, int quality, std::string* out) {
  std::jmp_buf env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    e->err.target = nullptr;
    return false;
  }
  const ImageBuffer& px = image->pixels;
  // About two bits per pixel at everyday qualities; the buffer grows if not.
  createCompress(e, out, size_t{px.width()} * px.height() / 4);
  j_compress_ptr c = &e->cinfo;
  c->image_width = px.width();
  c->image_height = px.height();
  c->input_components = image->channels;
  c->in_color_space = image->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  applyOutputSettings(c, quality);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    JSAMPROW rows[kRowsPerCall];
    JDIMENSION first = c->next_scanline;
    JDIMENSION n = std::min<JDIMENSION>(kRowsPerCall, c->image_height - first);
    for (JDIMENSION i = 0; i < n; i++) rows[i] = const_cast<JSAMPROW>(px.row(first + i));
    jpeg_write_scanlines(c, rows, n);
  }
  jpeg_finish_compress(c);
  e->err.target = nullptr;
  return true;
}

// Moves one component's coefficients from the old quantisation table to the
// new one: value = coefficient * old step, new coefficient = value / new step
// rounded to nearest, clamped to what baseline Huffman coding can carry (the
// range that 8-bit samples give at step 1).
void requantiseComponent(j_decompress_ptr src, jvirt_barray_ptr array, const jpeg_component_info& comp,
                         const UINT16* oldSteps, const UINT16* newSteps) {
  // Division by a constant through a 32.32 reciprocal: exact here because
  // |value| + step/2 stays below 2^32 / 255.
  uint64_t reciprocal[DCTSIZE2];
  uint32_t oldStep[DCTSIZE2];
  uint32_t half[DCTSIZE2];
  bool same = true;
  for (int k = 0; k < DCTSIZE2; k++) {
    reciprocal[k] = ((uint64_t{1} << 32) + newSteps[k] - 1) / newSteps[k];
    oldStep[k] = oldSteps[k];
    half[k] = newSteps[k] / 2;
    same = same && oldSteps[k] == newSteps[k];
  }
  for (JDIMENSION row = 0; row < comp.height_in_blocks; row++) {
    JBLOCKARRAY rows =
        (*src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(src), array, row, 1, TRUE);
    JBLOCKROW blocks = rows[0];
    for (JDIMENSION b = 0; b < comp.width_in_blocks; b++) {
      JCOEF* coef = blocks[b];
      for (int k = 0; k < DCTSIZE2; k++) {
        int32_t v = coef[k];
        if (v == 0) continue;
        int32_t result = v;
        if (!same) {
          uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v) * oldStep[k] + half[k];
          auto q = static_cast<int32_t>((mag * reciprocal[k]) >> 32);
          result = v < 0 ? -q : q;
        }
        int32_t lo = k == 0 ? -1024 : -1023;
        coef[k] = static_cast<JCOEF>(std::clamp(result, lo, 1023));
      }
    }
  }
}

bool encodeRequantisedGuarded(SourceState* s, EncoderState* e, int quality, std::string* out) {
  std::jmp_buf env;
  s->err.target = &env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    s->err.target = nullptr;
    e->err.target = nullptr;
    return false;
  }
  // Requantising to a coarser table shrinks the data; start near the input.
  createCompress(e, out, s->data.size());
  j_compress_ptr c = &e->cinfo;
  jpeg_copy_critical_parameters(&s->cinfo, c);
  applyOutputSettings(c, quality);
  for (int ci = 0; ci < c->num_components; ci++) {
    const JQUANT_TBL* newTable = c->quant_tbl_ptrs[c->comp_info[ci].quant_tbl_no];
    requantiseComponent(&s->cinfo, s->coefficients[ci], s->cinfo.comp_info[ci],
                        s->cinfo.comp_info[ci].quant_table->quantval, newTable->quantval);
  }
  jpeg_write_coefficients(c, s->coefficients);
  jpeg_finish_compress(c);
  s->err.target = nullptr;
  e->err.target = nullptr;
  return true;
}

}  // namespace

Result<std::string> encodeJpeg(const Image8& image, int quality) {
  if (image.channels != 1 && image.channels != 3) return Error("JPEG needs greyscale or RGB pixels");
  if (image.pixels.empty()) return Error("no pixels to encode");
  EncoderState e;
  std::string out;
  if (!encodePixelsGuarded(&e, &image, quality, &out)) return errorOf(e.err, "cannot encode JPEG");
  return out;
}

Result<std::string> encodeJpegRequantised(JpegSource& source, int quality) {
  SourceState* s = source.s_.get();
  if (s->coefficients == nullptr) return Error("no coefficients were read");
  EncoderState e;
  std::string out;
  if (!encodeRequantisedGuarded(s, &e, quality, &out)) {
    return errorOf(e.err.failed ? e.err : s->err, "cannot encode JPEG");
  }
  return out;
}

}  // namespace parlix
