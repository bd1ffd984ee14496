// Projects as the page writes them, for the tests and benchmarks of the project routes: small
// ones with a chosen identity and counts, and large ones of many clips with long texts. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <string>

#include "util/json_text.h"

namespace marloft::testing {

// A fingerprint in the page's form (hexadecimal, 40 digits) made from `n`.
std::string fingerprint(std::size_t n);

// A project of `clips` clips, the first `named` of them named, for audio file `name` under
// `fingerprint_text`, changed at `changed` (ms since 1970).
util::Json project(const std::string& fingerprint_text, double changed, std::size_t clips = 3,
                   std::size_t named = 2, const std::string& name = "Entrevista.mp3");

// A project's text of `clips` clips, each with an id, its times, a name and a text of about
// `text_bytes` characters of Portuguese, with 100 undo steps: what a long recording transcribed
// and edited becomes. `changed` tells one version from another.
std::string large_project_text(const std::string& fingerprint_text, double changed,
                               std::size_t clips, std::size_t text_bytes);

}  // namespace marloft::testing
