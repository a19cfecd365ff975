#pragma once
// The rows of the upload server's route table (route_table.h): which path
// goes to which endpoint, behind which guards. A new route is a new row here.

#include <vector>

#include "server/page_endpoint.h"
#include "server/route_table.h"
#include "server/tus_endpoint.h"
#include "server/upload_endpoint.h"

namespace parlix {

// The endpoints must outlive the handlers of the rows.
std::vector<Route> uploadRoutes(const UploadPageEndpoint& page, const UploadEndpoint& upload, TusEndpoint& tus);

}  // namespace parlix
