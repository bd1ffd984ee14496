// SHA-256 (FIPS 180-4), fed in pieces, for content fingerprints that must equal the page's own
// (crypto.subtle.digest). Not for secrets: nothing here is kept from timing or wiped. One
// Sha256 belongs to one thread at a time; the free function is pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marloft::util {

class Sha256 {
  public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything fed; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

  private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes fed
};

// The digest of `bytes` in lowercase hexadecimal (64 digits).
std::string sha256_hex(std::string_view bytes);

// `digest` in lowercase hexadecimal.
std::string hex(const std::array<std::uint8_t, 32>& digest);

}  // namespace marloft::util
