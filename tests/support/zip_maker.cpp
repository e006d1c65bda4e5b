// ZIP archives with a shrunk member (see zip_maker.h).
#include "zip_maker.h"

#include <map>
#include <stdexcept>

namespace brisko::test::zip {

namespace {

constexpr unsigned first_free_code = 257; // 256 is the control code
constexpr unsigned code_bits = 9;
constexpr unsigned method_shrink = 1;
constexpr unsigned version_pkzip_1 = 10;

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Plain LZW over bytes, codes of 9 bits written from the lowest bit up. The
// reader adds each new string one code later than the writer, as every LZW
// reader does, and both hand out the codes from 257 in order.
std::string shrink(const std::string& data) {
    std::map<std::string, unsigned> codes;
    for (unsigned byte = 0; byte < 256; ++byte) codes[std::string(1, static_cast<char>(byte))] = byte;
    unsigned next = first_free_code;
    std::string out;
    std::uint32_t bits = 0;
    unsigned held = 0;
    auto emit = [&](unsigned code) {
        bits |= code << held;
        held += code_bits;
        while (held >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    };
    if (data.empty()) return out;
    std::string current(1, data[0]);
    for (std::size_t at = 1; at < data.size(); ++at) {
        std::string longer = current + data[at];
        if (codes.count(longer)) {
            current = longer;
            continue;
        }
        emit(codes[current]);
        if (next >= (1u << code_bits)) throw std::length_error("too much data to shrink in 9 bits");
        codes[longer] = next++;
        current = std::string(1, data[at]);
    }
    emit(codes[current]);
    if (held > 0) out += static_cast<char>(bits & 0xFF);
    return out;
}

} // namespace

std::string shrunk(const std::string& name, const std::string& data, std::uint16_t dos_time,
                   std::uint16_t dos_date) {
    std::string packed = shrink(data);
    std::uint32_t crc = crc32(data);
    auto common = [&](std::string& out) {
        put16(out, version_pkzip_1); // version needed
        put16(out, 0);               // flags
        put16(out, method_shrink);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0); // extra field
    };
    std::string archive;
    put32(archive, 0x04034B50);
    common(archive);
    archive += name;
    archive += packed;

    std::string central;
    put32(central, 0x02014B50);
    put16(central, version_pkzip_1); // made by: MS-DOS, PKZIP 1.0
    common(central);
    put16(central, 0);    // comment
    put16(central, 0);    // disk
    put16(central, 0);    // internal attributes
    put32(central, 0x20); // the DOS archive attribute
    put32(central, 0);    // offset of the local header
    central += name;

    std::uint32_t central_at = static_cast<std::uint32_t>(archive.size());
    archive += central;
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, 1);
    put16(archive, 1);
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, central_at);
    put16(archive, 0);
    return archive;
}

} // namespace brisko::test::zip
