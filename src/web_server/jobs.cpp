// The job table and the two job routes. See jobs.h.
#include "web_server/jobs.h"

#include <deque>
#include <map>
#include <mutex>

#include "util/ascii.h"
#include "web_server/query.h"
#include "web_server/routes.h"

namespace marloft::web_server {
namespace {

struct JobTable {
    std::mutex mutex;  // JOBS_LOCK: guards every member
    std::map<std::string, std::shared_ptr<util::Job>, std::less<>> jobs;
    // Ids of the jobs that ended (or were cancelled before they started), oldest first.
    std::deque<std::string> ended;
};

// Never destroyed: request threads may still use it while the process exits.
JobTable& table() {
    static auto* t = new JobTable;
    return *t;
}

bool valid_id(std::string_view id) {
    return util::is_token(id, 1, kMaxJobIdLength);
}

// Marks `id` as ended and forgets the oldest ended jobs past the limit. Caller holds the lock.
void note_ended(JobTable& t, const std::string& id) {
    t.ended.push_back(id);
    while (t.ended.size() > kKeptEndedJobs) {
        const auto it = t.jobs.find(t.ended.front());
        // The same id may have been reused by a newer job that still runs: keep that one. Only
        // the table holds a job that no work runs.
        if (it != t.jobs.end() && it->second.use_count() == 1) t.jobs.erase(it);
        t.ended.pop_front();
    }
}

// A job already cancelled under this id before its work started (the client cancelled while
// its request was on the way) is taken over, so that the work begins cancelled.
std::shared_ptr<util::Job> open_job(const std::string& id) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto& slot = t.jobs[id];
    if (slot && slot->cancelled() && !slot->snapshot().finished && slot.use_count() == 1)
        return slot;
    slot = std::make_shared<util::Job>();
    return slot;
}

}  // namespace

std::string job_id(const Request& request) {
    const auto fields = parse_query(request.query);
    const auto it = fields.find("job");
    return it != fields.end() && valid_id(it->second) ? it->second : std::string();
}

std::shared_ptr<util::Job> find_job(std::string_view id) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.jobs.find(id);
    return it == t.jobs.end() ? nullptr : it->second;
}

RequestJob::RequestJob(Request& request)
    : job_([&request] {
          const std::string id = job_id(request);
          return id.empty() ? std::make_shared<util::Job>() : open_job(id);
      }()),
      scope_(job_.get()) {
    if (request.peer_gone) job_->watch_client(request.peer_gone);
}

RequestJob::~RequestJob() {
    job_->finish();
    // Listed jobs are kept for a while after they end, so that a last poll sees the end.
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& [id, job] : t.jobs) {
        if (job == job_) {
            note_ended(t, id);
            break;
        }
    }
}

Response cancelled_reply(const std::string& message, const util::Json& extra) {
    util::Json reply;
    reply["error"] = message;
    reply["cancelado"] = true;
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) reply[key] = value;
    return _json(reply);
}

Response _job_progress(Request& request) {
    const std::string id = job_id(request);
    const auto job = id.empty() ? nullptr : find_job(id);
    if (!job) return _json({{"error", "Trabalho não encontrado."}}, 404);
    const util::Job::Snapshot s = job->snapshot();
    util::Json reply;
    reply["job"] = id;
    reply["stage"] = s.stage;
    reply["done"] = s.done;
    reply["elapsed"] = s.elapsed_seconds;
    reply["left"] = s.seconds_left ? util::Json(*s.seconds_left) : util::Json(nullptr);
    reply["finished"] = s.finished;
    reply["cancelled"] = s.cancelled;
    return _json(reply);
}

Response _cancel_job(Request& request) {
    const std::string id = job_id(request);
    if (id.empty()) return _json({{"error", "Trabalho não informado."}});
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto& slot = t.jobs[id];
    if (!slot) {
        // Not started yet: the job is made cancelled, and the work that opens this id later
        // takes it over (open_job) and stops at once.
        slot = std::make_shared<util::Job>();
        note_ended(t, id);
    }
    slot->cancel();
    return _json({{"ok", true}});
}

}  // namespace marloft::web_server
