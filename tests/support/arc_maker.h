// ARC and PAK archives made byte by byte for the tests and the fuzz seeds,
// where Debian's arc cannot make the case: PAK (no Debian tool writes it),
// a method that arc chooses only for some data, the old 25-byte stored
// header, damage. The encoders write what ARC's methods are: RLE with 0x90,
// Huffman over a stored tree, and LZW of 9 to 12 or 13 bits in groups of
// eight codes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_bytes.h"

namespace brisko::test::arc {

enum Method : unsigned {
    old_stored = 1,
    stored = 2,
    packed = 3,
    squeezed = 4,
    crunched = 8,
    squashed = 9,
    crushed = 10,
    distilled = 11,
};

/// The date and time fields of the format's own example: 1994-07-15
/// 13:37:42, local time.
constexpr std::uint16_t example_date = 0x1CEF;
constexpr std::uint16_t example_time = 0x6CB5;

/// ARC's CRC-16 (reflected 0xA001, starting at 0), bit by bit.
inline std::uint16_t crc16_of(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

/// RLE: a run of a byte as the byte, 0x90 and the run's length (at most
/// 255); 0x90 itself as 0x90 0.
inline std::string pack(std::string_view text) {
    constexpr char run_marker = '\x90';
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char byte = text[i];
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == byte)
            ++run;
        i += run;
        if (byte == run_marker) {
            for (; run > 0; --run)
                out += std::string("\x90\x00", 2);
            continue;
        }
        out += byte;
        std::size_t left = run - 1;
        for (; left >= 2; left -= std::min<std::size_t>(left, 254)) {
            out += run_marker;
            out += static_cast<char>(std::min<std::size_t>(left, 254) + 1);
        }
        out.append(left, byte);
    }
    return out;
}

/// Huffman coding of the bytes and an end code (256) by a tree of their
/// counts, written as ARC squeezes: the node count, the nodes (root first;
/// a child is a node's index or -(symbol + 1)), the bits lowest first.
inline std::string huffman(std::string_view bytes) {
    constexpr int end_symbol = 256;
    std::array<std::uint64_t, end_symbol + 1> counts{};
    for (char c : bytes)
        ++counts[static_cast<unsigned char>(c)];
    counts[end_symbol] = 1;
    struct Tree {
        int symbol = -1; // a leaf's, or -1
        std::unique_ptr<Tree> child[2];
    };
    using Weighted = std::pair<std::uint64_t, int>; // count, index into pool
    std::vector<std::unique_ptr<Tree>> pool;
    std::priority_queue<Weighted, std::vector<Weighted>, std::greater<>> queue;
    for (int symbol = 0; symbol <= end_symbol; ++symbol)
        if (counts[static_cast<std::size_t>(symbol)] > 0) {
            pool.push_back(std::make_unique<Tree>());
            pool.back()->symbol = symbol;
            queue.push(
                {counts[static_cast<std::size_t>(symbol)], static_cast<int>(pool.size()) - 1});
        }
    if (queue.size() == 1) { // one symbol still needs a node above it
        pool.push_back(std::make_unique<Tree>());
        queue.push({0, static_cast<int>(pool.size()) - 1});
    }
    while (queue.size() > 1) {
        auto [count0, index0] = queue.top();
        queue.pop();
        auto [count1, index1] = queue.top();
        queue.pop();
        auto node = std::make_unique<Tree>();
        node->child[0] = std::move(pool[static_cast<std::size_t>(index0)]);
        node->child[1] = std::move(pool[static_cast<std::size_t>(index1)]);
        pool.push_back(std::move(node));
        queue.push({count0 + count1, static_cast<int>(pool.size()) - 1});
    }
    std::unique_ptr<Tree> root = std::move(pool[static_cast<std::size_t>(queue.top().second)]);
    // Nodes numbered breadth first from the root; codes by walking down.
    std::vector<const Tree*> nodes{root.get()};
    std::map<int, std::string> codes; // symbol to its bits as '0' and '1'
    std::vector<std::string> paths{""};
    std::string table;
    for (std::size_t n = 0; n < nodes.size(); ++n)
        for (int side = 0; side < 2; ++side) {
            const Tree* child = nodes[n]->child[side].get();
            std::string path = paths[n] + static_cast<char>('0' + side);
            if (child == nullptr) { // the empty side of a lone symbol's node
                put16(table, static_cast<std::uint32_t>(-(end_symbol + 1)));
            } else if (child->symbol >= 0) {
                put16(table, static_cast<std::uint32_t>(-(child->symbol + 1)));
                codes[child->symbol] = path;
            } else {
                put16(table, static_cast<std::uint32_t>(nodes.size()));
                nodes.push_back(child);
                paths.push_back(path);
            }
        }
    std::string out;
    put16(out, static_cast<std::uint32_t>(nodes.size()));
    out += table;
    unsigned bits = 0, fill = 0;
    auto put_code = [&](const std::string& code) {
        for (char bit : code) {
            bits |= static_cast<unsigned>(bit - '0') << fill;
            if (++fill == 8) {
                out += static_cast<char>(bits);
                bits = fill = 0;
            }
        }
    };
    for (char c : bytes)
        put_code(codes[static_cast<unsigned char>(c)]);
    put_code(codes[end_symbol]);
    if (fill > 0) out += static_cast<char>(bits);
    return out;
}

