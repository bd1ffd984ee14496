// Checking a project's envelope. See project_format.h.
#include "project/project_format.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "audio/clip_limits.h"
#include "util/ascii.h"
#include "util/json_scan.h"
#include "util/utf8.h"

namespace marloft::project {
namespace {

using Kind = util::JsonScanReader::Kind;

// A value's text as a message quotes it: short, whole characters.
std::string excerpt(std::string_view raw) {
    const std::string head = util::first_code_points(raw, 40);
    return head.size() < raw.size() ? head + "…" : head;
}

std::optional<double> number_of(std::string_view raw) {
    double value = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> integer_of(std::string_view raw) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
    return value;
}

// What a member's value is, as the envelope judges it.
enum class Shape { object, array, string, number, boolean, null };

Shape shape_of(Kind kind) {
    switch (kind) {
        case Kind::string:
            return Shape::string;
        case Kind::number:
            return Shape::number;
        case Kind::boolean:
            return Shape::boolean;
        case Kind::null:
            break;
    }
    return Shape::null;
}

// One member as it came: absent, or its shape and, for a scalar, its text (a string's decoded).
struct Member {
    bool present = false;
    Shape shape = Shape::null;
    std::string raw;

    void set(Shape s, std::string_view text = {}) {
        present = true;
        shape = s;
        raw = s == Shape::string ? util::json_unescape(text) : std::string(text);
    }
    bool is(Shape s) const { return present && shape == s; }
    // Absent, null, or of shape `s`.
    bool optional(Shape s) const { return !present || shape == Shape::null || shape == s; }
};

bool is_blank_text(std::string_view text) {
    // Most names begin with a letter: only one that begins with white space (or with other
    // than ASCII) is decoded to be judged.
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) break;
        const bool space = (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
        if (!space) return false;
    }
    return util::trim(text).empty();
}

// Reads the envelope while the scan checks the grammar. Only the members the envelope needs
// are kept; a member given twice counts as its last value, as it does for the page that reads
// the document back. Judged once the scan ends, so that the version, wherever it stands,
// decides first whether the rest can be judged at all.
class EnvelopeReader : public util::JsonScanReader {
  public:
    // Never moved: a frame's key may be a view into the frame's own decoded_key, and the scan
    // opens no more than kMaxProjectDepth containers.
    EnvelopeReader() { stack_.reserve(kMaxProjectDepth + 1); }

