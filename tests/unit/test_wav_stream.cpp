// The reader of ffmpeg's WAV stream, fed by hand: blocks cut anywhere, the duration line before,
// after or without the PCM, and headers it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/error.h"
#include "audio/wav_stream.h"
#include "support/expect_throw.h"

namespace a = marloft::audio;

namespace {

// Copies the bytes in the machine's own order, so the streams built here are right on a
// little-endian machine, as WAV requires.
void put16(std::string& s, std::uint16_t v) {
    s.append(reinterpret_cast<const char*>(&v), 2);
}
void put32(std::string& s, std::uint32_t v) {
    s.append(reinterpret_cast<const char*>(&v), 4);
}

// A stream shaped like ffmpeg's on a pipe: unknown sizes, a metadata chunk before the data.
std::string wav_stream(int rate, int channels, const a::PcmSamples& samples, std::uint16_t tag = 1,
                       std::uint16_t bits = 16) {
    std::string s = "RIFF";
    put32(s, 0xFFFFFFFF);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, tag);
    put16(s, static_cast<std::uint16_t>(channels));
    put32(s, static_cast<std::uint32_t>(rate));
    // Byte rate and frame size are worked out for 16-bit samples even when another tag or bit
    // depth is passed, so a refusal test changes just the field it is about.
    put32(s, static_cast<std::uint32_t>(rate * channels * 2));
    put16(s, static_cast<std::uint16_t>(channels * 2));
    put16(s, bits);
    s += "LIST";
    // 27 = "INFO" (4) + "ISFT" (4) + its size field (4) + 15 bytes of text. A reader that skipped
    // 27 bytes instead of 28 would miss the start of the data chunk.
    put32(s, 27);  // odd: padded to 28
    s += "INFOISFT";
    put32(s, 15);
    // 13 characters and two zeros make the 15 bytes; the sixteenth, the literal's own terminator,
    // serves as the padding.
    s.append("Lavf59.27.100\0\0", 16);
    s += "data";
    put32(s, 0xFFFFFFFF);
    s.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    return s;
}

// Neighbours differ by 37 and values wrap at 16 bits. As 37 is odd, no value returns within 65536
// samples, so a lost, repeated or shifted sample shows up.
a::PcmSamples ramp(std::size_t n) {
    a::PcmSamples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i * 37 - 20000);
    return s;
}

// The comment tag holds a decoy of 99 hours. Only the line that begins with Duration, after its
// indent, states the real 2 seconds.
const std::string kDescription =
    "Input #0, mp3, from 'x.mp3':\n  Metadata:\n    comment         : Duration: 99:00:00.00, x\n"
    "  Duration: 00:00:02.00, start: 0.025057, bitrate: 128 kb/s\n"
    "  Stream #0:0: Audio: mp3, 1000 Hz, stereo, fltp, 128 kb/s\n";

// "after" means after the first block of the stream, "late" after the last one.
enum class When { before, after, never, late };

