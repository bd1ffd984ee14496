// The session store. See sessions.h.
#include "web_server/sessions.h"

namespace marloft::web_server {

std::mutex LOCK;
std::map<std::string, std::shared_ptr<const Session>> SESSIONS;

void store_session(const std::string& token, Session session) {
    auto stored = std::make_shared<const Session>(std::move(session));
    std::lock_guard lock(LOCK);
    SESSIONS[token] = std::move(stored);
}

std::shared_ptr<const Session> find_session(const std::string& token) {
    std::lock_guard lock(LOCK);
    const auto it = SESSIONS.find(token);
    return it == SESSIONS.end() ? nullptr : it->second;
}

std::shared_ptr<const Session> find_session(const util::Json& token) {
    if (!token.is_string()) return nullptr;
    return find_session(token.get_ref<const std::string&>());
}

}  // namespace marloft::web_server
