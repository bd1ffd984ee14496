// One input file of the command line. See file_run.h.
#include "cli/file_run.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "audio/clip_export.h"
#include "audio/cut_file.h"
#include "audio/cut_lists.h"
#include "audio/long_transcription.h"
#include "audio/media_probe.h"
#include "audio/readable_cues.h"
#include "audio/srt.h"
#include "audio/subtitle_cues.h"
#include "config/config.h"
#include "config/settings_record.h"
#include "credentials/key_store.h"
#include "util/atomic_file.h"
#include "util/system_error_text.h"
#include "util/system_memory.h"
#include "util/system_paths.h"
#include "util/utf8.h"
#include "util/utf8_path.h"

namespace marloft::cli {
namespace {

namespace fs = std::filesystem;

// ---- limits ----
// The largest PCM one file may decode into: half the machine's memory, as the service bounds
// the sessions it holds. A run holds one file's audio at a time; past that share the system
// would start killing programs instead of this one refusing the file.
constexpr double kPcmMemoryShare = 0.5;
// The bound when the system does not say how much memory it has.
constexpr std::uint64_t kFallbackPcmBytes = std::uint64_t{2} << 30;

// Where the stages of a cut lie in its job: reading the file is most of the work.
constexpr double kCutDoneAt = 0.80;
constexpr double kExportDoneAt = 0.98;

// The subtitles' reading limits, as the page asks for them with every subtitle request: two
// lines of at most 42 characters, read at no more than 20 characters a second. The cues' length
// and gap are the subtitle defaults' (config.h).
constexpr int kCharsPerLine = 42;
constexpr int kLinesPerCue = 2;
constexpr double kCharsPerSecond = 20;

std::uint64_t pcm_budget() {
    const std::uint64_t physical = util::physical_memory_bytes();
    if (physical == 0) return kFallbackPcmBytes;
    return static_cast<std::uint64_t>(static_cast<double>(physical) * kPcmMemoryShare);
}

// MARLOFT_GROQ_KEY when set and not empty (a server has no credential store to ask), else the
// key the program stored.
std::string transcription_key() {
    if (const auto key = util::environment_variable("MARLOFT_GROQ_KEY"))
        if (const std::string trimmed = util::trim(*key); !trimmed.empty()) return trimmed;
    return credentials::_groq_key();
}

std::string stem_of(const fs::path& input) {
    return util::path_utf8(input.stem());
}

// An input that is no regular file fails before any child process runs.
void check_input(const fs::path& input) {
    std::error_code ec;
    if (!fs::exists(input, ec))
        throw std::runtime_error("arquivo não encontrado: " + util::path_utf8(input));
    if (!fs::is_regular_file(input, ec))
        throw std::runtime_error("não é um arquivo: " + util::path_utf8(input));
}

void make_folder(const fs::path& folder) {
    fs::create_directories(folder);
    if (!fs::is_directory(folder))
        throw std::runtime_error("não é uma pasta: " + util::path_utf8(folder));
}

// The failure of a file as its outcome says it; a Cancel, or any failure once the user
// interrupted (the children may have seen Ctrl+C before the job did), as cancelled.
void fail(FileOutcome& outcome, const std::exception* e, const util::Job& job) {
    outcome.ok = false;
    outcome.cancelled = job.cancelled() || !e;
    outcome.error = outcome.cancelled ? "interrompido" : util::failure_text(*e);
}

}  // namespace

FileOutcome cut_one(const Run& run, const fs::path& input, const fs::path& folder, util::Job& job) {
    const util::JobScope scope(&job);
    FileOutcome outcome;
    outcome.input = input;
    outcome.folder = folder;
    try {
        check_input(input);
        const std::string key =
            run.cut.mode == audio::CutMode::transcription ? transcription_key() : "";
        audio::FileCut cut = audio::cut_file(input, run.cut, key, pcm_budget(), job, 0, kCutDoneAt);
        const audio::DecodedAudio& decoded = *cut.audio;
        outcome.duration = static_cast<double>(decoded.frames()) / decoded.sample_rate();
        outcome.warning = audio::incomplete_file_warning(cut.probe, outcome.duration);
        outcome.clips = cut.clips;
        if (cut.clips.empty()) throw std::runtime_error("nenhum trecho encontrado no áudio");
        job.throw_if_cancelled();

        // Nothing is made in the folder before the cut succeeded.
        make_folder(folder);
        // What a run killed mid-write left there.
        util::remove_stale_temp_files(folder);
        const audio::ExportSettings& out = run.output;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < cut.clips.size(); ++i)
            names.push_back(audio::numbered_name(out.prefix, i + 1));
        const std::string joined_file =
            (run.join_name.empty() ? audio::joined_name(out.prefix) : run.join_name) + "." +
            out.format;

        // The lists are made before any audio is written, so that one the format refuses (a
        // CUE sheet of more than 99 tracks) fails the file before the work of its export.
        std::vector<std::pair<fs::path, std::string>> lists;
        if (!run.lists.empty()) {
            const audio::CutList list =
                audio::cut_list(decoded, cut.clips, names, util::path_utf8(input.filename()),
                                joined_file, out.format);
            for (const audio::ListForm form : run.lists)
                lists.emplace_back(folder / util::utf8_path(audio::list_file_name(
                                                form, stem_of(input),
                                                util::path_utf8(fs::path(joined_file).stem()))),
                                   audio::list_text(form, list, audio::NATIVE_LINE_BREAK));
        }

        job.begin_stage("exporting", kCutDoneAt, kExportDoneAt);
        if (run.join) {
            const fs::path target = folder / util::utf8_path(joined_file);
            audio::export_joined(decoded, cut.clips, names, target, out);
            outcome.written.push_back(target);
        } else {
            std::vector<audio::ExportTarget> targets;
            for (std::size_t i = 0; i < cut.clips.size(); ++i) {
                targets.push_back(
                    {&cut.clips[i], folder / util::utf8_path(names[i] + "." + out.format)});
                outcome.clip_files.push_back(targets.back().path);
            }
            audio::write_separately(decoded, targets, out, job, [&](const fs::path& written) {
                outcome.written.push_back(written);
            });
        }
        job.begin_stage("exporting", kExportDoneAt, 1.0);
        if (run.subtitle_format) {
            const fs::path subtitles =
                folder / util::utf8_path(stem_of(input) + "." + *run.subtitle_format);
            if (*run.subtitle_format == "vtt")
                audio::escrever_vtt(cut.clips, subtitles);
            else
                audio::escrever_srt(cut.clips, subtitles);
            outcome.written.push_back(subtitles);
        }
        for (const auto& [file, text] : lists) {
            audio::write_text_file(file, text);
            outcome.written.push_back(file);
        }
        job.throw_if_cancelled();
        outcome.ok = true;
    } catch (const audio::PartlyWritten& partial) {
        if (partial.failure) {
            try {
                std::rethrow_exception(partial.failure);
            } catch (const std::exception& e) {
                fail(outcome, &e, job);
            }
        } else {
            fail(outcome, nullptr, job);
        }
    } catch (const util::Cancelled&) {
        fail(outcome, nullptr, job);
    } catch (const std::exception& e) {
        fail(outcome, &e, job);
    }
    // The clips' files in the clips' order, whichever worker finished first; the others after
    // them, as written.
    const auto rank = [&](const fs::path& f) {
        return std::find(outcome.clip_files.begin(), outcome.clip_files.end(), f) -
               outcome.clip_files.begin();
    };
    std::stable_sort(outcome.written.begin(), outcome.written.end(),
                     [&](const fs::path& a, const fs::path& b) { return rank(a) < rank(b); });
    job.finish();
    return outcome;
}

