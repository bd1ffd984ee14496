// Reading values out of parsed JSON. See json_values.h.
#include "util/json_values.h"

#include <string>

namespace marloft::util {

JsonTooDeep::JsonTooDeep()
    : std::invalid_argument("o JSON tem mais de " + std::to_string(kMaxJsonDepth) +
                            " níveis de aninhamento") {}

bool json_nesting_exceeds(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;  // unbalanced text is the parser's to refuse
        }
    }
    return false;
}

Json parse_json(std::string_view text) {
    if (json_nesting_exceeds(text)) throw JsonTooDeep();
    return Json::parse(text);
}

bool is_blank(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<long long>() == 0;
        case Json::value_t::number_unsigned:
            return v.get<unsigned long long>() == 0;
        case Json::value_t::number_float:
            return v.get<double>() == 0.0;
        case Json::value_t::string:
            return v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return v.empty();
        default:
            return false;
    }
}

bool is_blank(const Json* v) {
    return !v || is_blank(*v);
}

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace marloft::util
