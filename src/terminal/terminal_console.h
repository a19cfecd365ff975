#pragma once
// What the terminal mode needs of the console it runs in: whether output is
// a terminal and its size, and waiting for a request to stop (SIGINT or
// SIGTERM; on Windows Ctrl+C, Ctrl+Break or the console window closing) or
// a line on standard input. The system half is terminal_console_posix.cpp or
// terminal_console_win.cpp.

#include <optional>

#include "platform/error.h"

namespace parlix::console {

struct Size {
  int rows = 0;
  int columns = 0;
};

// Takes over the stop requests and prepares the output for UTF-8 text and
// escape sequences. Called once, before any other thread starts; fails when
// the stop requests cannot be watched.
Status begin();
// Lets a stop request that waits for the program's end (the console window
// closing) go on; called once the server has stopped.
void end();

// True when standard output is a terminal.
bool outputIsTerminal();
// True when standard error is the very terminal standard output is (not
// only a terminal too): then the two streams' lines mix on one screen.
bool errorSharesOutput();
// The terminal's size, when standard output is one and it tells.
std::optional<Size> outputSize();

enum class Wake { Stop, Line };
// Waits until a stop is requested (Stop) or a line arrives on standard input
// (Line). Once standard input has ended or cannot be read, only a stop ends
// the wait.
Wake waitForStopOrLine();

}  // namespace parlix::console
