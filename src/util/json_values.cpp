// Reading values out of parsed JSON. See json_values.h.
#include "util/json_values.h"

namespace marloft::util {

bool is_blank(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<long long>() == 0;
        // nlohmann parses a non-negative integer as unsigned, so a 0 read from text arrives here,
        // not in the signed case.
        case Json::value_t::number_unsigned:
            return v.get<unsigned long long>() == 0;
        case Json::value_t::number_float:
            return v.get<double>() == 0.0;
        case Json::value_t::string:
            // Only the length counts: " " and "0" are non-blank.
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
    // The pointer refers into object and lasts only while that is unchanged. A member holding null
    // gives a non-null pointer, so absence and null stay distinct.
    return it == object.end() ? nullptr : &*it;
}

}  // namespace marloft::util
