#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include "terminal/terminal_console.h"

namespace parlix::console {
namespace {

int stopPipe[2] = {-1, -1};
bool inputOpen = true;

void onStopSignal(int /*signal*/) {
  const char byte = 1;
  (void)::write(stopPipe[1], &byte, 1);
}

}  // namespace

Status begin() {
  // SIGINT and SIGTERM write to a pipe that the main loop watches. Our own
  // threads inherit a mask that blocks both, so they are never interrupted;
  // a library thread started before main (the web engine's) may still take
  // the signal, and then runs the same handler.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Error::fromErrno(errno);
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return {};
}

void end() {
  ::close(stopPipe[0]);
  ::close(stopPipe[1]);
  stopPipe[0] = stopPipe[1] = -1;
}

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool errorSharesOutput() {
  if (::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev == err.st_rdev && out.st_ino == err.st_ino;
}

std::optional<Size> outputSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return Size{ws.ws_row, ws.ws_col};
}

Wake waitForStopOrLine() {
  for (;;) {
    pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // The signals may arrive while the loop waits here.
    sigset_t none;
    sigemptyset(&none);
    const int n = ::ppoll(fds, inputOpen ? 2 : 1, nullptr, &none);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wake::Stop;
    }
    if ((fds[0].revents & POLLIN) != 0) return Wake::Stop;
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[256];
      const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) {
        inputOpen = false;  // closed or unreadable input: signals only
        continue;
      }
      if (std::string_view(buf, static_cast<size_t>(got)).find('\n') != std::string_view::npos) return Wake::Line;
    }
  }
}

}  // namespace parlix::console
