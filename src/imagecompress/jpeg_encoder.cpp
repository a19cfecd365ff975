/*
 * Writes baseline JPEG files through libjpeg, either from interleaved greyscale or RGB rows or
 * from ready-made Y, Cb and Cr planes. createEncoder checks its arguments, prepares the
 * orientation and ICC segments, and runs startFile inside jpeg::guarded. It returns an encoder
 * only if that succeeds. A row encoder then takes writeRows calls until it holds the image's
 * height in rows; a plane encoder takes one writePlanes call. Both end with finish. Each libjpeg
 * call runs under jpeg::guarded; once err.failed is set, every later call returns that same stored
 * error without touching libjpeg again.
 */
#include "imagecompress/jpeg_encoder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "imagecompress/jpeg_glue.h"

namespace parlix {

struct JpegEncoder::State {
  jpeg_compress_struct cinfo{};
  jpeg::ErrorState err{};
  // Set before jpeg_create_compress, so the destructor also destroys a compressor whose creation
  // failed partway.
  bool created = false;
  bool planes = false;  // takes raw Y, Cb, Cr planes instead of rows
  jpeg::SinkDest dest{};
  std::string app1;                    // the orientation segment, "" for none
  std::vector<std::string> iccChunks;  // the profile's APP2 segments

  State() { jpeg::initErrorState(err); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

namespace {

using EncoderState = JpegEncoder::State;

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
  // Passing TRUE forces baseline, which caps quantisation entries at 255 so the file stays 8-bit
  // baseline even at low qualities.
  jpeg_set_quality(c, quality, TRUE);
  for (int ci = 0; ci < c->num_components; ci++) {
    jpeg_component_info& comp = c->comp_info[ci];
    bool luma = ci == 0;
    comp.component_id = ci + 1;
    // With three components, Y gets factors 2x2 and both chroma components 1x1, which gives 4:2:0;
    // a single greyscale component gets 1x1.
    comp.h_samp_factor = luma && c->num_components == 3 ? 2 : 1;
    comp.v_samp_factor = comp.h_samp_factor;
    comp.quant_tbl_no = luma ? 0 : 1;
    comp.dc_tbl_no = luma ? 0 : 1;
    comp.ac_tbl_no = luma ? 0 : 1;
  }
}

// Creates the compressor, starts the file and writes its metadata segments.
void startFile(EncoderState* e, uint32_t width, uint32_t height, int channels, int quality) {
  j_compress_ptr c = &e->cinfo;
  c->err = &e->err.mgr;
  e->created = true;
  jpeg_create_compress(c);
  c->dest = &e->dest.mgr;
  c->image_width = width;
  c->image_height = height;
  c->input_components = channels;
  // A plane encoder passes samples that are already YCbCr, so libjpeg does no colour conversion.
  c->in_color_space = e->planes ? JCS_YCbCr : channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  applyOutputSettings(c, quality);
  // Set after jpeg_set_defaults, which would otherwise reset it.
  c->raw_data_in = e->planes ? TRUE : FALSE;
  // The APP segments must follow jpeg_start_compress and precede the first scanline; that start
  // writes SOI, so they land right after it.
  jpeg_start_compress(c, TRUE);
  // app1 is empty when the orientation is 1, so no APP1 is written then.
  if (!e->app1.empty()) {
    jpeg_write_marker(c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(e->app1.data()),
                      static_cast<unsigned>(e->app1.size()));
  }
  for (const std::string& chunk : e->iccChunks) {
    jpeg_write_marker(c, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(chunk.data()),
                      static_cast<unsigned>(chunk.size()));
  }
}

void encodeRows(EncoderState* e, const uint8_t* rows, JDIMENSION count) {
  j_compress_ptr c = &e->cinfo;
  size_t rowBytes = size_t{c->image_width} * c->input_components;
  // The loop advances by the count jpeg_write_scanlines reports, not by n, in case it takes fewer
  // rows than offered.
  for (JDIMENSION done = 0; done < count;) {
    JSAMPROW ptrs[jpeg::kRowsPerCall];
    JDIMENSION n = std::min(count - done, jpeg::kRowsPerCall);
    // libjpeg's row type is non-const, but it only reads these rows.
    for (JDIMENSION i = 0; i < n; i++) ptrs[i] = const_cast<JSAMPROW>(rows + (done + i) * rowBytes);
    done += jpeg_write_scanlines(c, ptrs, n);
  }
}

// Rows of one plane for one band of the picture, as libjpeg's raw-data input
// wants them: every row at least `padded` samples wide (whole DCT blocks),
// and rows past the picture's bottom present too. Rows that are wide enough
// in the plane itself are pointed at; the others are copied into `spare`
// with their last sample repeated. Bottom rows repeat the last row.
class PlaneBand {
 public:
  // Example: a chroma plane 100 samples wide has 13 blocks, so padded is 104 and its rows are
  // copied; a plane 104 wide is pointed at directly.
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
      // Clamping to the last row fills bands that run past the bottom. Example: height 10, first
      // 8, 16 rows gives y = 8, 9, then 9 for the remaining 14.
      uint32_t y = std::min<uint32_t>(first + i, height_ - 1);
      const uint8_t* src = plane_ + size_t{y} * stride_;
      if (!copy_) {
        ptrs_[i] = const_cast<JSAMPROW>(src);
        continue;
      }
      uint8_t* dst = spare_.data() + size_t{i} * padded_;
      std::copy(src, src + width_, dst);
      // Repeats the last real sample so the padding adds no hard edge inside the final block.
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

void encodePlanes(EncoderState* e, const YCbCrPlanes& p, std::vector<PlaneBand>& bands) {
  j_compress_ptr c = &e->cinfo;
  // One band is one iMCU row. For 4:2:0, max_v_samp_factor is 2, so bandRows is 16 luma rows and 8
  // chroma rows.
  const JDIMENSION bandRows = static_cast<JDIMENSION>(c->max_v_samp_factor) * DCTSIZE;
  for (uint32_t y = 0; y < p.height; y += bandRows) {
    JSAMPARRAY planes[3];
    for (int ci = 0; ci < 3; ci++) {
      const jpeg_component_info& comp = c->comp_info[ci];
      // Maps the luma row to this component's row. For chroma, 2 / 1 = 2, so y = 32 starts at
      // chroma row 16; for luma the divisor is 1.
      planes[ci] = bands[ci].fill(y / static_cast<uint32_t>(c->max_v_samp_factor / comp.v_samp_factor));
    }
    jpeg_write_raw_data(c, planes, bandRows);
  }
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
  EncoderState* e = state.get();
  e->planes = planes;
  jpeg::initSinkDest(e->dest, out);
  // Orientation 1 is the default, so it needs no segment.
  if (metadata.orientation != 1) e->app1 = orientationApp1(metadata.orientation);
  // A profile larger than kMaxIccProfileBytes is dropped, and the file is written without one.
  if (metadata.icc.size() <= kMaxIccProfileBytes) e->iccChunks = iccApp2Chunks(metadata.icc);
  const int q = std::clamp(quality, 1, 100);
  // If jpeg::guarded returns false, libjpeg failed; the message stored in err becomes the returned
  // error.
  if (!jpeg::guarded(e->err, [=] { startFile(e, width, height, channels, q); })) return jpeg::errorOf(e->err);
  return std::unique_ptr<JpegEncoder>(new JpegEncoder(std::move(state)));
}

Status JpegEncoder::writeRows(const uint8_t* rows, uint32_t count) {
  EncoderState* e = s_.get();
  // A failure is sticky: the libjpeg state may be mid-call, so it is not used again.
  if (e->err.failed) return jpeg::errorOf(e->err);
  if (e->planes) return Error("this encoder takes planes, not rows");
  jpeg_compress_struct& c = e->cinfo;
  // In row mode next_scanline never passes image_height, so this unsigned subtraction cannot wrap.
  if (count > c.image_height - c.next_scanline) return Error("more rows than the image has");
  if (!jpeg::guarded(e->err, [=] { encodeRows(e, rows, count); })) return jpeg::errorOf(e->err);
  return {};
}

Status JpegEncoder::writePlanes(const YCbCrPlanes& planes) {
  EncoderState* e = s_.get();
  if (e->err.failed) return jpeg::errorOf(e->err);
  jpeg_compress_struct& c = e->cinfo;
  if (!e->planes) return Error("this encoder takes rows, not planes");
  // A nonzero next_scanline means planes were already written; a plane encoder takes the whole
  // picture in one call.
  if (c.next_scanline != 0) return Error("planes after rows");
  if (planes.width != c.image_width || planes.height != c.image_height) return Error("planes of another size");
  const uint32_t widths[3] = {planes.width, planes.chromaWidth(), planes.chromaWidth()};
  const uint32_t heights[3] = {planes.height, planes.chromaHeight(), planes.chromaHeight()};
  std::vector<PlaneBand> bands;
  bands.reserve(3);
  for (int ci = 0; ci < 3; ci++) {
    const jpeg_component_info& comp = c.comp_info[ci];
    // The stride must be at least the width, because unpadded rows are read in place.
    if (planes.plane[ci] == nullptr || planes.stride[ci] < widths[ci]) return Error("plane missing or too narrow");
    // Samples between the width and the stride hold no picture, so a row
    // that does not fill whole blocks is copied and padded.
    size_t padded = size_t{comp.width_in_blocks} * DCTSIZE;
    bands.emplace_back(planes.plane[ci], planes.stride[ci], widths[ci], heights[ci], padded,
                       static_cast<JDIMENSION>(comp.v_samp_factor) * DCTSIZE);
  }
  // bands and planes are captured by reference; they outlive the call because both live in this
  // frame.
  if (!jpeg::guarded(e->err, [e, &planes, &bands] { encodePlanes(e, planes, bands); })) return jpeg::errorOf(e->err);
  return {};
}

Status JpegEncoder::finish() {
  EncoderState* e = s_.get();
  if (e->err.failed) return jpeg::errorOf(e->err);
  // Planes go in whole bands, so the count may pass the height.
  if (e->cinfo.next_scanline < e->cinfo.image_height) return Error("image rows missing");
  // Flushes the last data and EOI into the sink; a failed write surfaces here as a false return.
  if (!jpeg::guarded(e->err, [e] { jpeg_finish_compress(&e->cinfo); })) return jpeg::errorOf(e->err);
  return {};
}

}  // namespace parlix
