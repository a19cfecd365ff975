/*
 * Move assignment for both socket kinds: the target closes its own descriptor, then takes over the
 * source's, which is left empty.
 */
#include "http/socket.h"

namespace parlix::http {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = kNoSocket;
  }
  return *this;
}

}  // namespace parlix::http
