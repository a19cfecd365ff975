// Feeds arbitrary bytes to the recompression under each eligible extension.
// The first byte picks the extension (low two bits) and the quality (the
// rest, spanning values below 1 and above 100); the remaining bytes are the
// file. Decoding is bounded to 4 megapixels so that a few bytes declaring a
// huge picture do not trip the fuzzer's memory limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imagecompress/imagecompress.h"
#include "platform/log.h"
#include "support/whole_image.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  parlix::setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"fuzz.jpg", "FUZZ.JPEG", "fuzz.png", "fuzz.webp"};
  std::string_view name = kNames[data[0] & 3];
  int quality = (data[0] >> 2) * 3 - 40;  // -40 .. 149
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

  parlix::DecodeLimits limits;
  limits.maxPixels = uint64_t{1} << 22;
  auto result = parlix::test::compressImage(file, name, quality, limits);
  if (!result.ok()) return 0;

  // What holds for every successful call.
  const parlix::test::CompressResult& r = *result;
  bool sizesAgree = r.originalSize == static_cast<int64_t>(file.size()) &&
                    r.newSize == static_cast<int64_t>(r.data.size()) && (r.didCompress || r.data == file);
  bool extensionAgrees = r.didCompress ? (r.extension == (name == "fuzz.png" ? ".png" : ".jpg"))
                                       : r.extension == parlix::lowerExtension(name);
  if (!sizesAgree || !extensionAgrees) std::abort();
  return 0;
}
