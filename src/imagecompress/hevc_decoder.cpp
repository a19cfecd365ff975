/*
 * Plugs an HEVC decoder built on libde265 into libheif, with a pool of decoding threads for each
 * decoder. libheif drives it through the function table kPlugin. newDecoder creates a libde265
 * context and starts its workers. pushData feeds in the length-prefixed NAL units. decodeImage
 * flushes the input, decodes until the first picture appears and copies its planes and colour
 * description into a heif_image. freeDecoder releases the context. registerHevcDecoder hands
 * kPlugin to libheif at most once per process.
 */
#include "imagecompress/hevc_decoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace parlix {
namespace {

constexpr int kPriority = 200;  // above libheif's own decoders (100)

heif_error ok() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error decodeFailed(const char* message) {
  return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

// Owns one libde265 context for the life of a libheif decoder handle; the destructor frees it, so
// an early return from newDecoder leaks nothing.
struct Decoder {
  de265_decoder_context* ctx = nullptr;
  ~Decoder() {
    if (ctx != nullptr) de265_free_decoder(ctx);
  }
};

int workerThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0 when the count is unknown; the clamp turns that into 1 and
  // caps big machines at 8, so 16 cores give 8 workers.
  return static_cast<int>(std::clamp(cores, 1U, 8U));
}

const char* pluginName() { return "libde265 with worker threads"; }

int supportsFormat(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

heif_error newDecoder(void** out) {
  // The unique_ptr frees the context if creation fails below; release then passes ownership to
  // libheif, which hands it back through freeDecoder.
  auto d = std::make_unique<Decoder>();
  d->ctx = de265_new_decoder();
  if (d->ctx == nullptr) return decodeFailed("cannot create HEVC decoder");
  // Without workers libde265 decodes on the calling thread alone.
  de265_start_worker_threads(d->ctx, workerThreads());
  *out = d.release();
  return ok();
}

void freeDecoder(void* decoder) { delete static_cast<Decoder*>(decoder); }

// Strict decoding has no counterpart here, so the flag is ignored.
void setStrict(void* /*decoder*/, int /*flag*/) {}

// libheif hands over NAL units each preceded by its size (4 bytes, big
// endian): first the parameter sets, then the picture's slices.
heif_error pushData(void* decoder, const void* data, size_t size) {
  auto* d = static_cast<Decoder*>(decoder);
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* end = p + size;
  // Each round reads one 4-byte length and then its unit: bytes 00 00 00 05 followed by five bytes
  // push one 5-byte NAL. The loop ends when fewer than 4 bytes are left, and 1 to 3 stray bytes
  // then fail below.
  while (end - p >= 4) {
    uint32_t n = (uint32_t{p[0]} << 24U) | (uint32_t{p[1]} << 16U) | (uint32_t{p[2]} << 8U) | uint32_t{p[3]};
    p += 4;
    // The length is checked against what remains before anything is pushed, so a length running
    // past the buffer is refused instead of being read.
    if (n > static_cast<size_t>(end - p)) return decodeFailed("HEVC data cut short");
    if (de265_push_NAL(d->ctx, p, static_cast<int>(n), 0, nullptr) != DE265_OK) {
      return decodeFailed("HEVC decoder refused its data");
    }
    p += n;
  }
  if (p != end) return decodeFailed("HEVC data cut short");
  return ok();
}

// The colour description of the bitstream, as libheif's own decoder gives it.
void attachColour(const de265_image* img, heif_image* out) {
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  // When the profile cannot be allocated, the picture is still returned, only without a colour
  // description.
  if (nclx == nullptr) return;
  heif_nclx_color_profile_set_color_primaries(nclx, static_cast<uint16_t>(de265_get_image_colour_primaries(img)));
  heif_nclx_color_profile_set_transfer_characteristics(
      nclx, static_cast<uint16_t>(de265_get_image_transfer_characteristics(img)));
  heif_nclx_color_profile_set_matrix_coefficients(nclx,
                                                  static_cast<uint16_t>(de265_get_image_matrix_coefficients(img)));
  nclx->full_range_flag = de265_get_image_full_range_flag(img) != 0 ? 1 : 0;
  heif_image_set_nclx_color_profile(out, nclx);
  heif_nclx_color_profile_free(nclx);
}

heif_error copyPicture(const de265_image* img, heif_image** outImage) {
  de265_chroma chroma = de265_get_chroma_format(img);
  heif_chroma heifChroma = heif_chroma_monochrome;
  switch (chroma) {
    case de265_chroma_mono:
      heifChroma = heif_chroma_monochrome;
      break;
    case de265_chroma_420:
      heifChroma = heif_chroma_420;
      break;
    case de265_chroma_422:
      heifChroma = heif_chroma_422;
      break;
    case de265_chroma_444:
      heifChroma = heif_chroma_444;
      break;
    default:
      return decodeFailed("unknown HEVC chroma format");
  }
  int planes = chroma == de265_chroma_mono ? 1 : 3;
  const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  heif_image* out = nullptr;
  // The image takes the luma plane's size, while each chroma plane is added at its own subsampled
  // size: 2000x1500 for a 4000x3000 picture in 4:2:0.
  heif_error e = heif_image_create(de265_get_image_width(img, 0), de265_get_image_height(img, 0),
                                   planes == 1 ? heif_colorspace_monochrome : heif_colorspace_YCbCr, heifChroma, &out);
  if (e.code != heif_error_Ok) return e;
  // Releases the half-built image on every error return below; ownership leaves it only on
  // success.
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(out, heif_image_release);
  for (int c = 0; c < planes; c++) {
    int w = de265_get_image_width(img, c);
    int h = de265_get_image_height(img, c);
    int bits = de265_get_bits_per_pixel(img, c);
    if (w <= 0 || h <= 0 || bits <= 0 || bits > 16) return decodeFailed("unexpected HEVC picture layout");
    e = heif_image_add_plane(out, channels[c], w, h, bits);
    if (e.code != heif_error_Ok) return e;
    int srcStride = 0;
    int dstStride = 0;
    const uint8_t* src = de265_get_image_plane(img, c, &srcStride);
    uint8_t* dst = heif_image_get_plane(out, channels[c], &dstStride);
    // Samples above 8 bits take two bytes, so a 10-bit plane 4000 wide copies 8000 bytes a row.
    // Rows are copied one by one because the two strides may pad differently.
    size_t rowBytes = static_cast<size_t>(w) * (bits > 8 ? 2 : 1);
    if (src == nullptr || dst == nullptr || static_cast<size_t>(srcStride) < rowBytes ||
        static_cast<size_t>(dstStride) < rowBytes) {
      return decodeFailed("unexpected HEVC picture layout");
    }
    for (int y = 0; y < h; y++) {
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride, rowBytes);
    }
  }
  attachColour(img, out);
  *outImage = image.release();
  return ok();
}

heif_error decodeImage(void* decoder, heif_image** outImage) {
  auto* d = static_cast<Decoder*>(decoder);
  *outImage = nullptr;
  // Flushing marks the end of input, so the decoder finishes the data already pushed instead of
  // waiting for more.
  if (de265_flush_data(d->ctx) != DE265_OK) return decodeFailed("HEVC decoder refused its data");
  int more = 1;
  while (more != 0) {
    more = 0;
    de265_error err = de265_decode(d->ctx, &more);
    // An error stops decoding only when the decoder reports no more work; waiting for input is not
    // treated as an error here.
    if (err != DE265_OK && err != DE265_ERROR_WAITING_FOR_INPUT_DATA && more == 0) {
      return decodeFailed(de265_get_error_text(err));
    }
    if (const de265_image* img = de265_get_next_picture(d->ctx)) {
      // A file's item holds one picture: the first one out is it.
      heif_error e = copyPicture(img, outImage);
      de265_release_next_picture(d->ctx);
      return e;
    }
    // With all data flushed, waiting for input means no picture will come.
    if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
  }
  return decodeFailed("HEVC data held no picture");
}

// Built once by an immediately invoked lambda. init_plugin and deinit_plugin stay null, so libheif
// has nothing to call on load or unload.
const heif_decoder_plugin kPlugin = [] {
  heif_decoder_plugin p{};
  p.plugin_api_version = 3;
  p.get_plugin_name = pluginName;
  p.init_plugin = nullptr;
  p.deinit_plugin = nullptr;
  p.does_support_format = supportsFormat;
  p.new_decoder = newDecoder;
  p.free_decoder = freeDecoder;
  p.push_data = pushData;
  p.decode_image = decodeImage;
  p.set_strict_decoding = setStrict;
  p.id_name = "parlix-libde265";
  return p;
}();

}  // namespace

bool registerHevcDecoder() {
  // A function-local static is initialised once even with concurrent callers, so libheif receives
  // the plugin once and each later call returns that first result.
  static const bool registered = heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
  return registered;
}

}  // namespace parlix
