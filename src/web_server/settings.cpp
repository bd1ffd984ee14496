// Reading the page's settings records. See settings.h.
#include "web_server/settings.h"

#include <stdexcept>

namespace marloft::web_server {

// Reads values out of a JSON settings record and converts them to C++ types. Lookup and conversion
// are separate steps: member or value_or picks the value, then text or one of the optional readers
// converts it or throws invalid_argument naming the key. The optional readers differ in what they
// take as absent: optional_text uses is_blank, so 0, false and [] count, while optional_number
// accepts null alone.
bool is_blank(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return true;
        case Json::value_t::boolean: return !v.get<bool>();
        case Json::value_t::number_integer: return v.get<long long>() == 0;
        case Json::value_t::number_unsigned: return v.get<unsigned long long>() == 0;
        case Json::value_t::number_float: return v.get<double>() == 0.0;
        case Json::value_t::string: return v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return v.empty();
        default: return false;
    }
}

// The pointer leads into the record, so it lasts no longer than the record does. A key holding
// null still gives a pointer; nullptr means the key is missing.
const Json* member(const Json& record, std::string_view key) {
    if (!record.is_object()) throw std::invalid_argument("as configurações não são um objeto JSON");
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

// The fallback covers a missing key only; a stored null comes back as null.
Json value_or(const Json& record, std::string_view key, Json fallback) {
    const Json* v = member(record, key);
    return v ? *v : fallback;
}

// An empty string is refused here, not read as absent; true gives 1.0.
std::optional<double> optional_number(const Json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    throw std::invalid_argument("valor inválido para \"" + std::string(key) + "\": " +
                                util::json_text(v));
}

std::string text(const Json& v, std::string_view key) {
    if (v.is_string()) return v.get<std::string>();
    throw std::invalid_argument("valor inválido para \"" + std::string(key) + "\": " +
                                util::json_text(v));
}

std::optional<std::string> optional_text(const Json& v, std::string_view key) {
    if (is_blank(v)) return std::nullopt;
    return text(v, key);
}

}  // namespace marloft::web_server
