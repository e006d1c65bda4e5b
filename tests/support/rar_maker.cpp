// The byte layouts of the RAR 4 and RAR 5 block formats, for stored members.
#include "rar_maker.h"

#include <ctime>

#include "archive_bytes.h"

namespace brisko::test::rar {
namespace {

// Builds complete stored-only archives in memory, one writer per format, with every size and
// checksum computed from the member at hand. Both writers take a member's bytes from padded, put
// the header together in a separate string so that its CRC can be taken over the finished bytes,
// and then append CRC, header and data to the output. Nothing is really encrypted: such a member
// only carries the marks and a padded length.
constexpr std::size_t aes_block = 16;

// Seven bits go into each byte, lowest group first, with the top bit set while more follow: 300
// becomes AC 02. The loop tests at its end, so 0 still gives one byte.
void vint(std::string& out, std::uint64_t value) {
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
}

// An encrypted member always grows by 1 to 16 zero bytes: 5 bytes become 16, and 16 become 32.
std::string padded(const Member& member) {
    std::string data = member.data;
    if (member.encrypted) data.resize((data.size() / aes_block + 1) * aes_block, '\0');
    return data;
}

// The date fills the high half and the time the low half. Seconds are halved, so an odd second is
// lost; 1994-02-01 18:00:00 gives 0x1C419000.
std::uint32_t dos_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    return static_cast<std::uint32_t>(utc.tm_year - 80) << 25 |
           static_cast<std::uint32_t>(utc.tm_mon + 1) << 21 |
           static_cast<std::uint32_t>(utc.tm_mday) << 16 |
           static_cast<std::uint32_t>(utc.tm_hour) << 11 |
           static_cast<std::uint32_t>(utc.tm_min) << 5 | static_cast<std::uint32_t>(utc.tm_sec / 2);
}

} // namespace

std::string rar4(const std::vector<Member>& members) {
    // The length is passed because the bytes contain zeros, at which a plain literal would be cut
    // off.
    std::string out("Rar!\x1A\x07\x00", 7);
    out += std::string("\xCF\x90\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 13);
    for (const Member& m : members) {
        std::string name = m.name;
        for (char& c : name)
            if (c == '/') c = '\\';
        std::string data = padded(m);
        std::uint32_t flags = 0x8000;
        if (m.encrypted) flags |= 0x0404;
        if (m.kind == Kind::directory) flags |= 0x00E0;
        const bool unix_host = m.kind == Kind::symlink;
        std::uint32_t attributes = m.kind == Kind::directory ? 0x10 : unix_host ? 0120777 : 0x20;

        std::string header; // from HEAD_TYPE on; the CRC goes in front
        header += '\x74';
        put16(header, flags);
        // The fixed fields take 32 bytes, counting the two CRC bytes put in front later; the 8 are
        // the salt appended after the name.
        put16(header, static_cast<std::uint32_t>(32 + name.size() + (m.encrypted ? 8 : 0)));
        put32(header, static_cast<std::uint32_t>(data.size()));
        // The packed size above includes the padding, while this size and the CRC describe the
        // content alone.
        put32(header, static_cast<std::uint32_t>(m.data.size()));
        header += static_cast<char>(unix_host ? 3 : 2);
        put32(header, crc32_of(m.data));
        put32(header, dos_time(m.mtime));
        header += static_cast<char>(m.encrypted ? 29 : 20);
        header += '\x30'; // stored
        put16(header, static_cast<std::uint32_t>(name.size()));
        put32(header, attributes);
        header += name;
        if (m.encrypted) header += std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
        // RAR 4 keeps only the low 16 bits of the CRC-32.
        std::uint32_t crc = crc32_of(header) & 0xFFFF;
        if (m.bad_header_crc) crc ^= 0x5A5A;
        put16(out, crc);
        out += header;
        out += data;
    }
    out += std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7);
    return out;
}

std::string rar5(const std::vector<Member>& members) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    out += std::string("\xC5\x1A\x33\x32\x03\x01\x00\x00", 8);
    for (const Member& m : members) {
        std::string data = padded(m);
        std::string extra;
        if (m.encrypted) {
            std::string record("\x01\x00\x00\x0F", 4); // type, AES-256, flags, KDF count
            for (int i = 0; i < 32; ++i)
                record += static_cast<char>(i); // salt, IV
            // Each extra record is preceded by its own length, which does not count the length
            // field itself.
            vint(extra, record.size());
            extra += record;
        }
        if (m.kind == Kind::symlink) {
            std::string record;
            vint(record, 0x05); // redirection
            vint(record, 0x01); // Unix symbolic link
            vint(record, 0);
            vint(record, m.data.size());
            record += m.data;
            vint(extra, record.size());
            extra += record;
        }
        std::uint64_t file_flags = 0x0002; // mtime
        if (m.kind == Kind::directory)
            file_flags |= 0x0001;
        else
            file_flags |= 0x0004; // data CRC
        const bool unix_host = m.kind == Kind::symlink;

        std::string body; // from the header type on
        vint(body, 2);
        // The low bit announces the extra area, so it must agree with the size field written next
        // only when extra is not empty.
        vint(body, extra.empty() ? 0x02 : 0x03);
        if (!extra.empty()) vint(body, extra.size());
        vint(body, m.kind == Kind::directory ? 0 : data.size());
        vint(body, file_flags);
        vint(body, m.kind == Kind::directory ? 0 : m.data.size());
        vint(body, m.kind == Kind::directory ? 0x10 : unix_host ? 0120777 : 0x20);
        put32(body, static_cast<std::uint32_t>(m.mtime));
        // Present exactly when flag 0x0004 was set above; otherwise a reader would take the
        // following fields from the wrong place.
        if (m.kind != Kind::directory) put32(body, crc32_of(m.data));
        vint(body, 0); // version 0, stored
        vint(body, unix_host ? 1 : 0);
        vint(body, m.name.size());
        body += m.name;
        body += extra;

        std::string sized;
        // The size counts from the header type on, but the CRC covers the size field too, so the
        // size has to be in place first.
        vint(sized, body.size());
        sized += body;
        std::uint32_t crc = crc32_of(sized);
        if (m.bad_header_crc) crc ^= 0x5A5A5A5Au;
        put32(out, crc);
        out += sized;
        // A directory's header gave a data size of 0, so no bytes may follow it.
        if (m.kind != Kind::directory) out += data;
    }
    out += std::string("\x1D\x77\x56\x51\x03\x05\x04\x00", 8);
    return out;
}

} // namespace brisko::test::rar
