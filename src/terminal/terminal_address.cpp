#include "terminal/terminal_address.h"

#include <fmt/format.h>

#include <algorithm>
#include <qrcodegen.hpp>

namespace parlix {
namespace {

int lineCount(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

std::string renderQRCode(std::string_view text, bool colors, QrStyle style) {
  using qrcodegen::QrCode;
  const QrCode qr =
      QrCode::encodeText(std::string(text).c_str(), style.smallest ? QrCode::Ecc::LOW : QrCode::Ecc::MEDIUM);
  const int size = qr.getSize();
  const int zone = style.quietZone;
  // getModule answers false (light) outside the symbol, which gives the
  // quiet zone; rows past the zone's end are left blank.
  auto light = [&](int x, int y) { return y < size + zone && !qr.getModule(x, y); };
  std::string out;
  for (int y = -zone; y < size + zone; y += 2) {
    if (colors) out += "\x1b[97;40m";
    for (int x = -zone; x < size + zone; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    if (colors) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

std::string addressBlock(const ServerInfo& info, bool colors, int rows) {
  const std::string heading = "Parlix is ready. Open this address on your phone, or scan the code:\n";
  const std::string address = fmt::format("  {}\n", info.url);
  std::string tail = fmt::format("Files are saved in: {}\n", info.saveDir);
  if (!info.portNotice.empty()) tail += info.portNotice + "\n";
  if (!info.saveDirProblem.empty()) tail += "Warning: files cannot be saved: " + info.saveDirProblem + "\n";
  tail += "Press Enter to show the code again, Ctrl+C to stop.\n";

  // The lines above the code may scroll away; the code and what follows it
  // must stay in view.
  const std::string full = renderQRCode(info.url, colors, kFullQr);
  if (rows <= 0 || lineCount(full) + lineCount(address) + lineCount(tail) <= rows) {
    return heading + "\n" + address + "\n" + full + address + tail;
  }
  return heading + address + renderQRCode(info.url, colors, kDenseQr) + tail;
}

}  // namespace parlix
