// GET /api/arquivo/TOKEN: the bytes of a file the window registered (see offered_files.h),
// streamed from the file in blocks. Runs on the request's thread; offer_file on any thread.
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/regular_file.h"
#include "util/system_error_text.h"
#include "util/utf8_path.h"
#include "util/uuid.h"
#include "web_server/chosen_files.h"
#include "web_server/offered_files.h"
#include "web_server/routes.h"

namespace marloft::web_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "/api/arquivo/";
// The file goes out in blocks of this size: one block is all a request holds in memory, however
// large the recording.
constexpr std::size_t kServeBlock = 256 * 1024;

struct Offer {
    std::filesystem::path given;   // as the window named it
    std::filesystem::path opened;  // the same with every link resolved at the offer
    // The file the name led to at the offer; none when it led to no regular file then.
    std::optional<util::FileIdentity> identity;
    int uses_left;
    Clock::time_point until;
};

struct Registry {
    std::mutex mutex;                     // guards offers
    std::map<std::string, Offer> offers;  // token -> offer
};

// Never destroyed: request threads may still read it while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

Response cannot_open(const std::filesystem::path& file, const std::string& reason) {
    return _json({{"error", "Não foi possível abrir \"" + util::path_utf8(file.filename()) +
                                "\": " + reason + "."}},
                 404);
}

const char* const kChanged =
    "o arquivo foi trocado ou alterado depois que o Marloft o recebeu. Arraste-o para a janela";

std::string open_failure(const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return "o arquivo não foi encontrado";
    // A folder, a pipe or a device: one would never end, another hang the request.
    if (e.code() == std::errc::is_a_directory) return "não é um arquivo";
    // The name that led to a file now leads through a link, to whatever it points to.
    if (e.code() == std::errc::too_many_symbolic_link_levels) return kChanged;
    // Anything else in Portuguese (a file another program holds unshared on Windows, no
    // permission), its last period left to the sentence it goes into.
    std::string text = util::system_error_text(e.code());
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// Takes one use of the offer under `token`: the offer as it stands, or nullopt when there is
// none; `spent` tells an offer whose uses or time have run out.
std::optional<Offer> take_use(const std::string& token, bool& spent) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.offers.find(token);
    if (it == r.offers.end()) return std::nullopt;
    Offer& offer = it->second;
    spent = offer.uses_left <= 0 || Clock::now() >= offer.until;
    if (!spent) --offer.uses_left;
    return offer;
}

}  // namespace

std::string offer_file(const std::filesystem::path& file, OfferBounds bounds) {
    Offer offer{file, file, std::nullopt, bounds.uses, Clock::now() + bounds.lifetime};
    // The user's own name may pass through links; what is served later is the file they led to
    // now, reached without links.
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(file, ec);
    if (!ec) offer.opened = resolved;
    try {
        offer.identity = util::RegularFile::open(offer.opened).identity();
    } catch (const std::system_error&) {
        // Reported when the page asks, as it would be then.
    }
    // A file the window lends is one the user handed over: a project may name its path.
    note_chosen_file(file);
    std::string token = util::uuid4_hex();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.offers.emplace(token, std::move(offer));
    return token;
}

std::optional<std::filesystem::path> offered_file(const std::string& token) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.offers.find(token);
    if (it == r.offers.end()) return std::nullopt;
    return it->second.given;
}

Response _opened_file(Request& request) {
    bool spent = false;
    const auto offer = take_use(request.path.substr(kPrefix.size()), spent);
    if (!offer) return error_page(404);
    if (spent)
        return cannot_open(offer->given,
                           "este endereço do arquivo já não vale. Arraste o arquivo para a janela");

    std::shared_ptr<util::RegularFile> file;
    try {
        file = std::make_shared<util::RegularFile>(util::RegularFile::open(offer->opened));
    } catch (const std::system_error& e) {
        return cannot_open(offer->given, open_failure(e));
    }
    // The same file, unchanged: not another one put in its place, nor this one written to since.
    if (!offer->identity || file->identity() != *offer->identity)
        return cannot_open(offer->given, kChanged);

    const std::uint64_t size = file->identity().size;
    Response response;
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(size)},
                        {"Cache-Control", "no-store"}};
    // The page makes a File of the bytes; with the file's own time of last change it is the
    // same File as one chosen in the file chooser, and its project is known again either way.
    if (const auto modified = modified_ms(offer->opened)) {
        char digits[32];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, static_cast<long long>(*modified));
        response.headers.push_back({"X-Modificado", std::string(digits, end.ptr)});
    }
    response.stream = [file, size](const BodyWriter& out) {
        std::vector<char> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kServeBlock)));
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t got =
                file->read(block.data(),
                           static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size())));
            // Cut short since it was opened: the reply ends short of its length, which the
            // client sees as the failure it is.
            if (got == 0) throw std::runtime_error("the offered file shrank while it was sent");
            out(std::string_view(block.data(), got));
            left -= got;
        }
    };
    return response;
}

}  // namespace marloft::web_server
