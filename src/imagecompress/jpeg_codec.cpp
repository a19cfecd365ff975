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

#include "imagecompress/view_reader.h"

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

// Ends the libjpeg call with a message of our own (a failed read or write).
[[noreturn]] void jumpOutWith(j_common_ptr c, const char* message) {
  ErrorState* e = errorState(c);
  std::snprintf(e->message, sizeof e->message, "%s", message);
  e->failed = true;
  if (e->target == nullptr) std::abort();
  std::longjmp(*e->target, 1);
}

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

// ---- Input from a ByteReader ----------------------------------------------------
//
// libjpeg pulls the file through a buffer that is refilled from the reader.
// The end of the data inserts an end marker after the warning that a file
// ends early, which ends decoding (losesData). A failed read ends it with the
// reader's message.

constexpr size_t kInputBytes = size_t{64} << 10;

struct ReaderSource {
  jpeg_source_mgr mgr;  // first member
  ByteReader* reader;
  void* owner;  // the decoder's state, for the marker readers
  JOCTET buffer[kInputBytes];
  char readError[JMSG_LENGTH_MAX];
};

ReaderSource* readerSource(j_decompress_ptr c) { return reinterpret_cast<ReaderSource*>(c->src); }

// The byte count read, or -1 after a failure (its message in readError).
long pullInput(ReaderSource* s) noexcept {
  try {
    Result<size_t> n = s->reader->read(std::span<char>(reinterpret_cast<char*>(s->buffer), kInputBytes));
    if (n) return static_cast<long>(std::min(*n, kInputBytes));
    std::snprintf(s->readError, sizeof s->readError, "%s", n.error().message().c_str());
  } catch (...) {
    std::snprintf(s->readError, sizeof s->readError, "%s", "reading the image failed");
  }
  return -1;
}

void sourceInit(j_decompress_ptr /*c*/) {}

