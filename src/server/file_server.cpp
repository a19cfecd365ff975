#include "server/file_server.h"

#include "core/app.h"

namespace parlix {

class HttpServer {};
class InterfaceSource {};

FileServer::FileServer(App& app) : app_(app) {}

FileServer::~FileServer() = default;

}  // namespace parlix