/// LZW as ARC crunches (max_bits 12) and squashes (13): codes lowest bit
/// first, 256 CLEAR, new strings from 257, the code size growing as the
/// decoder's table fills, with the rest of the group of eight codes
/// padded at each change. With clear_when_full the table starts again
/// once it is full.
inline std::string lzw(std::string_view bytes, unsigned max_bits, bool clear_when_full = false) {
    constexpr unsigned clear = 256;
    constexpr unsigned first_free = 257;
    const unsigned table_size = 1u << max_bits;
    std::string out;
    std::uint64_t bits = 0;
    unsigned fill = 0, size = 9, group = 0;
    // The decoder's side: what it has after each code.
    unsigned decoder_next = first_free;
    bool decoder_has_previous = false;
    auto write = [&](unsigned code) {
        bits |= static_cast<std::uint64_t>(code) << fill;
        fill += size;
        while (fill >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            fill -= 8;
        }
        group = (group + 1) % 8;
    };
    auto end_group = [&] {
        while (group != 0)
            write(0);
    };
    auto emit = [&](unsigned code) {
        write(code);
        if (code == clear) {
            end_group();
            size = 9;
            decoder_next = first_free;
            decoder_has_previous = false;
            return;
        }
        if (!decoder_has_previous) {
            decoder_has_previous = true;
            return;
        }
        if (decoder_next < table_size && ++decoder_next == (1u << size) && size < max_bits) {
            end_group();
            ++size;
        }
    };
    std::map<std::pair<unsigned, unsigned char>, unsigned> table;
    unsigned next = first_free;
    int string = -1; // the code of the string matched so far
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (string < 0) {
            string = byte;
            continue;
        }
        auto found = table.find({static_cast<unsigned>(string), byte});
        if (found != table.end()) {
            string = static_cast<int>(found->second);
            continue;
        }
        emit(static_cast<unsigned>(string));
        if (next < table_size) table[{static_cast<unsigned>(string), byte}] = next++;
        if (next == table_size && clear_when_full) {
            emit(clear);
            table.clear();
            next = first_free;
        }
        string = byte;
    }
    if (string >= 0) emit(static_cast<unsigned>(string));
    if (fill > 0) out += static_cast<char>(bits & 0xFF);
    return out;
}

/// A member as it is written: its header's fields and its data.
struct Member {
    std::string name;
    unsigned method = stored;
    std::string data; ///< as stored, after the method's encoding
    std::uint32_t original_size = 0;
    std::uint16_t crc = 0;
    std::uint16_t date = example_date;
    std::uint16_t time = example_time;
};

/// A member holding text, encoded by method (1 to 4, 8 or 9); another
/// method stores the text under that method's number.
inline Member member(std::string name, std::string_view text, unsigned method = stored) {
    Member m{std::move(name), method, std::string(text), static_cast<std::uint32_t>(text.size()),
             crc16_of(text)};
    switch (method) {
    case packed:
        m.data = pack(text);
        break;
    case squeezed:
        m.data = huffman(pack(text));
        break;
    case crunched:
        m.data = "\x0C" + lzw(pack(text), 12);
        break;
    case squashed:
        m.data = lzw(text, 13);
        break;
    default:
        break;
    }
    return m;
}

/// The header of a member: 29 bytes, 25 for the old stored method.
inline std::string header(const Member& m) {
    std::string out = "\x1A";
    out += static_cast<char>(m.method);
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    put32(out, static_cast<std::uint32_t>(m.data.size()));
    put16(out, m.date);
    put16(out, m.time);
    put16(out, m.crc);
    if (m.method != old_stored) put32(out, m.original_size);
    return out;
}

/// The members one after another and the end marker 1A 00.
inline std::string archive(const std::vector<Member>& members) {
    std::string out;
    for (const Member& m : members)
        out += header(m) + m.data;
    return out + std::string("\x1A\x00", 2);
}

/// The data XORed with the password, as ARC's g option encrypts.
inline std::string encrypted(std::string data, std::string_view password) {
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(data[i] ^ password[i % password.size()]);
    return data;
}

} // namespace brisko::test::arc
