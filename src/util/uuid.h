// Random version 4 UUIDs written as 32 lowercase hexadecimal digits. Any thread.
#pragma once

#include <string>

namespace marloft::util {

std::string uuid4_hex();

}  // namespace marloft::util
