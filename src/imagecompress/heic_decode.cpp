/*
 * Decodes the primary image of a HEIF file with libheif into a HeicPicture. decodeHeic reads the
 * whole file into memory, checks its size against the limits, reserves decode memory and keeps
 * that grant in the picture's State. 8-bit pictures without alpha whose colour matrix matches
 * JPEG's come out as 4:2:0 YCbCr planes, and all others as interleaved RGB or RGBA. The planes and
 * rows point into the libheif image that State owns, so they stay valid only while the picture
 * lives.
 */
#include "imagecompress/heic_decode.h"

#include <fmt/format.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "imagecompress/hevc_decoder.h"

namespace parlix {
namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

Error heifError(const heif_error& e) {
  return Error(e.message != nullptr && e.message[0] != '\0' ? e.message : "libheif failed");
}

// libheif's plugins are registered once per process and never released.
void initLibheif() {
  // A function-local static is initialised once even when several threads decode at the same time,
  // so heif_init and the decoder registration run a single time.
  static const bool ready = [] {
    heif_init(nullptr);
    registerHevcDecoder();
    return true;
  }();
  (void)ready;
}

// An ISO base media file starts with a box of type "ftyp".
bool looksLikeHeif(std::string_view head) { return head.size() >= 12 && head.substr(4, 4) == "ftyp"; }

Result<std::string> readFile(ByteReader& in) {
  constexpr size_t kChunk = size_t{256} << 10;
  std::string data;
  // The hint only presizes the buffer; a hint beyond the file limit is ignored, so a false hint
  // cannot force a huge allocation.
  if (auto hint = in.sizeHint(); hint && *hint <= kMaxHeicFileBytes) data.reserve(static_cast<size_t>(*hint));
  for (;;) {
    size_t used = data.size();
    // Grows by a chunk, reads into its tail, then trims to what was read; the min keeps a reader
    // reporting too much from growing the string.
    data.resize(used + kChunk);
    auto n = in.read(std::span<char>(data.data() + used, kChunk));
    if (!n) return n.error();
    data.resize(used + std::min(*n, kChunk));
    if (*n == 0) return data;
    // Checked once, on the read that first brings the buffer to 12 bytes, so a non-HEIF stream
    // stops before the rest is read.
    if (data.size() >= 12 && used < 12 && !looksLikeHeif(data)) return Error("not a HEIF file");
    // The test comes after appending, so the buffer may reach the limit plus one chunk before the
    // read is refused.
    if (data.size() > kMaxHeicFileBytes) {
      return Error(fmt::format("HEIF file larger than {} bytes", kMaxHeicFileBytes));
    }
  }
}

struct NclxFree {
  void operator()(heif_color_profile_nclx* p) const { heif_nclx_color_profile_free(p); }
};

// Whether samples of this matrix mean in a JPEG file what they meant here
// (JPEG's YCbCr is BT.601's); range tells whether they span 0..255. With no
// colour description libheif itself takes BT.601, full range.
bool jpegMatrix(const heif_image* image, bool* fullRange) {
  heif_color_profile_nclx* raw = nullptr;
  *fullRange = true;
  // Without an nclx description, or when it cannot be read, the samples count as JPEG-compatible
  // and full range.
  if (heif_image_get_nclx_color_profile(image, &raw).code != heif_error_Ok || raw == nullptr) return true;
  std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
  *fullRange = nclx->full_range_flag != 0;
  switch (nclx->matrix_coefficients) {
    case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
    case heif_matrix_coefficients_ITU_R_BT_601_6:
    case heif_matrix_coefficients_unspecified:
      return true;
    default:
      return false;
  }
}

// Stretches limited-range samples (luma 16..235, chroma 16..240) to the full
// range a JPEG file's samples have.
void stretchToFullRange(uint8_t* plane, int stride, int width, int height, bool luma) {
  uint8_t table[256];
  for (int v = 0; v < 256; v++) {
    // Luma maps 16..235 onto 0..255 and chroma maps 16..240 around 128; e.g. luma 126 gives 110 *
    // 255 / 219 = 128.1, stored as 128, and values outside the limited range clamp to 0 or 255.
    double full = luma ? (v - 16) * 255.0 / 219.0 : (v - 128) * 255.0 / 224.0 + 128.0;
    table[v] = static_cast<uint8_t>(std::clamp(std::lround(full), 0L, 255L));
  }
  for (int y = 0; y < height; y++) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; x++) row[x] = table[row[x]];
  }
}

