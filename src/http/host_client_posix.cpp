/*
 * Passes each request to a CurlClient made for that call.
 */
#include "http/client.h"

namespace vantle::http {

Result<Response> HostClient::Do(const Request& request) { return CurlClient(getenv_).Do(request); }

}  // namespace vantle::http