FileOutcome subtitles_one(const Run& run, const fs::path& input, const std::string& stem,
                          const fs::path& folder, util::Job& job) {
    const util::JobScope scope(&job);
    FileOutcome outcome;
    outcome.input = input;
    outcome.folder = folder;
    try {
        check_input(input);
        const std::string key = transcription_key();
        job.begin_stage("transcribing", 0, 0.95);
        const auto number = [](std::string_view k) {
            return config::optional_number(config::default_of(config::SUBTITLE_DEFAULTS(), k), k);
        };
        audio::ReadingLimits limits{kCharsPerLine, kLinesPerCue, kCharsPerSecond};
        limits.min_gap = number("min_gap").value_or(0.0);
        const audio::Clips sentences = audio::transcrever_arquivo(input, key, run.language);
        const audio::Clips cues =
            audio::subtitle_cues(sentences, number("target_duration"), number("min_duration"),
                                 number("max_duration"), limits, input);
        if (cues.empty()) throw std::runtime_error("Nenhuma fala detectada pela transcrição.");
        outcome.clips = cues;
        job.throw_if_cancelled();
        job.begin_stage("exporting", 0.95, 1.0);
        make_folder(folder);
        const fs::path file = folder / util::utf8_path(stem + "_legenda." + *run.subtitle_format);
        if (*run.subtitle_format == "vtt")
            audio::escrever_vtt(cues, file);
        else
            audio::escrever_srt(cues, file);
        outcome.written.push_back(file);
        outcome.duration = cues.back().end;
        outcome.ok = true;
    } catch (const util::Cancelled&) {
        fail(outcome, nullptr, job);
    } catch (const std::exception& e) {
        fail(outcome, &e, job);
    }
    job.finish();
    return outcome;
}