// Decodes to 8-bit 4:2:0 YCbCr planes. An empty image when the picture's
// samples would need a colour conversion to mean the same in a JPEG file:
// the caller then decodes to RGB.
Result<std::unique_ptr<heif_image, ImageFree>> decodePlanes(heif_image_handle* handle,
                                                            const heif_decoding_options* options, YCbCrPlanes* out) {
  heif_image* rawImage = nullptr;
  heif_error e = heif_decode_image(handle, &rawImage, heif_colorspace_YCbCr, heif_chroma_420, options);
  std::unique_ptr<heif_image, ImageFree> image(rawImage);
  if (e.code != heif_error_Ok) return heifError(e);
  if (!image) return Error("libheif gave no image");
  bool fullRange = true;
  // An empty pointer, not an error, tells the caller to decode again to RGB; the YCbCr image is
  // freed on return.
  if (!jpegMatrix(image.get(), &fullRange)) return std::unique_ptr<heif_image, ImageFree>();
  const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  int width = heif_image_get_width(image.get(), heif_channel_Y);
  int height = heif_image_get_height(image.get(), heif_channel_Y);
  if (width <= 0 || height <= 0) return Error("libheif gave an unexpected picture layout");
  for (int ci = 0; ci < 3; ci++) {
    int w = heif_image_get_width(image.get(), channels[ci]);
    int h = heif_image_get_height(image.get(), channels[ci]);
    // Chroma planes must be half size rounded up; e.g. a width of 4033 needs 2017 chroma samples
    // per row.
    int wantW = ci == 0 ? width : (width + 1) / 2;
    int wantH = ci == 0 ? height : (height + 1) / 2;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), channels[ci], &stride);
    if (plane == nullptr || w != wantW || h != wantH || stride < w ||
        heif_image_get_bits_per_pixel_range(image.get(), channels[ci]) != 8) {
      return Error("libheif gave an unexpected picture layout");
    }
    // The stretch rewrites libheif's planes in place, which is why the planes are fetched writable
    // here.
    if (!fullRange) stretchToFullRange(plane, stride, w, h, ci == 0);
    out->plane[ci] = plane;
    out->stride[ci] = static_cast<size_t>(stride);
  }
  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  return image;
}

}  // namespace

// image owns the pixels that plane or planes point into; memory holds the budget share until the
// picture is destroyed.
struct HeicPicture::State {
  std::unique_ptr<heif_image, ImageFree> image;
  const uint8_t* plane = nullptr;
  int stride = 0;
  bool alpha = false;
  bool hasPlanes = false;
  YCbCrPlanes planes;
  DecodeBudget::Grant memory;
};

HeicPicture::~HeicPicture() = default;

const YCbCrPlanes* HeicPicture::planes() const { return s_->hasPlanes ? &s_->planes : nullptr; }

void HeicPicture::copyRows(uint32_t first, uint32_t count, uint8_t* dst) const {
  // Destination rows are packed at width_ * 3 bytes each, while source rows advance by the
  // decoder's stride; rows in [first, first + count) must lie within the picture.
  for (uint32_t y = first; y < first + count; y++, dst += size_t{width_} * 3) {
    const uint8_t* src = s_->plane + static_cast<size_t>(y) * static_cast<size_t>(s_->stride);
    if (!s_->alpha) {
      std::copy(src, src + size_t{width_} * 3, dst);
      continue;
    }
    for (uint32_t x = 0; x < width_; x++, src += 4) {
      unsigned a = src[3];
      // Alpha is premultiplied, laying the pixel over black with rounding to nearest; e.g. a
      // channel of 200 with alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; c++) dst[x * 3 + c] = static_cast<uint8_t>((src[c] * a + 127) / 255);
    }
  }
}

const uint8_t* HeicPicture::packedRows() const {
  if (s_->hasPlanes) return nullptr;
  // Only opaque RGB rows with no padding form one contiguous block a caller can read directly;
  // otherwise nullptr sends it to copyRows, and planar pictures have no rows here at all.
  bool packed = !s_->alpha && static_cast<size_t>(s_->stride) == size_t{width_} * 3;
  return packed ? s_->plane : nullptr;
}

