// The fields that the test archive makers write: ZIP and RAR both store their
// numbers lowest byte first and check their members with the CRC-32 that
// zlib computes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <zlib.h>

namespace brisko::test {

/// Appends the low 16 bits of value, lowest byte first.
inline void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

/// Appends value as four bytes, lowest first.
inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

/// The CRC-32 of ZIP and RAR over the bytes.
inline std::uint32_t crc32_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

} // namespace brisko::test
