#pragma once
// What the terminal mode shows for the upload address: a heading, the
// address, its QR code in Unicode half blocks, the save folder and the offer
// to show the code again, fitted to the rows the terminal has.

#include <string>
#include <string_view>

#include "core/app.h"

namespace parlix {

// How a QR code is drawn: the width of the light border around it, and
// whether the code takes the smallest version that holds the text (error
// correction L, raised where that version allows) or the sturdier one at M.
struct QrStyle {
  int quietZone = 4;
  bool smallest = false;
};
inline constexpr QrStyle kFullQr{4, false};
// Fewer rows: a two-module border and the smallest version.
inline constexpr QrStyle kDenseQr{2, true};

// The QR code of text in Unicode half blocks (▀ ▄ █ and space), two module
// rows per line. Light modules are drawn, dark ones left blank; with colors,
// the lines force white on black so the code reads right on any terminal.
std::string renderQRCode(std::string_view text, bool colors, QrStyle style = kFullQr);

// The block shown for a running server (info.url not empty), ending in a
// line feed. rows is how many lines of the terminal the block may take
// (0 when not known): when the full-size code and the lines below it do not
// fit, the dense code is drawn, the address just above it, so that the code
// and the address stay in view together. The address is printed whole.
std::string addressBlock(const ServerInfo& info, bool colors, int rows);

}  // namespace parlix
