#include "imagecompress/jpeg_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imagecompress/imagecompress.h"
#include "imagecompress/jpeg_glue.h"
#include "imagecompress/view_reader.h"

namespace parlix {

struct JpegSource::State {
  jpeg_decompress_struct cinfo{};
  jpeg::ErrorState err{};
  jpeg::ReaderSource src{};
  bool created = false;
  bool started = false;
  bool finished = false;
  bool endChecked = false;                // nothing follows the end marker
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

  State() { jpeg::initErrorState(err); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

namespace {

using SourceState = JpegSource::State;

SourceState* sourceState(j_decompress_ptr c) { return static_cast<SourceState*>(jpeg::ownerOf(c)); }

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

// Creates the decompressor on the state's reader and reads the headers.
void openHeaders(SourceState* s, ByteReader& in) {
  s->cinfo.err = &s->err.mgr;
  s->created = true;  // destroying a struct that failed to initialise is safe
  jpeg_create_decompress(&s->cinfo);
  jpeg::attachSource(&s->cinfo, s->src, in, s);
  jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 1, onApp1);
  jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 2, onApp2);
  jpeg_read_header(&s->cinfo, TRUE);
}

// Decodes up to maxRows rows into dst and returns the count.
JDIMENSION decodeRows(SourceState* s, uint8_t* dst, JDIMENSION maxRows) {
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
    JSAMPROW rows[jpeg::kRowsPerCall];
    JDIMENSION n = std::min(want - done, jpeg::kRowsPerCall);
    for (JDIMENSION i = 0; i < n; i++) rows[i] = dst + (done + i) * rowBytes;
    JDIMENSION read = jpeg_read_scanlines(c, rows, n);
    if (read == 0) ERREXIT(c, JERR_BAD_STATE);  // cannot happen with a source that never suspends
    done += read;
  }
  if (c->output_scanline == c->output_height && !s->finished) {
    jpeg_finish_decompress(c);  // reads on to the end marker: a cut file fails here
    s->finished = true;
  }
  return done;
}

bool allZero(const uint8_t* data, size_t n) {
  return std::all_of(data, data + n, [](uint8_t b) { return b == 0; });
}

// After the end marker: what follows (a motion photo's video, a depth map, a
// maker's trailer) would be lost in a re-encoded file, so it is a failure of
// its own. Zero bytes carry nothing (some cameras pad files with them) and
// are read past.
Status checkNothingAfterEnd(SourceState* s) {
  const jpeg_source_mgr* m = s->cinfo.src;
  if (!allZero(m->next_input_byte, m->bytes_in_buffer)) return dataAfterImage();
  std::array<char, 4096> rest{};
  for (;;) {
    Result<size_t> n = s->src.reader->read(rest);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (!allZero(reinterpret_cast<const uint8_t*>(rest.data()), *n)) return dataAfterImage();
  }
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
  SourceState* s = state.get();
  if (!jpeg::guarded(s->err, [s, &in] { openHeaders(s, in); })) return jpeg::errorOf(s->err);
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
  SourceState* s = s_.get();
  if (s->err.failed) return jpeg::errorOf(s->err);
  JDIMENSION got = 0;
  if (!jpeg::guarded(s->err, [s, dst, maxRows, &got] { got = decodeRows(s, dst, maxRows); })) {
    return jpeg::errorOf(s->err);
  }
  if (s->finished && !s->endChecked) {
    s->endChecked = true;
    if (Status st = checkNothingAfterEnd(s); !st.ok()) return st.error();
  }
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

}  // namespace parlix