TEST(WavStream, BlocksCutAnywhereWithTheDurationAtAnyTime) {
    // Blocks of 1 and 333 bytes cut through header fields and through samples, so the reader has
    // to carry leftovers from one feed to the next. The last case sends 10 MB of PCM before any
    // duration.
    const struct {
        const char* what;
        int channels;
        std::size_t samples;
        std::size_t block;
        When when;
        bool reserved;  // the buffer was sized from the duration before the PCM went in
    } cases[] = {
        {"duration first, one block", 2, 4000, 1 << 20, When::before, true},
        {"duration first, byte by byte", 2, 4000, 1, When::before, true},
        {"duration after the first block", 2, 4000, 4096, When::after, true},
        {"odd blocks, six channels", 6, 12000, 333, When::after, true},
        {"no duration at all", 1, 3001, 1000, When::never, false},
        {"duration after more PCM than is held back", 2, 5'000'000, 1 << 20, When::late, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto samples = ramp(c.samples);
        const std::string stream = wav_stream(1000, c.channels, samples);
        a::WavStreamReader reader;
        if (c.when == When::before) reader.watch(kDescription);
        for (std::size_t at = 0; at < stream.size(); at += c.block) {
            reader.feed(std::string_view(stream).substr(at, c.block));
            // The description in two pieces, the second after the first block of the stream.
            if (c.when == When::after && at == 0) {
                // The cut at 90 falls just after the indent of the real Duration line. The reader
                // must join the pieces to tell that line from the decoy above it.
                reader.watch(std::string_view(kDescription).substr(0, 90));
                reader.watch(std::string_view(kDescription).substr(90));
            }
        }
        if (c.when == When::late) reader.watch(kDescription);
        const a::DecodedAudio audio = reader.finish();
        EXPECT_EQ(audio.sample_rate(), 1000);
        EXPECT_EQ(audio.channels(), c.channels);
        EXPECT_EQ(audio.samples(), samples);
        // 2 s stated: 2 s x 1.002 + 1 s of slack, reserved before the PCM arrived.
        const auto stated = static_cast<std::size_t>(3.004 * 1000 * c.channels);
        if (c.reserved) {
            EXPECT_EQ(audio.room(), stated);
        }
    }
}

TEST(WavStream, CutFramesAndOddBytesAtTheEnd) {
    a::WavStreamReader reader;
    std::string stream = wav_stream(8000, 2, {1, 2, 3, 4, 5});  // two frames and half of one
    stream += '\x07';                                           // and half a sample
    reader.feed(stream);
    // 11 bytes of PCM at 4 bytes a frame leave two whole frames, 8 bytes. The rest is dropped
    // without an error.
    EXPECT_EQ(reader.finish().samples(), (a::PcmSamples{1, 2, 3, 4}));
}

TEST(WavStream, RefusedStreams) {
    const std::string bad = "O ffmpeg produziu um cabeçalho WAV inesperado.";
    // Feeding and finishing are both inside the check, since a stream may be refused at either
    // step.
    const auto fails_with = [](const std::string& stream, const std::string& message) {
        a::WavStreamReader reader;
        EXPECT_THROW_MSG(
            {
                reader.feed(stream);
                reader.finish();
            },
            a::AudioError, message);
    };
    std::string not_riff = wav_stream(8000, 1, {1});
    not_riff[0] = 'X';
    fails_with(not_riff, bad);
    fails_with(wav_stream(8000, 1, {1}, 3), bad);     // float samples
    fails_with(wav_stream(8000, 1, {1}, 1, 8), bad);  // 8-bit samples
    fails_with(wav_stream(8000, 0, {}), bad);         // no channels
    // The data chunk arrives with no format chunk before it, so the samples could not be
    // interpreted.
    std::string data_first = "RIFF\xff\xff\xff\xffWAVEdata\xff\xff\xff\xff";
    fails_with(data_first, bad);
    // A header that merely stops early is reported as no audio, not as a bad header.
    fails_with("RIFF", "O ffmpeg não produziu áudio.");
    fails_with("", "O ffmpeg não produziu áudio.");
}

TEST(WavStream, PcmPastTheBoundIsRefused) {
    // kDescription states 2 s; at 1000 Hz stereo that is 8000 bytes of PCM.
    const auto samples = ramp(4000);
    const std::string stream = wav_stream(1000, 2, samples);
    // The bound is inclusive: 8000 bytes pass at 8000 and fail at 7999. Both figures round to 8
    // KB, which is why the message shows the same size twice.
    const struct {
        const char* what;
        std::uint64_t bound;
        bool stated;  // the description is given before the stream
        bool refused;
        const char* message;
    } cases[] = {
        {"stated length exactly at the bound", 8000, true, false, ""},
        {"stated length over the bound: refused before any PCM", 7999, true, true,
         "O áudio é grande demais para a memória deste computador: decodificado, ocuparia 8 KB, "
         "e o limite é 8 KB. Divida o arquivo em partes menores e processe cada uma."},
        {"no stated length: refused once the PCM passes the bound", 7999, false, true,
         "O áudio é grande demais para a memória deste computador: decodificado, ocuparia 8 KB, "
         "e o limite é 8 KB. Divida o arquivo em partes menores e processe cada uma."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a::WavStreamReader reader(c.bound);
        if (c.stated) reader.watch(kDescription);
        const auto run = [&] {
            // The header takes 80 bytes, so the first eight blocks carry 7920 bytes of PCM and the
            // ninth brings the total to 8000, past the bound of 7999.
            for (std::size_t at = 0; at < stream.size(); at += 1000)
                reader.feed(std::string_view(stream).substr(at, 1000));
            return reader.finish();
        };
        if (c.refused) {
            EXPECT_THROW_MSG(run(), a::AudioError, c.message);
        } else {
            EXPECT_EQ(run().samples(), samples);
        }
    }
    // A stated length that a lying header makes huge: 99 hours of 7.1 at 192 kHz.
    a::WavStreamReader reader(std::uint64_t{8} << 30);
    reader.watch("Input #0\n  Duration: 99:25:13.94, start: 0.000000\n");
    // 99:25:13.94 is 357913.94 s; times 192000 Hz, 8 channels and 2 bytes that is about 1024 GB in
    // units of 2^30. Only 16 samples are sent, so the refusal rests on the stated length. It comes
    // at feed and not at watch, because rate and channels are known only from the header.
    EXPECT_THROW_MSG(reader.feed(wav_stream(192000, 8, ramp(16))), a::AudioError,
                     "O áudio é grande demais para a memória deste computador: decodificado, "
                     "ocuparia 1024,0 GB, e o limite é 8,0 GB. Divida o arquivo em partes menores "
                     "e processe cada uma.");
}

TEST(WavStream, DurationLine) {
    // "seen" tells that the complete line has arrived, "seconds" whether it gave a time, so N/A is
    // seen without seconds. Hours may have more than two digits: 101 x 3600 = 363600. A Duration
    // inside a title does not count.
    const struct {
        const char* text;
        bool seen;
        double seconds;  // < 0: none
    } cases[] = {
        {"Input #0\n  Duration: 01:02:03.45, start: 0.0\n", true, 3723.45},
        {"Input #0\n  Duration: 101:00:00.00, bitrate: N/A\r\n", true, 363600.0},
        {"Input #0\n  Duration: N/A, start: 0.0, bitrate: N/A\n", true, -1},
        {"Input #0\n  Duration: 01:02:0", false, -1},  // the line is still arriving
        {"Input #0\n    title           : Duration: 01:00:00.00\n", false, -1},
        {"", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = a::find_duration(c.text);
        EXPECT_EQ(d.seen, c.seen);
        if (c.seconds < 0)
            EXPECT_FALSE(d.seconds.has_value());
        else
            EXPECT_DOUBLE_EQ(d.seconds.value_or(-1), c.seconds);
    }
}

}  // namespace
