// The jobs that clients can watch and cancel: a route that does long work (processing, export,
// subtitles) opens a job for its request, under the id the client chose in the query's "job"
// field, and GET /api/progresso and POST /api/cancelar find it there. A request without an id
// still gets a job of its own, unlisted, so that a client that goes away stops its work too.
// JOBS_LOCK guards the table; any request thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/job.h"
#include "web_server/http.h"

namespace marloft::web_server {

// How many ended or cancelled-before-start jobs are kept for late readers; the oldest goes
// first. A job's id is chosen by its client, and nothing else ever removes an entry.
inline constexpr std::size_t kKeptEndedJobs = 64;
// An id is 1 to 64 characters from [A-Za-z0-9_-]; any other value of "job" is ignored.
inline constexpr std::size_t kMaxJobIdLength = 64;

// The job of one request for as long as its route runs: the calling thread works for it
// (util::JobScope), it watches the request's client, and it is finished when this goes.
class RequestJob {
  public:
    explicit RequestJob(Request& request);
    ~RequestJob();
    RequestJob(const RequestJob&) = delete;
    RequestJob& operator=(const RequestJob&) = delete;

    util::Job& job() { return *job_; }
    util::Job* operator->() { return job_.get(); }

  private:
    std::shared_ptr<util::Job> job_;
    util::JobScope scope_;
};

// The id in the query's "job" field when it is a valid one; empty otherwise.
std::string job_id(const Request& request);

// The reply to work that stopped because its job was cancelled: {"error": message,
// "cancelado": true} and the members of `extra` after them. Nothing of it is logged.
Response cancelled_reply(const std::string& message, const util::Json& extra = util::Json());

// The job listed under `id`; null when none is.
std::shared_ptr<util::Job> find_job(std::string_view id);

}  // namespace marloft::web_server
