/*
 * Computes both check sums a byte at a time through 256-entry tables built at compile time;
 * passing one call's result as the next call's crc continues the sum over a member read in blocks.
 */
#include "crc.h"

#include <array>

namespace brisko::diz {
namespace {

template <typename Word, Word polynomial> constexpr std::array<Word, 256> make_table() {
    std::array<Word, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        Word value = static_cast<Word>(n);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<Word>((value >> 1) ^ polynomial)
                                : static_cast<Word>(value >> 1);
        table[n] = value;
    }
    return table;
}

constexpr auto crc32_table = make_table<std::uint32_t, 0xEDB88320u>();
constexpr auto crc16_table = make_table<std::uint16_t, 0xA001u>();

} // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
    // Undoes the inversion that ended the previous call, so blocks chain as if hashed at once; a
    // starting 0 becomes 0xFFFFFFFF.
    crc = ~crc;
    for (char c : bytes)
        crc = crc32_table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint16_t crc16(std::string_view bytes, std::uint16_t crc) {
    for (char c : bytes)
        crc = static_cast<std::uint16_t>(crc16_table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^
                                         (crc >> 8));
    return crc;
}

} // namespace brisko::diz