Result<std::unique_ptr<HeicPicture>> decodeHeic(ByteReader& in, const DecodeLimits& limits) {
  initLibheif();
  auto file = readFile(in);
  if (!file) return file.error();
  if (!looksLikeHeif(*file)) return Error("not a HEIF file");

  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return Error("cannot create HEIF reader");
  // libheif's own bound on each side, from the pixel limit; the exact limit
  // is checked below once the size is known.
  auto side = static_cast<int>(std::min<double>(std::ceil(std::sqrt(static_cast<double>(limits.maxPixels))), 1 << 30));
  heif_context_set_maximum_image_size_limit(ctx.get(), std::max(side, 1));
  // Reading without copy makes the context point into file's buffer; file is declared before ctx,
  // so it is destroyed after it.
  if (heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), file->data(), file->size(), nullptr);
      e.code != heif_error_Ok) {
    return heifError(e);
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_error e = heif_context_get_primary_image_handle(ctx.get(), &rawHandle); e.code != heif_error_Ok) {
    return heifError(e);
  }
  std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
  int width = heif_image_handle_get_width(handle.get());
  int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) return Error("invalid HEIF image size");
  if (Status st = checkDimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits); !st.ok()) {
    return st.error();
  }
  bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  // The decoder's planes (up to 16 bits a sample, three of them), the
  // interleaved output and the file held meanwhile.
  uint64_t pixels = uint64_t(width) * uint64_t(height);
  // E.g. 4000 x 3000 without alpha reserves 12,000,000 * 9 = 108,000,000 bytes plus the file's
  // size; a refusal here means nothing is decoded.
  auto grant = reserveDecodeMemory(limits, pixels * (6 + (alpha ? 4 : 3)) + file->size());
  if (!grant) return grant.error();

  auto picture = std::unique_ptr<HeicPicture>(new HeicPicture());
  picture->s_ = std::make_unique<HeicPicture::State>();
  // Moved into State so the share is held as long as the picture, and is given back by the Grant
  // if an error return below drops the picture.
  picture->s_->memory = std::move(*grant);
  heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle.get());
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
    // A profile that is empty, larger than kMaxIccProfileBytes or unreadable is dropped, and the
    // picture is decoded without one.
    if (size > 0 && size <= kMaxIccProfileBytes) {
      std::string icc(size, '\0');
      if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok) {
        picture->metadata_.icc = std::move(icc);
      }
    }
  }

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return Error("cannot create HEIF decoding options");
  options->ignore_transformations = 0;  // rotation and mirroring applied: the picture comes out upright
  options->convert_hdr_to_8bit = 1;
  // 8-bit pictures without alpha, nearly every photo, go to the JPEG encoder
  // as the planes the HEVC decoder made.
  if (!alpha && heif_image_handle_get_luma_bits_per_pixel(handle.get()) == 8 &&
      heif_image_handle_get_chroma_bits_per_pixel(handle.get()) == 8) {
    auto planes = decodePlanes(handle.get(), options.get(), &picture->s_->planes);
    if (!planes) return planes.error();
    // An empty result means the colour matrix is not JPEG's; the code falls through and decodes
    // the same handle again to RGB.
    if (*planes) {
      picture->s_->image = std::move(*planes);
      picture->s_->hasPlanes = true;
      picture->width_ = picture->s_->planes.width;
      picture->height_ = picture->s_->planes.height;
      return picture;
    }
  }
  heif_image* rawImage = nullptr;
  heif_error e = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  // Taken into ownership before the error check, so any image returned is released on every path.
  picture->s_->image.reset(rawImage);
  if (e.code != heif_error_Ok) return heifError(e);
  if (!picture->s_->image) return Error("libheif gave no image");
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(rawImage, heif_channel_interleaved, &stride);
  int outWidth = heif_image_get_width(rawImage, heif_channel_interleaved);
  int outHeight = heif_image_get_height(rawImage, heif_channel_interleaved);
  // The stride check ensures copyRows and packedRows never read past a row of outWidth pixels of 3
  // or 4 bytes.
  if (plane == nullptr || outWidth <= 0 || outHeight <= 0 ||
      heif_image_get_bits_per_pixel_range(rawImage, heif_channel_interleaved) != 8 ||
      stride < outWidth * (alpha ? 4 : 3)) {
    return Error("libheif gave an unexpected picture layout");
  }
  picture->s_->plane = plane;
  picture->s_->stride = stride;
  picture->s_->alpha = alpha;
  picture->width_ = static_cast<uint32_t>(outWidth);
  picture->height_ = static_cast<uint32_t>(outHeight);
  return picture;
}

}  // namespace parlix
