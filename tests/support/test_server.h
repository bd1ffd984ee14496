// The real service started inside a test process: run_server on a free port of 127.0.0.1, on a
// detached thread, with a given root folder. It serves until the process ends, so start it once
// per test process (the folders it serves are process-wide).
#pragma once

#include <filesystem>
#include <functional>

#include "web_server/http.h"

namespace marloft::testing {

// Starts the service with the access key kTestAccessKey (http_client.h) and returns once it
// listens, with its port. `handler` replaces the routes (for tests of the transport alone); empty
// means the service's own. Throws what run_server threw when it could not listen.
int start_test_server(const std::filesystem::path& root,
                      std::function<web_server::Response(web_server::Request&)> handler = {});

}  // namespace marloft::testing
