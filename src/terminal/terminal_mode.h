#pragma once
// Terminal mode (parlix --no-window): the same application without a window.
// The upload address, its QR code, the save folder and one line per received
// file go to standard output, log lines to standard error; Enter shows the
// code again; SIGINT or SIGTERM stops the server and ends the process.

#include <string>
#include <string_view>

#include "terminal/terminal_options.h"

namespace parlix {

// Runs until SIGINT or SIGTERM; returns the exit status: 0 after a stop,
// 1 when the server could not start (without --wait, also when there is no
// network address).
int runTerminalMode(const TerminalOptions& options = {});

// The QR code of text (error correction M, raised when the size allows) in
// Unicode half blocks, two module rows per line, with a quiet zone of four
// modules. Light modules are drawn, dark ones left blank; with colors, the
// lines force white on black so the code reads right on any terminal.
std::string renderQRCode(std::string_view text, bool colors);

}  // namespace parlix
