#include "imagecompress/webp_decode.h"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <optional>
#include <string>

#include "imagecompress/view_reader.h"

namespace parlix {
namespace {

const char* statusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP data ends early";
  }
  return "unknown WebP error";
}

// Packs RGBA rows into RGB rows in place (each row moves towards the start).
void dropAlpha(ImageBuffer& px) {
  size_t width = px.width();
  uint8_t* base = px.data();
  size_t src = 0;
  size_t dst = 0;
  for (uint32_t y = 0; y < px.height(); y++) {
    for (size_t x = 0; x < width; x++, src += 4, dst += 3) {
      base[dst] = base[src];
      base[dst + 1] = base[src + 1];
      base[dst + 2] = base[src + 2];
    }
  }
  px.shrinkRows(width * 3);
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8U) | (uint32_t{p[2]} << 16U) | (uint32_t{p[3]} << 24U);
}

// Follows the chunks of a RIFF WebP file as its bytes go by and keeps the
// payloads of ICCP (the profile) and EXIF (its first 64 KiB: IFD0 with the
// orientation comes first).
class RiffChunks {
 public:
  static constexpr size_t kExifKeep = size_t{64} << 10;

  void feed(const uint8_t* p, size_t n) {
    while (n > 0 && !done()) {
      if (left_ > 0) {
        auto take = static_cast<size_t>(std::min<uint64_t>(n, left_));
        if (capture_ != nullptr) {
          size_t room = captureCap_ - std::min(captureCap_, capture_->size());
          capture_->append(reinterpret_cast<const char*>(p), std::min(room, take));
        }
        advance(p, n, take);
        left_ -= take;
        continue;
      }
      size_t need = started_ ? 8 : 12;
      size_t take = std::min(n, need - fill_);
      std::copy(p, p + take, header_ + fill_);
      fill_ += take;
      advance(p, n, take);
      if (fill_ < need) return;
      fill_ = 0;
      if (!started_) {
        if (std::string_view(reinterpret_cast<char*>(header_), 4) != "RIFF" ||
            std::string_view(reinterpret_cast<char*>(header_) + 8, 4) != "WEBP") {
          broken_ = true;
          return;
        }
        end_ = 8 + uint64_t{le32(header_ + 4)};
        started_ = true;
        continue;
      }
      std::string_view fourcc(reinterpret_cast<char*>(header_), 4);
      uint32_t size = le32(header_ + 4);
      left_ = uint64_t{size} + (size & 1U);
      capture_ = nullptr;
      if (fourcc == "ICCP" && icc.empty() && size <= kMaxIccProfileBytes) {
        capture_ = &icc;
        captureCap_ = size;
      } else if (fourcc == "EXIF" && exif.empty()) {
        capture_ = &exif;
        captureCap_ = std::min<size_t>(size, kExifKeep);
      }
    }
  }
  // Past the end the RIFF header declares, or not a RIFF file.
  [[nodiscard]] bool done() const { return broken_ || (started_ && pos_ >= end_); }

  std::string icc;
  std::string exif;

 private:
  void advance(const uint8_t*& p, size_t& n, size_t by) {
    p += by;
    n -= by;
    pos_ += by;
  }

  uint8_t header_[12] = {};
  size_t fill_ = 0;
  bool started_ = false;
  bool broken_ = false;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;
  uint64_t left_ = 0;
  std::string* capture_ = nullptr;
  size_t captureCap_ = 0;
};

constexpr size_t kReadBytes = size_t{256} << 10;
// The features (size, alpha, animation) are in the first chunks; a file that
// does not show them within this many bytes is not taken for a WebP.
constexpr size_t kMaxHeadBytes = size_t{64} << 10;
constexpr uint64_t kMaxBareBytes = uint64_t{64} << 20;

// Appends what in has, up to limit bytes in all, to file.
Status readUpTo(ByteReader& in, std::string& file, uint64_t limit) {
  while (file.size() < limit) {
    size_t used = file.size();
    size_t room = static_cast<size_t>(std::min<uint64_t>(kReadBytes, limit - used));
    file.resize(used + room);
    auto n = in.read(std::span<char>(file.data() + used, room));
    if (!n) return n.error();
    file.resize(used + std::min(*n, room));
    if (*n == 0) break;
  }
  return {};
}

}  // namespace

Result<Image8> decodeWebp(ByteReader& in, const DecodeLimits& limits, PhotoMetadata* metadata) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return Error("libwebp version mismatch");
  // The head first: enough to know the picture's size before anything else
  // is read or allocated.
  std::string file;
  VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
  for (size_t want = 64; status == VP8_STATUS_NOT_ENOUGH_DATA && want <= kMaxHeadBytes; want *= 4) {
    size_t had = file.size();
    if (Status st = readUpTo(in, file, want); !st.ok()) return st.error();
    status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &config.input);
    if (file.size() == had) break;  // the data has ended
  }
  if (status != VP8_STATUS_OK) return Error(statusText(status));
  if (config.input.has_animation != 0) return Error("animated WebP is not supported");
  if (Status st = checkDimensions(config.input.width, config.input.height, limits); !st.ok()) return st.error();

  bool alpha = config.input.has_alpha != 0;
  int bytesPerPixel = alpha ? 4 : 3;
  auto width = static_cast<uint32_t>(config.input.width);
  auto height = static_cast<uint32_t>(config.input.height);
  // The file ends where its RIFF header says (a bare bitstream, which
  // libwebp also reads, at most kMaxBareBytes in); it is held whole while
  // decoding, so it counts with the picture.
  const bool riff = file.size() >= 12 && file.compare(0, 4, "RIFF") == 0;
  uint64_t fileEnd = riff ? 8 + uint64_t{le32(reinterpret_cast<const uint8_t*>(file.data()) + 4)} : kMaxBareBytes;
  // The header's length is the sender's word: where the reader knows how
  // much is left, no more than that is counted or set aside (a few bytes
  // claiming 2 GiB must not get 2 GiB); otherwise the buffer grows as the
  // bytes really arrive.
  const std::optional<uint64_t> left = in.sizeHint();
  if (left) fileEnd = std::min(fileEnd, file.size() + *left);
  auto grant = reserveDecodeMemory(limits, uint64_t{width} * height * bytesPerPixel + fileEnd);
  if (!grant) return grant.error();
  if (riff && left) file.reserve(static_cast<size_t>(fileEnd));
  if (Status st = readUpTo(in, file, fileEnd); !st.ok()) return st.error();

  Image8 image;
  image.channels = 3;
  if (Status st = image.pixels.allocate(width, height, size_t{width} * bytesPerPixel); !st.ok()) return st.error();
  config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.pixels.rowBytes());
  config.output.u.RGBA.size = image.pixels.rowBytes() * height;
  config.options.use_threads = 1;
  status = WebPDecode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return Error(statusText(status));
  if (alpha) dropAlpha(image.pixels);
  if (metadata != nullptr) {
    RiffChunks chunks;
    chunks.feed(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    metadata->orientation = chunks.exif.empty() ? 1 : exifOrientation(chunks.exif);
    metadata->icc = std::move(chunks.icc);
  }
  return image;
}

Result<Image8> decodeWebp(std::string_view data, const DecodeLimits& limits) {
  ViewReader reader(data);
  return decodeWebp(reader, limits);
}

}  // namespace parlix
