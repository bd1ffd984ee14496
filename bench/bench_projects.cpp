// One save of a project of 20,000 clips (an hour of speech cut at every pause, each clip named
// and transcribed) through POST /api/projeto over HTTP, against the same body posted in the same
// run to a route that reads it whole and does nothing with it: what the transport alone costs.
// The difference is the save's own work (the check of the text, the write, the flush to the
// disk and the rename); the target is at most 50 ms for the whole save. Inside the process it
// also times the two parts of that work alone: the check (project::read_project) and the
// atomic write of the same bytes (util::write_file_safely) into the same folder.
// Usage: bench_projects [ROUNDS=15] [CLIPS=20000] [TEXT_BYTES=60]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "project/project_format.h"
#include "project/project_store.h"
#include "support/http_client.h"
#include "support/projects.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/system_paths.h"
#include "util/utf8_path.h"
#include "web_server/routes.h"

namespace {

using namespace marloft;
using namespace marloft::bench;

web_server::Response routes(web_server::Request& request) {
    if (request.path == "/api/nada") {
        const std::string body = web_server::_ler_corpo(request);
        return web_server::_json({{"bytes", body.size()}});
    }
    return web_server::handle_request(request);
}

double timed_post(int port, const std::string& target, const std::string& body) {
    const testing::HttpClient client(port, std::chrono::minutes(2));
    const auto start = Clock::now();
    const testing::HttpReply reply = client.post(target, body);
    const double seconds = seconds_since(start);
    if (reply.status != 200 || reply.body.find("\"error\"") != std::string::npos) {
        std::fprintf(stderr, "%s failed: %s\n", target.c_str(), reply.raw.substr(0, 300).c_str());
        std::exit(1);
    }
    return seconds;
}

double ms(double seconds) {
    return seconds * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::size_t clips = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const std::size_t text_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 60;

    const testing::TempDir dir;
    util::set_environment_variable("APPDATA", util::path_utf8(dir.path()));
    std::filesystem::create_directories(dir / "root" / "www");
    const int port = testing::start_test_server(dir / "root", routes);

    const std::string id = testing::fingerprint(20000);
    std::vector<std::string> versions;
    for (int r = 0; r <= rounds; ++r)
        versions.push_back(testing::large_project_text(id, 1714585200000.0 + r, clips, text_bytes));
    std::printf("project: %zu clips, %.2f MiB of JSON; %d rounds, medians\n", clips,
                static_cast<double>(versions[0].size()) / (1 << 20), rounds);

    // Warm-up: the folder made, the first file written, both routes run once.
    timed_post(port, "/api/projeto", versions[0]);
    timed_post(port, "/api/nada", versions[0]);

    std::vector<double> saves, baselines, ratios, checks, writes;
    for (int r = 1; r <= rounds; ++r) {
        // The one that goes first alternates.
        double save = 0, nothing = 0;
        if (r % 2) {
            save = timed_post(port, "/api/projeto", versions[r]);
            nothing = timed_post(port, "/api/nada", versions[r]);
        } else {
            nothing = timed_post(port, "/api/nada", versions[r]);
            save = timed_post(port, "/api/projeto", versions[r]);
        }
        saves.push_back(save);
        baselines.push_back(nothing);
        ratios.push_back(save / nothing);

        auto start = Clock::now();
        project::read_project(versions[r]);
        checks.push_back(seconds_since(start));
        const auto file = project::projects_folder() / "bench-write.json";
        start = Clock::now();
        util::write_file_safely(file, [&](std::FILE* f) {
            util::write_all(f, versions[r].data(), versions[r].size(), file);
        });
        writes.push_back(seconds_since(start));
    }
    std::printf("  POST /api/nada, same body (baseline)  %7.1f ms\n", ms(median(baselines)));
    std::printf("  POST /api/projeto (one save)          %7.1f ms   ratio %.2f   target <= 50 ms\n",
                ms(median(saves)), median(ratios));
    std::printf("  save minus baseline                   %7.1f ms\n",
                ms(median(saves) - median(baselines)));
    std::printf("  in the process: the check alone       %7.1f ms\n", ms(median(checks)));
    std::printf("  in the process: the atomic write alone %6.1f ms\n", ms(median(writes)));
    return 0;
}
