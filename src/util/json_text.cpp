// The service's JSON text form. See json_text.h.
#include "util/json_text.h"

namespace marloft::util {
namespace {

void write(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.append(", ");
                first = false;
                out.append(Json(key).dump(-1, ' ', false, Json::error_handler_t::replace));
                out.append(": ");
                write(out, item);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.append(", ");
                first = false;
                write(out, item);
            }
            out.push_back(']');
            break;
        }
        default:
            // Scalars: nlohmann writes strings with UTF-8 kept (invalid bytes become U+FFFD) and
            // doubles in the shortest form that reads back to the same value ("60.0", "1e-05").
            out.append(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

std::string json_text(const Json& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace marloft::util
