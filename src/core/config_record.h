#pragma once
// The settings record.

#include <cstdint>
#include <string>

namespace parlix {

struct Config {
  std::string saveDir;
  std::string lang;
  bool compressImages = false;
  int64_t imageQuality = 0;
  bool keepOriginal = false;
  bool convertHeic = false;
  // The port to serve on; 0 for any free port (the last one, when free).
  int64_t port = 0;
  // The port the last run got when port is 0, asked for first next time.
  int64_t lastPort = 0;
  // The interface whose address the phone is sent to (also an address, for
  // a run started with one); "" for the best one.
  std::string networkInterface{};
  // Uploads need the random key of the run, carried in the QR code.
  bool requireKey = false;

  bool operator==(const Config&) const = default;
};

}  // namespace parlix
