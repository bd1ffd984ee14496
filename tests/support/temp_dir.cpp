// Temp folders for tests. See temp_dir.h.
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/uuid.h"

namespace marloft::testing {

// Gives a test its own folder, plus helpers that read and write whole files as exact bytes and
// throw when a stream reports failure. The random suffix in the name keeps tests running side by
// side apart.
TempDir::TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("marloft_test_" + util::uuid4_hex());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code, a folder that can't be removed is ignored; an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps CR LF as two characters on Windows, so line breaks can be compared.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string native_line_breaks(const std::string& lf_text) {
    std::string out;
    for (const char c : lf_text) {
        if (c == '\n')
            out += kNativeLineBreak;
        else
            out += c;
    }
    return out;
}

}  // namespace marloft::testing
