// The reader of JSON cut lists: the list that cut_lists.h writes ({"trechos": [{"start", "end",
// "nome", "text"}...]}), a project ({"trechos": [{"inicio", "fim", "nome", "texto",
// "marcado"}...]}, project_format.h), or a bare array of such items. A scan of the text finds
// the line where each item begins, so that a bad item is named by its line like a bad line of
// the other forms. See cut_list_readers.h.
#include <cmath>
#include <limits>

#include "audio/cut_list_readers.h"
#include "util/json_scan.h"
#include "util/json_values.h"

namespace marloft::audio::list_import {
namespace {

using util::Json;

// Marks an item whose first key or value has not been met yet. The largest size_t cannot be a real
// offset in the text.
constexpr std::size_t kNoPlace = std::numeric_limits<std::size_t>::max();

// Where each item of the list begins, in bytes: the place of its first key or value. The items
// are the elements of the top array, or of the top object's last "trechos" member, which is the
// one a parser keeps.
class ItemPlaces : public util::JsonScanReader {
  public:
    explicit ItemPlaces(std::string_view text) : text_(text) {}
    const std::vector<std::size_t>& places() const { return places_; }

    bool begin_object() override {
        // Has to run before depth_ grows: value_begins compares the depth of the container this
        // object sits in, not the depth of its own members. A brace carries no text to measure
        // from, hence kNoPlace.
        value_begins(kNoPlace);
        ++depth_;
        return true;
    }
    bool begin_array() override {
        // Worked out before value_begins, which clears next_is_items_ at depth 1. For a top array
        // the items then sit at depth 1, for {"trechos": [...]} at depth 2.
        const bool items = depth_ == 0 || (depth_ == 1 && next_is_items_);
        value_begins(kNoPlace);
        ++depth_;
        if (items) {
            items_depth_ = depth_;
            // With a repeated "trechos" key, the places of the earlier array are dropped here, so
            // that the count matches the array the parser keeps.
            places_.clear();
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        // Closes the list. Without this, the elements of a later array at the same depth would
        // count as items: in {"trechos": [1], "x": [2]} both numbers sit at depth 2.
        if (depth_ == items_depth_) items_depth_ = -1;
        --depth_;
        return true;
    }
    bool key(std::string_view raw) override {
        seen(raw);
        // Compared after unescaping, so a key spelled with escapes matches here as it does in the
        // parsed document. Keys deeper than the top object are not looked at, so a "trechos"
        // inside an item changes nothing.
        if (depth_ == 1) next_is_items_ = util::json_unescape(raw) == "trechos";
        return true;
    }
    bool scalar(Kind, std::string_view raw) override {
        value_begins(offset(raw));
        seen(raw);
        return true;
    }

  private:
    std::size_t offset(std::string_view raw) const {
        // Holds only while `raw` is a view into the same buffer as text_, not a copy.
        return static_cast<std::size_t>(raw.data() - text_.data());
    }
    void value_begins(std::size_t place) {
        if (depth_ == 1) next_is_items_ = false;
        if (depth_ == items_depth_) {
            places_.push_back(place);
            waiting_ = place == kNoPlace;
        }
    }
    void seen(std::string_view raw) {
        if (waiting_) {
            places_.back() = offset(raw);
            waiting_ = false;
        }
    }

    std::string_view text_;
    int depth_ = 0;
    int items_depth_ = -1;
    bool next_is_items_ = false;
    bool waiting_ = false;
    std::vector<std::size_t> places_;
};

// The lines of increasing byte offsets; an item with no place takes the line before it.
std::vector<std::size_t> lines_of_places(std::string_view text,
                                         const std::vector<std::size_t>& places) {
    std::vector<std::size_t> lines;
    lines.reserve(places.size());
    std::size_t line = 1, at = 0;
    for (const std::size_t place : places) {
        if (place != kNoPlace) {
            for (; at < place && at < text.size(); ++at)
                if (text[at] == '\n' ||
                    (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n')))
                    ++line;
        }
        lines.push_back(line);
    }
    return lines;
}

const Json* either(const Json& item, const char* a, const char* b) {
    // The first key wins whenever it is present, even with a null value; the second is tried only
    // when the first is absent.
    if (const Json* v = util::find_member(item, a)) return v;
    return util::find_member(item, b);
}

// Counted from 1 for the reader. The messages put a "d" before it, so index 2 after "o fim" reads
// "o fim do trecho 3".
std::string clip_label(std::size_t index) {
    return "o trecho " + std::to_string(index + 1);
}

// A time is required: absent and null are both problems. nullopt means that the problem has
// already been added, so the caller has only to drop the clip.
std::optional<double> time_member(const Json& item, const char* key, const char* alias,
                                  const char* what, std::size_t index, std::size_t line,
                                  Problems& problems) {
    const Json* v = either(item, key, alias);
    if (!v || v->is_null()) {
        problems.add(line, clip_label(index) + " não tem " + what + " (\"" + key + "\" ou \"" +
                               alias + "\").");
        return std::nullopt;
    }
    if (!v->is_number() || !std::isfinite(v->get<double>())) {
        problems.add(line, std::string(what) + " d" + clip_label(index) +
                               " não é um número: " + util::json_text(*v) + ".");
        return std::nullopt;
    }
    return v->get<double>();
}

// Unlike a time, a text may be missing: absent or null gives an empty string, and nullopt is kept
// for a value of another type, already reported.
std::optional<std::string> text_member(const Json& item, const char* key, const char* alias,
                                       const char* what, std::size_t index, std::size_t line,
                                       Problems& problems) {
    const Json* v = either(item, key, alias);
    if (!v || v->is_null()) return std::string();
    if (!v->is_string()) {
        problems.add(line, std::string(what) + " d" + clip_label(index) +
                               " não é um texto: " + util::json_text(*v) + ".");
        return std::nullopt;
    }
    return v->get<std::string>();
}

}  // namespace

std::vector<ImportedClip> read_json(std::string_view text, Problems& problems) {
    ItemPlaces places(text);
    // The scan runs before the parser: it stops a text nested too deeply, gives the offset of a
    // syntax error, and collects the places of the items on the way.
    const util::JsonScanResult scan = util::scan_json(text, places);
    if (scan.error == util::JsonScanResult::Error::too_deep) {
        problems.add(0, "o JSON aninha mais de " + std::to_string(util::kMaxJsonDepth) +
                            " níveis; uma lista de trechos não chega a tanto.");
        return {};
    }
    if (scan.error != util::JsonScanResult::Error::none) {
        const std::vector<std::size_t> at = lines_of_places(text, {scan.offset});
        problems.add(at.front(), "o texto não é JSON válido a partir daqui.");
        return {};
    }
    Json doc;
    try {
        // The scan has already accepted the syntax and the depth, so what the parser still refuses
        // is put down to a number out of range.
        doc = util::parse_json(text);
    } catch (const std::exception&) {
        problems.add(0, "o JSON tem um número grande demais para ser lido.");
        return {};
    }
    const Json* items = doc.is_array() ? &doc : util::find_member(doc, "trechos");
    if (!items || !items->is_array()) {
        problems.add(0,
                     "o JSON não é uma lista de trechos nem um projeto do Marloft: falta a lista "
                     "\"trechos\".");
        return {};
    }
    const std::vector<std::size_t> lines = lines_of_places(text, places.places());
    std::vector<ImportedClip> clips;
    clips.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Json& item = (*items)[i];
        // Entry i of `lines` belongs to item i, since ItemPlaces adds one place per element of the
        // same array.
        const std::size_t line = i < lines.size() ? lines[i] : 1;
        if (!item.is_object()) {
            problems.add(line, clip_label(i) + " não é um objeto.");
            continue;
        }
        // All the members are read before any is tested, so an item with two bad members gives two
        // problems in one pass.
        const auto start = time_member(item, "start", "inicio", "o início", i, line, problems);
        const auto end = time_member(item, "end", "fim", "o fim", i, line, problems);
        auto name = text_member(item, "nome", "name", "o nome", i, line, problems);
        auto clip_text = text_member(item, "text", "texto", "o texto", i, line, problems);
        std::optional<bool> checked;
        // A tick of the wrong type adds its problem but does not drop the clip; `checked` just
        // stays empty.
        if (const Json* m = util::find_member(item, "marcado"); m && !m->is_null()) {
            if (m->is_boolean())
                checked = m->get<bool>();
            else
                problems.add(line, "\"marcado\" d" + clip_label(i) +
                                       " não é true nem false: " + util::json_text(*m) + ".");
        }
        if (!start || !end || !name || !clip_text) continue;
        clips.push_back({*start, *end, std::move(*name), std::move(*clip_text), checked, line});
    }
    return clips;
}

}  // namespace marloft::audio::list_import