boolean sourceFill(j_decompress_ptr c) {
  ReaderSource* s = readerSource(c);
  long n = pullInput(s);
  if (n < 0) jumpOutWith(reinterpret_cast<j_common_ptr>(c), s->readError);
  if (n == 0) {
    WARNMS(c, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->mgr.next_input_byte = s->buffer;
  s->mgr.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void sourceSkip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* m = c->src;
  auto left = static_cast<size_t>(count);
  while (left > m->bytes_in_buffer) {
    left -= m->bytes_in_buffer;
    m->bytes_in_buffer = 0;
    (*m->fill_input_buffer)(c);
  }
  m->next_input_byte += left;
  m->bytes_in_buffer -= left;
}

void sourceTerm(j_decompress_ptr /*c*/) {}

// ---- Output into a ByteSink -------------------------------------------------------
//
// libjpeg writes into a small bounce buffer that is handed to the sink
// whenever it fills, and at the end.

constexpr size_t kBounceBytes = size_t{64} << 10;

struct SinkDest {
  jpeg_destination_mgr mgr;  // first member
  ByteSink* out;
  JOCTET bounce[kBounceBytes];
  char writeError[JMSG_LENGTH_MAX];
};

bool writeNoThrow(SinkDest* d, const JOCTET* data, size_t n) noexcept {
  try {
    Status st = d->out->write(std::string_view(reinterpret_cast<const char*>(data), n));
    if (st.ok()) return true;
    std::snprintf(d->writeError, sizeof d->writeError, "%s", st.error().message().c_str());
  } catch (...) {
    std::snprintf(d->writeError, sizeof d->writeError, "%s", "out of memory for the encoded image");
  }
  return false;
}

SinkDest* sinkDest(j_compress_ptr c) { return reinterpret_cast<SinkDest*>(c->dest); }

void destInit(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
}

// Called when the whole bounce buffer is full.
boolean destFlush(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  if (!writeNoThrow(d, d->bounce, kBounceBytes)) jumpOutWith(reinterpret_cast<j_common_ptr>(c), d->writeError);
  d->mgr.next_output_byte = d->bounce;
  d->mgr.free_in_buffer = kBounceBytes;
  return TRUE;
}

void destTerm(j_compress_ptr c) {
  SinkDest* d = sinkDest(c);
  if (!writeNoThrow(d, d->bounce, kBounceBytes - d->mgr.free_in_buffer)) {
    jumpOutWith(reinterpret_cast<j_common_ptr>(c), d->writeError);
  }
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
  ReaderSource src{};
  bool created = false;
  bool started = false;
  bool finished = false;
  std::unique_ptr<ViewReader> ownReader;  // when opened on bytes in memory
  int channels = 3;
  bool cmyk = false;
  std::vector<uint8_t> cmykRow;  // one CMYK row before conversion
  DecodeBudget::Grant memory;
  // Metadata met before the first scan.
  bool sawExif = false;
  uint16_t orientation = 1;
  IccChunks icc;
  uint8_t segment[65535];  // the APP1 or APP2 segment being read

  State() { initErrorState(err); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

namespace {

using SourceState = JpegSource::State;

SourceState* sourceState(j_decompress_ptr c) { return static_cast<SourceState*>(readerSource(c)->owner); }

unsigned nextByte(j_decompress_ptr c) {
  jpeg_source_mgr* m = c->src;
  if (m->bytes_in_buffer == 0) (*m->fill_input_buffer)(c);
  m->bytes_in_buffer--;
  return *m->next_input_byte++;
}

// Reads the segment at the input into the state's buffer and returns its
// payload length.
size_t readSegment(j_decompress_ptr c, SourceState* s) {
  unsigned length = nextByte(c) << 8U;
  length |= nextByte(c);
  if (length < 2) ERREXIT(c, JERR_BAD_LENGTH);
  size_t n = length - 2;
  for (size_t i = 0; i < n; i++) s->segment[i] = static_cast<uint8_t>(nextByte(c));
  return n;
}

void addIccNoThrow(SourceState* s, std::string_view payload) noexcept {
  try {
    s->icc.add(payload);
  } catch (...) {
    s->icc = IccChunks{};  // out of memory: the profile is dropped
  }
}

// APP1: the first "Exif" segment gives the orientation; the rest (XMP and
// further EXIF) is dropped unread.
boolean onApp1(j_decompress_ptr c) {
  SourceState* s = sourceState(c);
  size_t n = readSegment(c, s);
  std::string_view payload(reinterpret_cast<const char*>(s->segment), n);
  if (!s->sawExif && payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
    s->sawExif = true;
    s->orientation = exifOrientation(payload);
  }
  return TRUE;
}

// APP2: the chunks of an ICC profile.
boolean onApp2(j_decompress_ptr c) {
  SourceState* s = sourceState(c);
  size_t n = readSegment(c, s);
  addIccNoThrow(s, std::string_view(reinterpret_cast<const char*>(s->segment), n));
  return TRUE;
}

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
  s->src.owner = s;
  s->src.mgr.init_source = sourceInit;
  s->src.mgr.fill_input_buffer = sourceFill;
  s->src.mgr.skip_input_data = sourceSkip;
  s->src.mgr.resync_to_restart = jpeg_resync_to_restart;
  s->src.mgr.term_source = sourceTerm;
  s->src.mgr.next_input_byte = nullptr;
  s->src.mgr.bytes_in_buffer = 0;
  s->cinfo.src = &s->src.mgr;
  jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 1, onApp1);
  jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 2, onApp2);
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
    if (read == 0) ERREXIT(c, JERR_BAD_STATE);  // cannot happen with a source that never suspends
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
  auto reader = std::make_unique<ViewReader>(data);
  auto source = open(*reader, limits);
  if (source) (*source)->s_->ownReader = std::move(reader);
  return source;
}

Result<std::unique_ptr<JpegSource>> JpegSource::open(ByteReader& in, const DecodeLimits& limits) {
  auto state = std::make_unique<State>();
  state->src.reader = &in;
  if (!openGuarded(state.get())) return errorOf(state->err);
  jpeg_decompress_struct& c = state->cinfo;
  if (Status st = checkDimensions(c.image_width, c.image_height, limits); !st.ok()) return st.error();
  // A file of several scans is decoded through whole-image coefficient
  // buffers (two bytes a sample); a single scan needs a few rows at a time.
  uint64_t samples = uint64_t{c.image_width} * c.num_components;
  uint64_t memory = jpeg_has_multiple_scans(&c) != 0 ? samples * c.image_height * 2 : samples * 64;
  auto grant = reserveDecodeMemory(limits, memory);
  if (!grant) return grant.error();
  state->memory = std::move(*grant);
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

PhotoMetadata JpegSource::metadata() const { return PhotoMetadata{s_->orientation, s_->icc.join()}; }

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
  bool planes = false;  // takes raw Y, Cb, Cr planes instead of rows
  SinkDest dest{};
  std::string app1;                    // the orientation segment, "" for none
  std::vector<std::string> iccChunks;  // the profile's APP2 segments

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
  c->in_color_space = e->planes ? JCS_YCbCr : channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  applyOutputSettings(c, quality);
  c->raw_data_in = e->planes ? TRUE : FALSE;
  jpeg_start_compress(c, TRUE);
  if (!e->app1.empty()) {
    jpeg_write_marker(c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(e->app1.data()),
                      static_cast<unsigned>(e->app1.size()));
  }
  for (const std::string& chunk : e->iccChunks) {
    jpeg_write_marker(c, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(chunk.data()),
                      static_cast<unsigned>(chunk.size()));
  }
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

// Rows of one plane for one band of the picture, as libjpeg's raw-data input
// wants them: every row at least `padded` samples wide (whole DCT blocks),
// and rows past the picture's bottom present too. Rows that are wide enough
// in the plane itself are pointed at; the others are copied into `spare`
// with their last sample repeated. Bottom rows repeat the last row.
class PlaneBand {
 public:
  PlaneBand(const uint8_t* plane, size_t stride, uint32_t width, uint32_t height, size_t padded, JDIMENSION rows)
      : plane_(plane),
        stride_(stride),
        width_(width),
        height_(height),
        padded_(padded),
        rows_(rows),
        copy_(padded > width),
        spare_(copy_ ? padded * rows : 0),
        ptrs_(rows) {}

  JSAMPARRAY fill(uint32_t first) {
    for (JDIMENSION i = 0; i < rows_; i++) {
      uint32_t y = std::min<uint32_t>(first + i, height_ - 1);
      const uint8_t* src = plane_ + size_t{y} * stride_;
      if (!copy_) {
        ptrs_[i] = const_cast<JSAMPROW>(src);
        continue;
      }
      uint8_t* dst = spare_.data() + size_t{i} * padded_;
      std::copy(src, src + width_, dst);
      std::fill(dst + width_, dst + padded_, src[width_ - 1]);
      ptrs_[i] = dst;
    }
    return ptrs_.data();
  }

 private:
  const uint8_t* plane_;
  size_t stride_;
  uint32_t width_;
  uint32_t height_;
  size_t padded_;
  JDIMENSION rows_;
  bool copy_;
  std::vector<uint8_t> spare_;
  std::vector<JSAMPROW> ptrs_;
};

bool writePlanesGuarded(EncoderState* e, const YCbCrPlanes& p, std::vector<PlaneBand>& bands) {
  std::jmp_buf env;
  e->err.target = &env;
  if (setjmp(env) != 0) {
    e->err.target = nullptr;
    return false;
  }
  j_compress_ptr c = &e->cinfo;
  const JDIMENSION bandRows = static_cast<JDIMENSION>(c->max_v_samp_factor) * DCTSIZE;
  for (uint32_t y = 0; y < p.height; y += bandRows) {
    JSAMPARRAY planes[3];
    for (int ci = 0; ci < 3; ci++) {
      const jpeg_component_info& comp = c->comp_info[ci];
      planes[ci] = bands[ci].fill(y / static_cast<uint32_t>(c->max_v_samp_factor / comp.v_samp_factor));
    }
    jpeg_write_raw_data(c, planes, bandRows);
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
                                                         ByteSink& out, const PhotoMetadata& metadata) {
  return createEncoder(width, height, channels, quality, out, metadata, false);
}

Result<std::unique_ptr<JpegEncoder>> JpegEncoder::createForPlanes(uint32_t width, uint32_t height, int quality,
                                                                  ByteSink& out, const PhotoMetadata& metadata) {
  return createEncoder(width, height, 3, quality, out, metadata, true);
}

Result<std::unique_ptr<JpegEncoder>> JpegEncoder::createEncoder(uint32_t width, uint32_t height, int channels,
                                                                int quality, ByteSink& out,
                                                                const PhotoMetadata& metadata, bool planes) {
  if (channels != 1 && channels != 3) return Error("JPEG needs greyscale or RGB rows");
  if (width == 0 || height == 0) return Error("empty image");
  auto state = std::make_unique<State>();
  state->planes = planes;
  SinkDest& d = state->dest;
  d.mgr.init_destination = destInit;
  d.mgr.empty_output_buffer = destFlush;
  d.mgr.term_destination = destTerm;
  d.out = &out;
  if (metadata.orientation != 1) state->app1 = orientationApp1(metadata.orientation);
  if (metadata.icc.size() <= kMaxIccProfileBytes) state->iccChunks = iccApp2Chunks(metadata.icc);
  if (!createGuarded(state.get(), width, height, channels, std::clamp(quality, 1, 100))) return errorOf(state->err);
  return std::unique_ptr<JpegEncoder>(new JpegEncoder(std::move(state)));
}

Status JpegEncoder::writeRows(const uint8_t* rows, uint32_t count) {
  if (s_->err.failed) return errorOf(s_->err);
  if (s_->planes) return Error("this encoder takes planes, not rows");
  jpeg_compress_struct& c = s_->cinfo;
  if (count > c.image_height - c.next_scanline) return Error("more rows than the image has");
  if (!writeRowsGuarded(s_.get(), rows, count)) return errorOf(s_->err);
  return {};
}

Status JpegEncoder::writePlanes(const YCbCrPlanes& planes) {
  if (s_->err.failed) return errorOf(s_->err);
  jpeg_compress_struct& c = s_->cinfo;
  if (!s_->planes) return Error("this encoder takes rows, not planes");
  if (c.next_scanline != 0) return Error("planes after rows");
  if (planes.width != c.image_width || planes.height != c.image_height) return Error("planes of another size");
  const uint32_t widths[3] = {planes.width, planes.chromaWidth(), planes.chromaWidth()};
  const uint32_t heights[3] = {planes.height, planes.chromaHeight(), planes.chromaHeight()};
  std::vector<PlaneBand> bands;
  bands.reserve(3);
  for (int ci = 0; ci < 3; ci++) {
    const jpeg_component_info& comp = c.comp_info[ci];
    if (planes.plane[ci] == nullptr || planes.stride[ci] < widths[ci]) return Error("plane missing or too narrow");
    // Samples between the width and the stride hold no picture, so a row
    // that does not fill whole blocks is copied and padded.
    size_t padded = size_t{comp.width_in_blocks} * DCTSIZE;
    bands.emplace_back(planes.plane[ci], planes.stride[ci], widths[ci], heights[ci], padded,
                       static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE);
  }
  if (!writePlanesGuarded(s_.get(), planes, bands)) return errorOf(s_->err);
  return {};
}

Status JpegEncoder::finish() {
  if (s_->err.failed) return errorOf(s_->err);
  // Planes go in whole bands, so the count may pass the height.
  if (s_->cinfo.next_scanline < s_->cinfo.image_height) return Error("image rows missing");
  if (!finishGuarded(s_.get())) return errorOf(s_->err);
  return {};
}

Result<std::string> encodeJpeg(const Image8& image, int quality, const PhotoMetadata& metadata) {
  const ImageBuffer& px = image.pixels;
  if (px.empty()) return Error("no pixels to encode");
  if (px.rowBytes() != size_t{px.width()} * image.channels) return Error("unexpected row layout");
  std::string out;
  // About two bits per pixel at everyday qualities; the output grows if not.
  out.reserve(size_t{px.width()} * px.height() / 4);
  StringSink sink(out);
  auto encoder = JpegEncoder::create(px.width(), px.height(), image.channels, quality, sink, metadata);
  if (!encoder) return encoder.error();
  if (Status st = (*encoder)->writeRows(px.data(), px.height()); !st.ok()) return st.error();
  if (Status st = (*encoder)->finish(); !st.ok()) return st.error();
  return out;
}

}  // namespace parlix
