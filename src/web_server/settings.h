// The settings readers as the routes name them: the page's records are read by the same
// functions as the command line's (config/settings_record.h). Pure; any thread.
#pragma once

#include "config/settings_record.h"

namespace marloft::web_server {

using config::member;
using config::optional_number;
using config::optional_text;
using config::text;
using config::value_or;
using util::is_blank;
using util::Json;

}  // namespace marloft::web_server
