/*
 * Ignores SIGPIPE and raises the soft descriptor limit to the hard one; if setrlimit fails, the
 * old limit stays.
 */
#include <sys/resource.h>

#include <csignal>

#include "platform/process_setup.h"

namespace parlix {

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace parlix
