// The session store. See sessions.h.
#include "web_server/sessions.h"

#include <atomic>
#include <deque>
#include <set>

#include "audio/decoded_audio.h"
#include "util/system_memory.h"

namespace marloft::web_server {

// Holds sessions by token and, when their counted bytes pass a budget, drops the ones used longest
// ago. Storing adds a session's bytes to a running total, stamps its token from a growing counter
// and then evicts; a lookup only renews the stamp. Evicted tokens move to a bounded list that
// was_dropped consults. The table, total, stamps and per-audio user counts must change together
// under LOCK, or the total drifts from what is stored.
std::mutex LOCK;
std::map<std::string, std::shared_ptr<const Session>> SESSIONS;

namespace {

std::uint64_t default_budget() {
    const std::uint64_t physical = util::physical_memory_bytes();
    if (physical == 0) return kFallbackSessionBudget;
    return static_cast<std::uint64_t>(static_cast<double>(physical) * kSessionMemoryShare);
}

std::atomic<std::uint64_t> budget{default_budget()};

// Everything below is guarded by LOCK, like SESSIONS.
std::uint64_t use_clock = 0;
std::map<std::string, std::uint64_t> last_use;  // token -> use_clock at its last store or find
// Stored sessions per decoded audio, so that audio shared by several sessions counts once.
std::map<const audio::DecodedAudio*, std::size_t> audio_users;
std::uint64_t held = 0;
std::deque<std::string> dropped_order;
std::set<std::string> dropped;

std::uint64_t audio_bytes(const audio::DecodedAudio& a) {
    return static_cast<std::uint64_t>(a.samples().size()) * sizeof(std::int16_t);
}

std::uint64_t own_bytes(const Session& s) {
    std::uint64_t bytes = sizeof(Session) + s.nome.size();
    for (const auto& c : s.clips) bytes += sizeof(audio::Clip) + c.text.size();
    if (s.sentences)
        for (const auto& c : *s.sentences) bytes += sizeof(audio::Clip) + c.text.size();
    if (s.silences) bytes += s.silences->size() * sizeof(audio::Silences::value_type);
    return bytes;
}

// Adds (+1) or removes (-1) a stored session's share of `held`. Caller holds LOCK.
void count(const Session& s, int sign) {
    std::uint64_t bytes = own_bytes(s);
    if (s.audio) {
        // With two sessions sharing 600 MB of PCM, the first store takes users from 0 to 1 and
        // adds the 600 MB, the second adds only its own bytes. On removal, only the step from 1 to
        // 0 subtracts the PCM.
        std::size_t& users = audio_users[s.audio.get()];
        if (sign > 0 && users++ == 0) bytes += audio_bytes(*s.audio);
        if (sign < 0 && --users == 0) {
            bytes += audio_bytes(*s.audio);
            audio_users.erase(s.audio.get());
        }
    }
    held = sign > 0 ? held + bytes : held - bytes;
}

void remember_dropped(const std::string& token) {
    dropped_order.push_back(token);
    dropped.insert(token);
    if (dropped_order.size() > kRememberedDroppedTokens) {
        dropped.erase(dropped_order.front());
        dropped_order.pop_front();
    }
}

// Drops the least recently used sessions other than `keep` while the store is over budget.
// Caller holds LOCK. Memory comes back once no request still reads a dropped session.
void drop_over_budget(const std::string& keep) {
    const std::uint64_t limit = budget.load();
    while (held > limit) {
        auto oldest = last_use.end();
        for (auto it = last_use.begin(); it != last_use.end(); ++it) {
            if (it->first != keep && (oldest == last_use.end() || it->second < oldest->second))
                oldest = it;
        }
        // Only `keep` is left: it stays even when it exceeds the limit alone, and the loop has to
        // end here.
        if (oldest == last_use.end()) return;
        const auto stored = SESSIONS.find(oldest->first);
        if (stored != SESSIONS.end()) {
            count(*stored->second, -1);
            SESSIONS.erase(stored);
        }
        // Must come before the erase, which destroys the key string passed here.
        remember_dropped(oldest->first);
        last_use.erase(oldest);
    }
}

}  // namespace

std::uint64_t session_bytes(const Session& session) {
    // Charges shared audio in full, so these figures can add up to more than `held`.
    return own_bytes(session) + (session.audio ? audio_bytes(*session.audio) : 0);
}

std::uint64_t session_budget() {
    return budget.load();
}

void set_session_budget(std::uint64_t bytes) {
    // Takes effect on eviction at the next store; lowering the budget drops nothing by itself.
    budget.store(bytes);
}

std::uint64_t sessions_held_bytes() {
    std::lock_guard lock(LOCK);
    return held;
}

void store_session(const std::string& token, Session session) {
    auto stored = std::make_shared<const Session>(std::move(session));
    std::lock_guard lock(LOCK);
    auto& slot = SESSIONS[token];
    // A token stored again first gives back its old share: with 100 bytes held, replacing 30 by 50
    // leaves 120.
    if (slot) count(*slot, -1);
    slot = std::move(stored);
    count(*slot, +1);
    last_use[token] = ++use_clock;
    drop_over_budget(token);
}

std::shared_ptr<const Session> find_session(const std::string& token) {
    std::lock_guard lock(LOCK);
    const auto it = SESSIONS.find(token);
    if (it == SESSIONS.end()) return nullptr;
    last_use[token] = ++use_clock;
    // The returned pointer keeps the session alive for its reader even if the store drops it
    // meanwhile.
    return it->second;
}

std::shared_ptr<const Session> find_session(const util::Json& token) {
    if (!token.is_string()) return nullptr;
    return find_session(token.get_ref<const std::string&>());
}

bool was_dropped(const std::string& token) {
    std::lock_guard lock(LOCK);
    return dropped.count(token) != 0;
}

}  // namespace marloft::web_server
