// What brisko-diz's readers read from: the archive's bytes by offset, its
// size, and the budget of data that one search may decode in all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brisko::diz {

/// Raw bytes of the archive: up to size bytes from offset into out (fewer at
/// its end, none past it); false on a read error.
using ByteSource = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

/// The little-endian field of two or four bytes at offset of bytes, which
/// the caller has checked to hold it.
inline std::uint16_t le16(std::string_view bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
}
inline std::uint32_t le32(std::string_view bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(le16(bytes, offset)) |
           static_cast<std::uint32_t>(le16(bytes, offset + 2)) << 16;
}

/// An archive as the readers see it.
struct Archive {
    const ByteSource& read;
    std::uint64_t size = 0;
};

/// The most data one search decodes, the member and all it passes on the way
/// (entries of a solid archive, the member past what is kept): an archive
/// that needs more is a bomb, and the search stops.
inline constexpr std::uint64_t decoded_bytes_max = 64ull * 1024 * 1024;

/// Counts what a search decodes against decoded_bytes_max.
class DecodeBudget {
  public:
    /// Takes count decoded bytes; false once the budget is spent.
    bool spend(std::uint64_t count) {
        used_ += count;
        return used_ <= decoded_bytes_max;
    }
    bool spent() const { return used_ > decoded_bytes_max; }
    std::uint64_t used() const { return used_; }

  private:
    std::uint64_t used_ = 0;
};

} // namespace brisko::diz
