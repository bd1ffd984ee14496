// A recording's fingerprint as the service computes it, against the page's rule written out
// here: SHA-256 of "<size>\n", the first MiB and, after it, the last MiB (never the same bytes
// twice), for sizes on either side of one and two MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "project/project_audio.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace marloft::project {
namespace {

using marloft::testing::TempDir;

std::string page_fingerprint(const std::string& bytes) {
    const std::size_t mib = 1 << 20;
    std::string hashed = std::to_string(bytes.size()) + "\n" + bytes.substr(0, mib);
    if (bytes.size() > mib) hashed += bytes.substr(std::max(mib, bytes.size() - mib));
    return util::sha256_hex(hashed);
}

TEST(AudioFingerprint, IsThePagesForEverySize) {
    const std::size_t mib = 1 << 20;
    const TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, mib - 1, mib, mib + 1,
                                   mib + mib / 2, 2 * mib, 2 * mib + 1, 3 * mib + 7}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
        const auto file = dir / ("audio-" + std::to_string(size));
        testing::write_file(file, bytes);
        EXPECT_EQ(audio_fingerprint(file), page_fingerprint(bytes)) << size << " bytes";
    }
}

TEST(AudioFingerprint, ReadsNoFolderAndNoLink) {
    const TempDir dir;
    testing::write_file(dir / "a.wav", "RIFF");
    EXPECT_THROW(audio_fingerprint(dir.path()), std::system_error);
    EXPECT_THROW(audio_fingerprint(dir / "sumiu.wav"), std::system_error);
#ifndef _WIN32
    std::filesystem::create_symlink(dir / "a.wav", dir / "link.wav");
    EXPECT_THROW(audio_fingerprint(dir / "link.wav"), std::system_error);
#endif
}

}  // namespace
}  // namespace marloft::project
