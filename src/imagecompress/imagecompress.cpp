/*
 * Chooses a format by the lower-cased extension of a name, settles the JPEG quality and runs that
 * format's re-encoder. It also defines a private error category whose single code marks data after
 * an image, so that failure can be recognised even inside wrapped errors.
 */
#include "imagecompress/imagecompress.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace parlix {
namespace {

constexpr int kDefaultQuality = 80;

int settleQuality(int64_t quality) {
  // The range is checked on the int64_t before the cast, so 0, -5 or 150 all become 80 instead of
  // a truncated value.
  return quality >= 1 && quality <= 100 ? static_cast<int>(quality) : kDefaultQuality;
}

class ImageCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "image"; }
  // The category holds a single code, so the value is never looked at.
  [[nodiscard]] std::string message(int /*value*/) const override { return "data after the end of the image"; }
};

const std::error_category& imageCategory() {
  static const ImageCategory category;
  return category;
}

// Nonzero, because a std::error_code of 0 means no error.
constexpr int kDataAfterImage = 1;

}  // namespace

Error dataAfterImage() {
  return Error::withCode("data after the end of the image", std::error_code(kDataAfterImage, imageCategory()));
}

bool isDataAfterImage(const Error& error) { return error.is(std::error_code(kDataAfterImage, imageCategory())); }

std::string lowerExtension(std::string_view name) {
  // Scans from the end so the last dot counts: "a.tar.GZ" gives ".gz", while "dir.x/file" meets
  // the slash first and yields no extension.
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') {
      std::string ext(name.substr(i - 1));
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
      return ext;
    }
  }
  return {};
}

const ImageFormat* imageFormatOf(std::string_view name) { return imageFormatOfExtension(lowerExtension(name)); }

bool recompresses(std::string_view name, const FormatSwitches& switches) {
  const ImageFormat* format = imageFormatOf(name);
  return format != nullptr && enabled(*format, switches);
}

Result<Reencoded> recompressImage(ByteReader& in, ByteSink& out, std::string_view name, int64_t quality,
                                  const DecodeLimits& limits) {
  // The lower-cased extension is computed once and passed on, so the error texts name the
  // extension that was matched.
  const std::string ext = lowerExtension(name);
  const ImageFormat* format = imageFormatOfExtension(ext);
  if (format == nullptr) return Error("not a recompressible image");
  if (Status st = format->reencode(in, out, ext, settleQuality(quality), limits); !st.ok()) return st.error();
  return Reencoded{std::string(format->outputExtension), format->formatChanges};
}

}  // namespace parlix
