// The check sums of the archive formats: CRC-32 (ZIP, ARJ, ZOO's headers) and
// CRC-16 with the polynomial 0xA001 (ARC, PAK, LZH, ZOO's data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisko::diz {

/// CRC-32 (reflected 0xEDB88320), continued from crc (0 to start).
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);
/// CRC-16 (reflected 0xA001, starting at 0), continued from crc.
std::uint16_t crc16(std::string_view bytes, std::uint16_t crc = 0);

} // namespace brisko::diz
