// Reading settings records. See settings_record.h.
#include "config/settings_record.h"

#include <stdexcept>

namespace marloft::config {

const Json* member(const Json& record, std::string_view key) {
    // Without this check, a list or a text could pass for a record with every key absent and
    // silently get the defaults.
    if (!record.is_object()) throw std::invalid_argument("as configurações não são um objeto JSON");
    return util::find_member(record, key);
}

Json value_or(const Json& record, std::string_view key, Json fallback) {
    const Json* v = member(record, key);
    // A key holding null still yields a non-null pointer, so {"padding": null} returns null and
    // not the fallback. The result is a copy, independent of the record.
    return v ? *v : fallback;
}

std::optional<double> optional_number(const Json& v, std::string_view key) {
    if (v.is_null()) return std::nullopt;
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    throw std::invalid_argument("valor inválido para \"" + std::string(key) +
                                "\": " + util::json_text(v));
}

std::string text(const Json& v, std::string_view key) {
    if (v.is_string()) return v.get<std::string>();
    throw std::invalid_argument("valor inválido para \"" + std::string(key) +
                                "\": " + util::json_text(v));
}

std::optional<std::string> optional_text(const Json& v, std::string_view key) {
    // Blank is tested first, so false, 0 and [] give nullopt, while true or 5 reaches text() and
    // throws.
    if (is_blank(v)) return std::nullopt;
    return text(v, key);
}

}  // namespace marloft::config