    bool begin_object() override { return begin(Shape::object); }
    bool begin_array() override { return begin(Shape::array); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(std::string_view raw) override {
        Frame& f = stack_.back();
        if (f.role == Role::root || f.role == Role::file || f.role == Role::clip) {
            // A member name written with escapes means what it decodes to.
            if (raw.find('\\') == std::string_view::npos) {
                f.key = raw;  // a view into the text, which outlives the scan
            } else {
                f.decoded_key = util::json_unescape(raw);
                f.key = f.decoded_key;
            }
        }
        return true;
    }

    bool scalar(Kind kind, std::string_view raw) override {
        if (stack_.empty()) {
            not_object_ = true;
            return false;
        }
        begin_value(shape_of(kind), raw);
        return true;
    }

    // The envelope as read, or why it is refused.
    Summary summary() const {
        if (not_object_) throw Refused("o documento não é um objeto JSON.");
        check_version();
        if (!file_.present) throw Refused("falta a identidade do arquivo de áudio (\"arquivo\").");
        if (!file_.is(Shape::object))
            throw Refused("a identidade do arquivo de áudio (\"arquivo\") não é um objeto.");
        Summary s;
        if (!name_.is(Shape::string) || is_blank_text(name_.raw))
            throw Refused("falta o nome do arquivo de áudio (\"arquivo.nome\").");
        s.name = name_.raw;
        const auto size = size_.is(Shape::number) ? integer_of(size_.raw) : std::nullopt;
        if (!size || *size < 0)
            throw Refused(
                "o tamanho do arquivo de áudio (\"arquivo.tamanho\") não é um número "
                "inteiro de bytes.");
        s.size = static_cast<std::uint64_t>(*size);
        const auto modified = modified_.is(Shape::number) ? number_of(modified_.raw) : std::nullopt;
        if (!modified)
            throw Refused(
                "a data de modificação do arquivo de áudio (\"arquivo.modificado\", em "
                "milissegundos desde 1970) não é um número.");
        s.modified = *modified;
        if (!fingerprint_.is(Shape::string) || !valid_project_id(fingerprint_.raw))
            throw Refused(
                "a impressão digital do arquivo de áudio (\"arquivo.impressao\") deve "
                "ter de " +
                std::to_string(kMinFingerprint) + " a " + std::to_string(kMaxFingerprint) +
                " letras sem acento, algarismos, \"-\" ou \"_\".");
        s.fingerprint = fingerprint_.raw;
        if (!path_.optional(Shape::string))
            throw Refused("o caminho do arquivo de áudio (\"arquivo.caminho\") não é um texto.");
        if (path_.is(Shape::string)) s.path = path_.raw;
        if (!duration_.optional(Shape::number))
            throw Refused("a duração do áudio (\"arquivo.duracao\") não é um número.");
        if (duration_.is(Shape::number)) {
            s.duration = number_of(duration_.raw);
            if (!s.duration || *s.duration < 0)
                throw Refused(
                    "a duração do áudio (\"arquivo.duracao\") não é um número de "
                    "segundos.");
        }

        if (!clips_.present) throw Refused("falta a lista de trechos (\"trechos\").");
        if (!clips_.is(Shape::array)) throw Refused("os trechos (\"trechos\") não são uma lista.");
        if (clip_count_ > audio::kMaxClips)
            throw Refused("são " + std::to_string(clip_count_) + " trechos, e o limite é " +
                          std::to_string(audio::kMaxClips) + ".");
        if (not_a_clip_)
            throw Refused("o trecho " + std::to_string(not_a_clip_) + " não é um objeto.");
        s.clips = clip_count_;
        s.named = named_count_;
        s.cues = cue_count_;
        if (!cues_.optional(Shape::array))
            throw Refused("as legendas (\"legendas\") não são uma lista.");
        if (cue_count_ > audio::kMaxClips)
            throw Refused("são " + std::to_string(cue_count_) + " legendas, e o limite é " +
                          std::to_string(audio::kMaxClips) + ".");
        if (!undo_.optional(Shape::array))
            throw Refused("o histórico (\"historico\") não é uma lista.");
        if (undo_count_ > kMaxUndoSteps)
            throw Refused("o histórico tem " + std::to_string(undo_count_) +
                          " passos, e o limite é " + std::to_string(kMaxUndoSteps) + ".");
        if (!settings_.optional(Shape::object))
            throw Refused("as configurações do corte (\"cfg\") não são um objeto.");
        if (!export_.optional(Shape::object))
            throw Refused("as configurações da exportação (\"exportacao\") não são um objeto.");

        const auto changed = changed_.is(Shape::number) ? number_of(changed_.raw) : std::nullopt;
        if (!changed)
            throw Refused(
                "falta a hora da última alteração (\"alterado\", em milissegundos desde "
                "1970).");
        s.changed = *changed;
        return s;
    }

  private:
    // What an open container is to the envelope.
    enum class Role { root, file, clips, clip, counted, other };
    struct Frame {
        Role role;
        std::string_view key{};     // the member being read, in roles root, file and clip
        std::string decoded_key{};  // its text when it was written with escapes
        bool named = false;         // clip: its "nome" is a text that is not blank
    };

    Member& member_of_file(std::string_view key) {
        if (key == "nome") return name_;
        if (key == "tamanho") return size_;
        if (key == "modificado") return modified_;
        if (key == "impressao") return fingerprint_;
        if (key == "caminho") return path_;
        if (key == "duracao") return duration_;
        return ignored_;
    }

    Member& member_of_root(std::string_view key) {
        if (key == "versao") return version_;
        if (key == "alterado") return changed_;
        if (key == "arquivo") return file_;
        if (key == "trechos") return clips_;
        if (key == "legendas") return cues_;
        if (key == "historico") return undo_;
        if (key == "cfg") return settings_;
        if (key == "exportacao") return export_;
        return ignored_;
    }

    // A value of `shape` begins where the innermost open container is: notes it, and returns
    // what it is to the envelope when it is a container.
    Role begin_value(Shape shape, std::string_view raw = {}) {
        Frame& f = stack_.back();
        switch (f.role) {
            case Role::root: {
                Member& m = member_of_root(f.key);
                m.set(shape, raw);
                if (&m == &file_ && shape == Shape::object) {
                    name_ = size_ = modified_ = fingerprint_ = path_ = duration_ = Member();
                    return Role::file;
                }
                if (&m == &clips_ && shape == Shape::array) {
                    clip_count_ = named_count_ = not_a_clip_ = 0;
                    return Role::clips;
                }
                if ((&m == &cues_ || &m == &undo_) && shape == Shape::array) {
                    counter_ = &m == &cues_ ? &cue_count_ : &undo_count_;
                    *counter_ = 0;
                    return Role::counted;
                }
                return Role::other;
            }
            case Role::file:
                member_of_file(f.key).set(shape, raw);
                return Role::other;
            case Role::clips:
                ++clip_count_;
                if (shape == Shape::object) return Role::clip;
                if (!not_a_clip_) not_a_clip_ = clip_count_;
                return Role::other;
            case Role::clip:
                if (f.key == "nome")
                    f.named =
                        shape == Shape::string && !(raw.find('\\') == std::string_view::npos
                                                        ? is_blank_text(raw)
                                                        : is_blank_text(util::json_unescape(raw)));
                return Role::other;
            case Role::counted:
                ++*counter_;
                return Role::other;
            case Role::other:
                break;
        }
        return Role::other;
    }

    bool begin(Shape shape) {
        if (stack_.empty()) {
            if (shape != Shape::object) {
                not_object_ = true;
                return false;
            }
            stack_.push_back(Frame{Role::root});
            return true;
        }
        const Role role = begin_value(shape);
        // The depth of everything else is the scan's to bound; the envelope needs no frame
        // for it, but the frames must pair with the ends.
        stack_.push_back(Frame{role});
        return true;
    }

    bool end() {
        if (stack_.back().role == Role::clip && stack_.back().named) ++named_count_;
        stack_.pop_back();
        return true;
    }

    void check_version() const {
        if (!version_.present) throw Refused("falta a versão do formato (\"versao\").");
        const auto v = version_.is(Shape::number) ? integer_of(version_.raw) : std::nullopt;
        if (v && *v == FORMAT_VERSION) return;
        if (v && *v > FORMAT_VERSION)
            throw Refused("o formato é da versão " + std::to_string(*v) +
                          ", mais nova que a que este programa lê (" +
                          std::to_string(FORMAT_VERSION) + "). Atualize o Marloft.");
        const bool container = version_.is(Shape::object) || version_.is(Shape::array);
        throw Refused("a versão do formato (\"versao\") não é conhecida: " +
                      (container                    ? std::string("[...]")
                       : version_.is(Shape::string) ? "\"" + excerpt(version_.raw) + "\""
                                                    : excerpt(version_.raw)) +
                      ".");
    }

    std::vector<Frame> stack_;
    bool not_object_ = false;
    Member version_, changed_, file_, clips_, cues_, undo_, settings_, export_;
    Member name_, size_, modified_, fingerprint_, path_, duration_, ignored_;
    std::size_t clip_count_ = 0, named_count_ = 0, undo_count_ = 0, cue_count_ = 0;
    std::size_t not_a_clip_ = 0;  // the first entry of "trechos" that is not an object, from 1
    std::size_t* counter_ = &undo_count_;
};

}  // namespace

bool valid_project_id(std::string_view id) {
    return util::is_token(id, kMinFingerprint, kMaxFingerprint);
}

Summary read_project(std::string_view text) {
    if (text.size() > kMaxProjectBytes)
        throw Refused("o documento tem mais de " + std::to_string(kMaxProjectBytes >> 20) +
                      " MiB.");
    if (text.starts_with("\xEF\xBB\xBF"))
        throw Refused("o documento começa com uma marca de ordem de bytes (BOM); grave-o sem ela.");
    EnvelopeReader reader;
    const util::JsonScanResult scanned = util::scan_json(text, reader, kMaxProjectDepth);
    using Error = util::JsonScanResult::Error;
    switch (scanned.error) {
        case Error::none:
            break;
        case Error::stopped:
            // The reader stops only where the document begins with something else than an
            // object, which summary() says.
            break;
        case Error::too_deep:
            throw Refused("o documento tem mais de " + std::to_string(kMaxProjectDepth) +
                          " níveis de aninhamento.");
        case Error::not_utf8:
            throw Refused("o documento não é UTF-8 válido (byte " + std::to_string(scanned.offset) +
                          ").");
        case Error::syntax:
            throw Refused("o documento não é um JSON válido (byte " +
                          std::to_string(scanned.offset) + ").");
    }
    return reader.summary();
}

}  // namespace marloft::project
