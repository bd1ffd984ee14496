// The real service inside a test process. See test_server.h.
#include "support/test_server.h"

#include <future>
#include <memory>
#include <thread>

#include "support/http_client.h"
#include "web_server/server.h"

namespace marloft::testing {

int start_test_server(const std::filesystem::path& root,
                      std::function<web_server::Response(web_server::Request&)> handler) {
    auto listening = std::make_shared<std::promise<int>>();
    auto port = listening->get_future();
    web_server::ServerOptions options;
    options.port = 0;
    options.root = root;
    options.handler = std::move(handler);
    options.access_key = std::string(kTestAccessKey);
    options.on_listening = [listening](int bound) { listening->set_value(bound); };
    std::thread([options, listening]() {
        try {
            web_server::run_server(options);
        } catch (...) {
            // Before listening this reaches the waiting test; afterwards run_server never
            // returns.
            try {
                listening->set_exception(std::current_exception());
            } catch (const std::future_error&) {
            }
        }
    }).detach();
    return port.get();
}

}  // namespace marloft::testing
