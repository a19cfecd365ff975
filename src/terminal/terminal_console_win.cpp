// The Windows console: UTF-8 output with escape sequences, stop requests
// from the console control handler, Enter from the console's input records
// or a line from a pipe.

#include <algorithm>

#include "platform/win32_api.h"
#include "terminal/terminal_console.h"

namespace parlix::console {
namespace {

// How often a wait on piped input looks for data.
constexpr DWORD kPipeSlice = 100;
// How long a closing console window may wait for the graceful stop before
// the handler lets the system end the process (it does so itself after
// about five seconds).
constexpr DWORD kCloseWait = 10000;

HANDLE stopEvent = nullptr;  // set on a stop request
HANDLE doneEvent = nullptr;  // set by end()
bool inputOpen = true;

BOOL WINAPI onControl(DWORD type) {
  ::SetEvent(stopEvent);
  // The process ends as soon as this returns for these three, so the
  // handler waits for the server to stop first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    ::WaitForSingleObject(doneEvent, kCloseWait);
  }
  return TRUE;
}

// Reads the console's pending input records; true when Enter was pressed.
bool enterPressed(HANDLE in) {
  INPUT_RECORD records[32];
  DWORD got = 0;
  if (!::ReadConsoleInputW(in, records, static_cast<DWORD>(std::size(records)), &got)) {
    inputOpen = false;
    return false;
  }
  return std::any_of(records, records + got, [](const INPUT_RECORD& r) {
    return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.wVirtualKeyCode == VK_RETURN;
  });
}

// Reads what a pipe holds without waiting; true when it held a line end.
// Waits one slice for a stop when the pipe is empty.
std::optional<Wake> pipeStep(HANDLE in) {
  DWORD available = 0;
  if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
    inputOpen = false;  // the writing end has closed
    return std::nullopt;
  }
  if (available == 0) {
    if (::WaitForSingleObject(stopEvent, kPipeSlice) == WAIT_OBJECT_0) return Wake::Stop;
    return std::nullopt;
  }
  char buf[256];
  DWORD got = 0;
  if (!::ReadFile(in, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) {
    inputOpen = false;
    return std::nullopt;
  }
  if (std::string_view(buf, got).find('\n') != std::string_view::npos) return Wake::Line;
  return std::nullopt;
}

}  // namespace

Status begin() {
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  doneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr || doneEvent == nullptr) return win32::lastError("CreateEvent");
  if (!::SetConsoleCtrlHandler(onControl, TRUE)) return win32::lastError("SetConsoleCtrlHandler");
  // The QR code's blocks and Japanese text are printed as UTF-8; the footer
  // uses escape sequences.
  ::SetConsoleOutputCP(CP_UTF8);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return {};
}

void end() {
  if (doneEvent != nullptr) ::SetEvent(doneEvent);
}

bool outputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Two handles of the one console window: its screen buffer is shared.
bool errorSharesOutput() {
  DWORD mode = 0;
  return outputIsTerminal() && ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<Size> outputSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  return Size{info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

Wake waitForStopOrLine() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    DWORD mode = 0;
    if (!inputOpen || in == nullptr || in == INVALID_HANDLE_VALUE) {
      ::WaitForSingleObject(stopEvent, INFINITE);
      return Wake::Stop;
    }
    if (::GetConsoleMode(in, &mode)) {
      const HANDLE handles[2] = {stopEvent, in};
      const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) return Wake::Stop;
      if (r != WAIT_OBJECT_0 + 1) {
        inputOpen = false;
        continue;
      }
      if (enterPressed(in)) return Wake::Line;
      continue;
    }
    if (::GetFileType(in) == FILE_TYPE_PIPE) {
      if (std::optional<Wake> wake = pipeStep(in)) return *wake;
      continue;
    }
    // A file or the null device: no lines to wait for.
    inputOpen = false;
  }
}

}  // namespace parlix::console
