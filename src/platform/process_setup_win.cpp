#include "platform/process_setup.h"

namespace parlix {

// Sockets report a vanished peer as an error, and handles have no small
// default limit: nothing to set.
void prepareProcess() {}

}  // namespace parlix
