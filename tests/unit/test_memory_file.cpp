// Memory files and views of them, and the WAV stream that a child writes into one: written here
// by the test itself, through the file's own descriptor, as a child would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/error.h"
#include "audio/wav_in_file.h"
#include "util/memory_file.h"

namespace a = marloft::audio;
namespace u = marloft::util;

namespace {

u::MemoryFile new_file() {
    auto file = u::MemoryFile::create("test");
    if (!file) throw std::runtime_error("no memory file");
    return std::move(*file);
}

// Writes at the file's offset, as a child given it as stdout does.
void put(const u::MemoryFile& file, const std::string& bytes) {
    ASSERT_EQ(::write(file.descriptor(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

std::string pcm(const std::vector<std::int16_t>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// The header that ffmpeg writes to a pipe: RIFF, a 16-bit PCM "fmt " chunk, an optional
// "LIST" chunk, and "data" with an unknown size.
std::string wav_header(int rate, int channels, std::size_t list_bytes = 0) {
    std::string h = "RIFF\xff\xff\xff\xffWAVE";
    const auto le32 = [&h](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [&h](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    h += "fmt ";
    le32(16);
    le16(1);
    le16(static_cast<std::uint16_t>(channels));
    le32(static_cast<std::uint32_t>(rate));
    le32(static_cast<std::uint32_t>(rate * channels * 2));
    le16(static_cast<std::uint16_t>(channels * 2));
    le16(16);
    if (list_bytes > 0) {
        h += "LIST";
        le32(static_cast<std::uint32_t>(list_bytes));
        h += std::string(list_bytes, 'i');
    }
    h += "data";
    le32(0xFFFFFFFF);
    return h;
}

const std::string kDescription =
    "Input #0, mp3, from 'x.mp3':\n  Duration: 00:00:01.00, start: 0\n";

}  // namespace

TEST(MemoryFile, ViewsShowTheFilesPagesAndKeepThemAfterTheFilesClose) {
    const std::size_t page = u::page_size();
    std::optional<u::MappedFiles> view;
    {
        u::MemoryFile first = new_file(), second = new_file();
        put(first, std::string(page, 'a') + std::string(page, 'b'));
        put(second, std::string(page, 'c') + std::string(page / 2, 'd'));
        EXPECT_EQ(second.offset(), page + page / 2);
        EXPECT_EQ(second.read(page - 2, 4), "ccdd");
        EXPECT_EQ(second.read(page + page / 2 - 1, 100), "d");  // short at the end
        // One page of each, then the second's partial last page.
        view = u::MappedFiles::map({{&first, page, page}, {&second, 0, page + page / 2}});
    }
    ASSERT_EQ(view->size(), 3 * page);
    const std::string shown(view->data(), 2 * page + page / 2);
    EXPECT_EQ(shown, std::string(page, 'b') + std::string(page, 'c') + std::string(page / 2, 'd'));

    // Placed over what was there, touched, and the addresses past a length given back.
    u::MemoryFile third = new_file();
    put(third, std::string(2 * page, 'e'));
    view->place(page, {&third, page, page});
    view->touch(0, view->size());
    EXPECT_EQ(std::string(view->data() + page - 1, 2), "be");
    view->shrink(page + 1);
    EXPECT_EQ(view->size(), 2 * page);

    // A piece that does not fit is refused, and the view stays as it was.
    EXPECT_THROW(view->place(page, {&third, 0, 2 * page}), std::system_error);
    EXPECT_EQ(view->data()[0], 'b');
}

TEST(MemoryFile, WritableViewsReachTheFile) {
    u::MemoryFile file = new_file();
    file.resize(u::page_size());
    EXPECT_EQ(file.read(0, 3), std::string(3, '\0'));
    {
        const auto view = u::MappedFiles::map({{&file, 0, u::page_size()}}, true);
        std::memcpy(view.data(), "xyz", 3);
    }
    EXPECT_EQ(file.read(0, 3), "xyz");
}

TEST(WavInFile, FollowsTheStreamFromWhereItStarts) {
    // The stream begins past bytes that are not its own (a part written after a gap), with a
    // metadata chunk in its header, and comes in pieces cut anywhere.
    u::MemoryFile file = new_file();
    const std::uint64_t start = 3 * u::page_size() + 2;
    file.set_offset(start);
    a::WavInFile wav(file, start, 1 << 20);
    EXPECT_FALSE(wav.look());
    EXPECT_FALSE(wav.format());

    const std::string header = wav_header(8, 2, 26);
    put(file, header.substr(0, 30));
    EXPECT_TRUE(wav.look());
    EXPECT_FALSE(wav.format());
    put(file, header.substr(30) + pcm({1, 2, 3}));
    wav.watch(kDescription.substr(0, 40));
    EXPECT_TRUE(wav.look());
    ASSERT_TRUE(wav.format());
    EXPECT_EQ(wav.format()->rate, 8);
    EXPECT_EQ(wav.pcm_start(), start + header.size());
    EXPECT_EQ(wav.pcm_bytes(), 6u);
    EXPECT_FALSE(wav.share_written());  // no duration stated yet
    wav.watch(kDescription.substr(40));
    ASSERT_TRUE(wav.share_written());
    EXPECT_DOUBLE_EQ(*wav.share_written(), 1.5 / 8);  // a frame and a half of eight

    // The last frame cut short and an odd byte: whole frames only.
    put(file, pcm({4, 5}) + "\x07");
    const a::DecodedAudio audio = wav.finish();
    EXPECT_EQ(audio.channels(), 2);
    EXPECT_EQ(audio.samples(), (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(audio.room(), 4u);

    // A copy has samples of its own; a fade of the view leaves the file as it was.
    const a::DecodedAudio copy = audio;
    EXPECT_EQ(copy.samples(), audio.samples());
    EXPECT_NE(copy.samples().data(), audio.samples().data());
    a::DecodedAudio view_again = audio;
    const a::DecodedAudio faded = a::DecodedAudio(std::move(view_again)).fade_out(1000);
    EXPECT_EQ(faded.samples().back(), 0);
    EXPECT_EQ(file.read(start + header.size(), 8), pcm({1, 2, 3, 4}));
}

TEST(WavInFile, RefusesWhatThePipesReaderRefuses) {
    const std::string too_long_prefix =
        "O áudio é grande demais para a memória deste computador: decodificado, ocuparia ";
    struct Case {
        const char* what;
        std::string stream;
        std::string description;
        std::uint64_t bound;
        std::string message;  // a prefix of what() from finish()
    } cases[] = {
        {"no header at all", "", kDescription, 1 << 20, "O ffmpeg não produziu áudio."},
        {"a header that is not WAV", "RIFX0000WAVEfmt ", kDescription, 1 << 20,
         "O ffmpeg produziu um cabeçalho WAV inesperado."},
        // One second of 8 Hz stereo is 32 bytes.
        {"a stated duration past the bound", wav_header(8, 2), kDescription, 31,
         too_long_prefix + "1 KB"},
        {"PCM past the bound, with no duration stated", wav_header(8, 2) + std::string(40, 'p'), "",
         32, too_long_prefix + "1 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        u::MemoryFile file = new_file();
        a::WavInFile wav(file, 0, c.bound);
        put(file, c.stream);
        std::string message = "(no error)";
        try {
            wav.watch(c.description);
            wav.look();
            wav.finish();
        } catch (const a::AudioError& e) {
            message = e.what();
        }
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    }
}