util::Json outcome_json(const FileOutcome& o) {
    util::Json out;
    out["entrada"] = util::path_utf8(o.input);
    out["ok"] = o.ok;
    if (!o.ok) {
        out["error"] = o.error;
        if (o.cancelled) out["cancelado"] = true;
    } else if (o.warning) {
        out["aviso"] = *o.warning;
    }
    out["pasta"] = util::path_utf8(o.folder);
    out["duracao"] = o.duration;
    out["trechos"] = o.ok ? o.clips.size() : 0;
    util::Json clips = util::Json::array();
    if (o.ok)
        for (std::size_t i = 0; i < o.clips.size(); ++i) {
            util::Json c = {{"start", o.clips[i].start},
                            {"end", o.clips[i].end},
                            {"duration", o.clips[i].end - o.clips[i].start}};
            if (i < o.clip_files.size()) c["arquivo"] = util::path_utf8(o.clip_files[i]);
            clips.push_back(std::move(c));
        }
    out["clips"] = std::move(clips);
    util::Json written = util::Json::array();
    for (const auto& f : o.written) written.push_back(util::path_utf8(f));
    out["arquivos"] = std::move(written);
    return out;
}

std::string safe_name(const std::string& stem) {
    constexpr std::size_t kMaxName = 120;
    std::string t = util::to_valid_utf8(stem);
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    t = util::first_code_points(util::trim(t), kMaxName);
    while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
    if (t.empty()) return "arquivo";
    if (util::forbidden_on_windows(t)) t += "_";
    return t;
}

std::vector<std::string> distinct_names(const std::vector<std::string>& names) {
    const auto folded = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::set<std::string> taken, used;
    for (const auto& n : names) taken.insert(folded(n));
    std::vector<std::string> out;
    for (const auto& name : names) {
        std::string chosen = name;
        if (used.count(folded(chosen))) {
            for (int k = 2;; ++k) {
                chosen = name + " (" + std::to_string(k) + ")";
                if (!taken.count(folded(chosen)) && !used.count(folded(chosen))) break;
            }
        }
        used.insert(folded(chosen));
        out.push_back(chosen);
    }
    return out;
}

}  // namespace marloft::cli
