#pragma once
// Process-wide settings that main makes before anything else runs.

namespace parlix {

// POSIX: a client that goes away must not end the process (SIGPIPE is
// ignored), and every upload part spilled to disk holds descriptors until
// its request ends, so the process takes all the descriptors the system
// allows rather than the small default. Windows needs neither.
void prepareProcess();

}  // namespace parlix
