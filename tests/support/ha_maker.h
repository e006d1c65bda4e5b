// HA archives made byte by byte for the tests and the fuzz seeds: no Debian
// package writes HA. Members are stored (CPY) with their CRC-32, or carry
// another method's number over data that is not decoded here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_bytes.h"

namespace brisko::test::ha {

enum Method : unsigned {
    cpy = 0,
    asc = 1,
    hsc = 2,
    directory = 14,
    special = 15,
};

/// The Unix machine block HA 0.999 writes: type 2, mode 0644, uid 0, gid 0.
inline const std::string unix_block("\x02\xA4\x01\x00\x00\x00\x00", 7);

struct Member {
    std::string path; ///< folders with "/" after each ("DOCS/"), empty at the top
    std::string name;
    std::string data;
    std::uint32_t time = 0; ///< seconds since the epoch, UTC
    unsigned method = cpy;
    std::string machine = unix_block;
    unsigned version = 2;
    bool bad_crc = false;
};

/// The member count, then each member's header and data.
inline std::string archive(const std::vector<Member>& members) {
    std::string out = "HA";
    put16(out, static_cast<std::uint32_t>(members.size()));
    for (const Member& m : members) {
        out += static_cast<char>((m.version << 4) | m.method);
        put32(out, static_cast<std::uint32_t>(m.data.size()));
        put32(out, static_cast<std::uint32_t>(m.data.size()));
        put32(out, crc32_of(m.data) ^ (m.bad_crc ? 1u : 0u));
        put32(out, m.time);
        for (char c : m.path)
            out += c == '/' ? '\xFF' : c;
        out += '\0';
        out += m.name;
        out += '\0';
        out += static_cast<char>(m.machine.size());
        out += m.machine;
        out += m.data;
    }
    return out;
}

} // namespace brisko::test::ha
