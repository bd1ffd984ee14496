// The cut list writers: a cut's clips as text that other programs read. CSV for spreadsheets, a
// label track for multitrack editors, a CUE sheet and video-description chapters of the joined
// file, a JSON list, and ffmpeg's metadata form of the joined file's chapters. Pure functions;
// any thread. Numbers are written with std::to_chars, never through the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloft::audio {

// The line break of this system's text files (subtitles, lists): CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view NATIVE_LINE_BREAK = "\r\n";
#else
inline constexpr std::string_view NATIVE_LINE_BREAK = "\n";
#endif

// One clip of a list: its times in the recording (seconds), the name it is exported under and
// its text, and where it lies in the joined file, in frames of the audio (the joined export
// lays the clips end to end, joined_frames in clip_audio.h).
struct ListedClip {
    double start = 0;
    double end = 0;
    std::string name;
    std::string text;
    std::int64_t joined_from = 0;
    std::int64_t joined_to = 0;
};

struct CutList {
    std::vector<ListedClip> clips;
    int sample_rate = 44100;    // of the frames of joined_from and joined_to
    std::string source;         // the recording's name, as the user gave it
    std::string joined_file;    // the joined file's name (the CUE sheet's FILE)
    std::string joined_format;  // its format name ("mp3", "wav", ...)
};

enum class ListForm { csv, labels, cue, chapters, json };

// "csv", "rotulos", "cue", "capitulos", "json"; nullopt for any other name.
std::optional<ListForm> list_form(std::string_view name);
// The names list_form reads, as a user would type them: "csv|rotulos|cue|capitulos|json".
extern const char* const kListFormNames;

// The list's file name: "<stem>_trechos.csv", "<stem>_rotulos.txt", "<joined stem>.cue" (beside
// the file it describes), "<stem>_capitulos.txt", "<stem>_trechos.json".
std::string list_file_name(ListForm form, std::string_view source_stem,
                           std::string_view joined_stem);

// The most tracks a CUE sheet may hold (TRACK 01 to 99).
inline constexpr std::size_t kMaxCueTracks = 99;

// The list in `form`, with `line_break` between lines (CSV always takes CR LF, as RFC 4180
// says). Throws std::invalid_argument for a CUE sheet of more than kMaxCueTracks clips, with
// the user's message.
std::string list_text(ListForm form, const CutList& list, std::string_view line_break);

// "inicio,fim,duracao,nome,texto", then a line per clip: seconds with three decimals and a dot,
// the duration from the rounded times; a field holding a comma, a quote, CR or LF quoted with
// its quotes doubled (RFC 4180). Lines end in CR LF.
std::string csv_text(const CutList& list);

// "start<TAB>end<TAB>label" a clip, seconds with six decimals; tabs and line breaks in the
// name become spaces.
std::string labels_text(const CutList& list, std::string_view line_break);

// FILE naming the joined file, then TRACK nn AUDIO, TITLE (the name; its quotes become
// apostrophes, which the format cannot escape) and INDEX 01 mm:ss:ff at the clip's place in the
// joined file, in CD frames of 1/75 s (nearest), minutes past 99 as they come.
std::string cue_text(const CutList& list, std::string_view line_break);

// "MM:SS name" a clip at its place in the joined file (the first at 00:00), "H:MM:SS name"
// when the joined file lasts an hour or more; seconds truncated.
std::string chapters_text(const CutList& list, std::string_view line_break);

// {"formato": "marloft-trechos", "versao": 1, "audio", "trechos": [{"start", "end",
// "duration", "nome", "text"}...]}, in the service's JSON text form.
std::string json_text(const CutList& list);

// A chapter of an encoded file: frames of its audio and a title.
struct Chapter {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string title;
};
// ffmpeg's FFMETADATA1 form with a [CHAPTER] a chapter in TIMEBASE 1/sample_rate, titles
// escaped as the form needs ('=', ';', '#', '\' behind a backslash; line breaks as spaces).
std::string ffmetadata_text(const std::vector<Chapter>& chapters, int sample_rate);

// The chapters of the joined file that `list` describes: each clip's place and name.
std::vector<Chapter> joined_chapters(const CutList& list);

}  // namespace marloft::audio
