#pragma once
// This computer's host name, as the system reports it.

#include <string>

namespace parlix {

// The host name ("mypc"), or the empty text when the system gives none.
std::string hostName();

}  // namespace parlix
