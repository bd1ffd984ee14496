// The fixed-length split: blocks of a set number of seconds over the probed duration. Reads only
// the container's format information through ffprobe; never decodes. Any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "audio/clip.h"
#include "audio/millis.h"

namespace marloft::audio {

// Clips of `target` seconds from 0 to the probed duration (the last one holds the rest), all
// with empty text. A target that is absent, or not above 0, fails before any child process
// runs ("A duração do bloco deve ser maior que zero." for the latter); one that truncates to
// 0 ms fails after the probe.
// `probed`, when given, receives the probed duration in seconds.
Clips dividir_por_duracao(const std::filesystem::path& path, std::optional<double> target,
                          double* probed = nullptr);

// The same blocks over `total_ms` milliseconds of audio already known, with the same checks and
// messages; no child process.
Clips fixed_blocks(Millis total_ms, std::optional<double> target);

}  // namespace marloft::audio
