#pragma once
// Terminal mode (parlix --no-window): the same application without a window.
// The upload address, its QR code, the save folder and one line per received
// file go to standard output, log lines to standard error (only warnings and
// failures where standard error is the same terminal); Enter shows the
// code again; SIGINT or SIGTERM stops the server and ends the process.

#include "terminal/terminal_options.h"

namespace parlix {

// Runs until SIGINT or SIGTERM; returns the exit status: 0 after a stop,
// 1 when the server could not start (without --wait, also when there is no
// network address).
int runTerminalMode(const TerminalOptions& options = {});

}  // namespace parlix
