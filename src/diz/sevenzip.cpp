// brisko-diz's own reader of 7z (see own_readers.h), there for speed: the
// member of a solid archive is decoded from the start of its folder to its own
// end and no further, where libarchive decodes the whole folder. It reads the
// signature header, the next header (packed or not), the streams and the
// files, and decodes the member's folder with liblzma's raw decoder.
//
// It answers only when it is sure, and then with what libarchive's reading
// of the same archive hands back: exactly one top-level entry of the wanted
// name, a regular file, in a folder whose coders liblzma decodes, with no
// folder of other coders before it, decoded without error, and the CRCs of
// the member and of the files before it in its folder checked where stored.
// Everything else gives nullopt, and libarchive reads the archive as it
// would without this reader. Nothing is taken from the caller's budget
// unless the member is found. The folders before the member's are not
// decoded: damage in them, which libarchive meets on its way, goes unseen.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "own_readers.h"

namespace brisko::diz {
namespace {

constexpr std::string_view signature{"7z\xBC\xAF\x27\x1C", 6};
constexpr std::size_t signature_header_size = 32;
constexpr std::size_t at_start_header_crc = 8;
constexpr std::size_t at_next_header_offset = 12;
constexpr std::size_t at_next_header_size = 20;
constexpr std::size_t at_next_header_crc = 28;
constexpr unsigned major_version = 0;

/// The largest header read or decoded: a few thousand files take some
/// hundred kilobytes; more is no upload that needs this reader.
constexpr std::uint64_t header_size_max = 4 * 1024 * 1024;
/// Counts past these are no archive this reader answers for.
constexpr std::uint64_t file_count_max = 1 << 16;
constexpr std::uint64_t folder_count_max = 1 << 16;
constexpr std::uint64_t coder_count_max = 32;
constexpr std::uint64_t coder_stream_count_max = 32;
/// How much of a packed stream is read at a time, and how much is decoded.
constexpr std::size_t chunk_size = 64 * 1024;
/// The first read of a packed stream: a small member at the start of its
/// folder needs no more.
constexpr std::size_t first_read_size = 4 * 1024;
/// FILETIME (100 ns steps since 1601) of 1970-01-01 00:00:00 UTC.
constexpr std::uint64_t filetime_epoch = 116444736000000000ull;
constexpr std::uint64_t filetime_per_second = 10000000;

constexpr std::uint32_t attribute_directory = 0x10;
/// The high 16 bits of the attributes hold a POSIX mode.
constexpr std::uint32_t attribute_posix_mode = 0x8000;
constexpr std::uint32_t posix_type_mask = 0170000;
constexpr std::uint32_t posix_regular = 0100000;

/// A fuzzer cannot forge a CRC-32, so its build takes the headers as sound
/// and reaches the fields behind them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool header_crc_checked = false;
#else
constexpr bool header_crc_checked = true;
#endif

// The ids of the properties in the headers.
enum : std::uint64_t {
    id_end = 0x00,
    id_header = 0x01,
    id_main_streams = 0x04,
    id_files = 0x05,
    id_pack_info = 0x06,
    id_unpack_info = 0x07,
    id_substreams = 0x08,
    id_size = 0x09,
    id_crc = 0x0A,
    id_folder = 0x0B,
    id_coders_unpack_size = 0x0C,
    id_unpack_stream_count = 0x0D,
    id_empty_stream = 0x0E,
    id_empty_file = 0x0F,
    id_anti = 0x10,
    id_name = 0x11,
    id_ctime = 0x12,
    id_atime = 0x13,
    id_mtime = 0x14,
    id_attributes = 0x15,
    id_comment = 0x16,
    id_encoded_header = 0x17,
    id_start_position = 0x18,
    id_dummy = 0x19,
};

// The coders decoded here, by their ids.
constexpr std::string_view coder_copy{"\x00", 1};
constexpr std::string_view coder_lzma{"\x03\x01\x01", 3};
constexpr std::string_view coder_lzma2{"\x21", 1};
constexpr std::string_view coder_delta{"\x03", 1};
constexpr std::string_view coder_x86{"\x03\x03\x01\x03", 4};
constexpr std::string_view coder_powerpc{"\x03\x03\x02\x05", 4};
constexpr std::string_view coder_ia64{"\x03\x03\x04\x01", 4};
constexpr std::string_view coder_arm{"\x03\x03\x05\x01", 4};
constexpr std::string_view coder_arm_thumb{"\x03\x03\x07\x01", 4};
constexpr std::string_view coder_sparc{"\x03\x03\x08\x05", 4};

/// Reads the fields of a header from its bytes; every read checks that the
/// bytes hold it, and a failed read fails every later one.
class Fields {
  public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - pos_; }
    bool fail() { return ok_ = false; }

    std::uint64_t byte() {
        if (!ok_ || pos_ >= bytes_.size()) return fail();
        return static_cast<unsigned char>(bytes_[pos_++]);
    }
    /// A number: the high bits of the first byte tell how many bytes follow
    /// (little-endian), its other bits are the highest part.
    std::uint64_t number() {
        std::uint64_t first = byte();
        std::uint64_t value = 0;
        int extra = 0;
        for (unsigned mask = 0x80; extra < 8 && (first & mask) != 0; mask >>= 1)
            ++extra;
        for (int i = 0; i < extra; ++i)
            value |= byte() << (8 * i);
        if (extra < 8) value |= (first & ((0x80u >> extra) - 1)) << (8 * extra);
        return ok_ ? value : 0;
    }
    std::uint64_t little_endian(int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= byte() << (8 * i);
        return ok_ ? value : 0;
    }
    std::string_view take(std::uint64_t size) {
        if (!ok_ || size > left()) {
            fail();
            return {};
        }
        std::string_view part = bytes_.substr(pos_, static_cast<std::size_t>(size));
        pos_ += part.size();
        return part;
    }
    /// A count that the rest of the bytes could hold, at most max.
    std::uint64_t count(std::uint64_t max) {
        std::uint64_t value = number();
        if (value > max || value > left()) fail();
        return ok_ ? value : 0;
    }
    /// count bits, the highest bit of each byte first.
    std::vector<bool> bits(std::uint64_t count) {
        std::string_view packed = take((count + 7) / 8);
        std::vector<bool> set;
        if (!ok_) return set;
        set.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < set.size(); ++i)
            set[i] = (static_cast<unsigned char>(packed[i / 8]) & (0x80 >> (i % 8))) != 0;
        return set;
    }
    /// The bits of which items are defined: all, or as many bits as items.
    std::vector<bool> defined(std::uint64_t count) {
        if (byte() != 0) return std::vector<bool>(static_cast<std::size_t>(count), true);
        return bits(count);
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

struct Coder {
    std::string_view id;
    std::string_view properties;
    std::uint64_t in_count = 1;
    std::uint64_t out_count = 1;
};

struct Folder {
    std::vector<Coder> coders;
    /// (in stream, out stream) of each bind pair.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bind_pairs;
    std::uint64_t pack_count = 0;
    std::uint64_t first_pack = 0;
    std::vector<std::uint64_t> unpack_sizes; ///< one for each out stream
    std::uint64_t unpack_size = 0;           ///< that of the out stream bound to none
    std::optional<std::uint32_t> crc;
};

struct Substream {
    std::size_t folder = 0;
    std::uint64_t offset = 0; ///< in the folder's output
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
};

struct Streams {
    std::uint64_t pack_position = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Folder> folders;
    std::vector<Substream> substreams;
};

std::vector<std::optional<std::uint32_t>> read_digests(Fields& in, std::uint64_t count) {
    std::vector<bool> defined = in.defined(count);
    std::vector<std::optional<std::uint32_t>> digests(defined.size());
    for (std::size_t i = 0; i < defined.size() && in.ok(); ++i)
        if (defined[i]) digests[i] = static_cast<std::uint32_t>(in.little_endian(4));
    if (!in.ok()) digests.clear();
    return digests;
}

bool read_pack_info(Fields& in, Streams& streams) {
    streams.pack_position = in.number();
    std::uint64_t count = in.count(folder_count_max);
    if (in.byte() != id_size) return false;
    for (std::uint64_t i = 0; i < count && in.ok(); ++i)
        streams.pack_sizes.push_back(in.number());
    std::uint64_t id = in.byte();
    if (id == id_crc) {
        read_digests(in, count); // not kept: the member's own CRC is what counts
        id = in.byte();
    }
    return in.ok() && id == id_end;
}

bool read_folder(Fields& in, Folder& folder) {
    std::uint64_t coder_count = in.count(coder_count_max);
    if (coder_count == 0) return false;
    std::uint64_t in_total = 0, out_total = 0;
    for (std::uint64_t i = 0; i < coder_count && in.ok(); ++i) {
        std::uint64_t flags = in.byte();
        constexpr std::uint64_t id_size_mask = 0x0F, complex = 0x10, has_properties = 0x20,
                                alternatives = 0x80;
        if (flags & alternatives) return false;
        Coder coder;
        coder.id = in.take(flags & id_size_mask);
        if (flags & complex) {
            coder.in_count = in.count(coder_stream_count_max);
            coder.out_count = in.count(coder_stream_count_max);
        }
        if (flags & has_properties) coder.properties = in.take(in.number());
        in_total += coder.in_count;
        out_total += coder.out_count;
        folder.coders.push_back(coder);
    }
    if (!in.ok() || out_total == 0 || in_total < out_total - 1) return false;
    for (std::uint64_t i = 0; i + 1 < out_total && in.ok(); ++i) {
        std::uint64_t in_index = in.number();
        std::uint64_t out_index = in.number();
        if (in_index >= in_total || out_index >= out_total) return false;
        folder.bind_pairs.emplace_back(in_index, out_index);
    }
    folder.pack_count = in_total - (out_total - 1);
    if (folder.pack_count > 1)
        for (std::uint64_t i = 0; i < folder.pack_count && in.ok(); ++i)
            if (in.number() >= in_total) return false;
    folder.unpack_sizes.resize(static_cast<std::size_t>(out_total));
    return in.ok();
}

/// The folders and their unpacked sizes and CRCs.
bool read_unpack_info(Fields& in, Streams& streams) {
    if (in.byte() != id_folder) return false;
    std::uint64_t count = in.count(folder_count_max);
    if (in.byte() != 0) return false; // folders kept elsewhere
    std::uint64_t pack = 0;
    streams.folders.resize(static_cast<std::size_t>(count));
    for (Folder& folder : streams.folders) {
        if (!read_folder(in, folder)) return false;
        folder.first_pack = pack;
        pack += folder.pack_count;
    }
    if (pack > streams.pack_sizes.size()) return false;
    if (in.byte() != id_coders_unpack_size) return false;
    for (Folder& folder : streams.folders) {
        for (std::uint64_t& size : folder.unpack_sizes)
            size = in.number();
        // The folder's output is the one out stream that feeds no coder.
        int unbound = 0;
        for (std::size_t out = 0; out < folder.unpack_sizes.size(); ++out) {
            bool bound = std::any_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                     [out](const auto& pair) { return pair.second == out; });
            if (!bound) {
                folder.unpack_size = folder.unpack_sizes[out];
                ++unbound;
            }
        }
        if (unbound != 1) return false;
    }
    std::uint64_t id = in.byte();
    if (id == id_crc) {
        auto digests = read_digests(in, count);
        for (std::size_t i = 0; i < digests.size(); ++i)
            streams.folders[i].crc = digests[i];
        id = in.byte();
    }
    return in.ok() && id == id_end;
}

/// How the folders' output divides into the files' data, and their CRCs.
bool read_substreams(Fields& in, Streams& streams) {
    const std::vector<Folder>& folders = streams.folders;
    std::vector<std::uint64_t> counts(folders.size(), 1);
    std::uint64_t id = in.byte();
    if (id == id_unpack_stream_count) {
        std::uint64_t total = 0;
        for (std::uint64_t& count : counts) {
            count = in.number();
            if (count > file_count_max || (total += count) > file_count_max) return false;
        }
        id = in.byte();
    }
    for (std::size_t f = 0; f < folders.size(); ++f) {
        std::uint64_t offset = 0;
        for (std::uint64_t i = 0; i < counts[f]; ++i) {
            std::uint64_t size = 0;
            if (i + 1 < counts[f]) {
                if (id != id_size) return false;
                size = in.number();
            } else {
                size = folders[f].unpack_size - offset;
            }
            if (size > folders[f].unpack_size - offset) return false;
            streams.substreams.push_back(Substream{f, offset, size, {}});
            offset += size;
        }
    }
    if (id == id_size) id = in.byte();
    // A folder of one substream whose folder CRC is known is not repeated.
    std::vector<Substream*> unknown;
    std::size_t s = 0;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        if (counts[f] == 1 && folders[f].crc) {
            streams.substreams[s++].crc = folders[f].crc;
            continue;
        }
        for (std::uint64_t i = 0; i < counts[f]; ++i)
            unknown.push_back(&streams.substreams[s++]);
    }
    if (id == id_crc) {
        auto digests = read_digests(in, unknown.size());
        for (std::size_t i = 0; i < digests.size(); ++i)
            unknown[i]->crc = digests[i];
        id = in.byte();
    }
    return in.ok() && id == id_end;
}

bool read_streams(Fields& in, Streams& streams) {
    std::uint64_t id = in.byte();
    if (id == id_pack_info) {
        if (!read_pack_info(in, streams)) return false;
        id = in.byte();
    }
    if (id == id_unpack_info) {
        if (!read_unpack_info(in, streams)) return false;
        id = in.byte();
    }
    if (id == id_substreams) {
        if (!read_substreams(in, streams)) return false;
        id = in.byte();
    } else {
        for (std::size_t f = 0; f < streams.folders.size(); ++f)
            streams.substreams.push_back(
                Substream{f, 0, streams.folders[f].unpack_size, streams.folders[f].crc});
    }
    return in.ok() && id == id_end;
}

struct Entry {
    std::string name; ///< as ASCII; empty when not ASCII (no match then)
    bool has_stream = true;
    bool empty_file = false;
    bool anti = false;
    std::optional<std::uint64_t> mtime; ///< FILETIME
    std::optional<std::uint32_t> attributes;
};

/// The names, UTF-16LE and each ended by a zero. A name with a character
/// outside ASCII cannot match a wanted name in ASCII and is kept empty.
bool read_names(Fields& in, std::vector<Entry>& entries) {
    if (in.byte() != 0) return false; // names kept elsewhere
    for (Entry& entry : entries) {
        bool ascii = true;
        for (;;) {
            auto unit = static_cast<std::uint16_t>(in.little_endian(2));
            if (!in.ok()) return false;
            if (unit == 0) break;
            if (unit >= 0x80) ascii = false;
            if (ascii) entry.name += static_cast<char>(unit);
        }
        if (!ascii) entry.name.clear();
    }
    return in.at_end();
}

bool read_files(Fields& in, std::vector<Entry>& entries) {
    std::uint64_t count = in.count(file_count_max);
    entries.resize(static_cast<std::size_t>(count));
    std::vector<Entry*> empty;
    bool named = false;
    for (;;) {
        std::uint64_t id = in.byte();
        if (!in.ok()) return false;
        if (id == id_end) break;
        Fields field(in.take(in.number()));
        if (!in.ok()) return false;
        switch (id) {
        case id_empty_stream: {
            if (!empty.empty()) return false;
            std::vector<bool> set = field.bits(count);
            for (std::size_t i = 0; i < set.size(); ++i)
                if (set[i]) {
                    entries[i].has_stream = false;
                    empty.push_back(&entries[i]);
                }
            break;
        }
        case id_empty_file:
        case id_anti: {
            std::vector<bool> set = field.bits(empty.size());
            for (std::size_t i = 0; i < set.size(); ++i)
                (id == id_anti ? empty[i]->anti : empty[i]->empty_file) = set[i];
            break;
        }
        case id_name:
            if (!read_names(field, entries)) return false;
            named = true;
            break;
        case id_mtime:
        case id_attributes: {
            std::vector<bool> defined = field.defined(count);
            if (field.byte() != 0) return false; // kept elsewhere
            for (std::size_t i = 0; i < defined.size() && field.ok(); ++i) {
                if (!defined[i]) continue;
                if (id == id_mtime)
                    entries[i].mtime = field.little_endian(8);
                else
                    entries[i].attributes = static_cast<std::uint32_t>(field.little_endian(4));
            }
            break;
        }
        case id_ctime:
        case id_atime:
        case id_comment:
        case id_start_position:
        case id_dummy:
            break;
        default: // nothing known; better read by libarchive
            return false;
        }
        if (!field.ok()) return false;
    }
    return named;
}

/// Frees what liblzma allocated for a chain.
struct Chain {
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    std::size_t size = 0;
    Chain() {
        for (lzma_filter& filter : filters)
            filter = {LZMA_VLI_UNKNOWN, nullptr};
    }
    ~Chain() {
        for (lzma_filter& filter : filters)
            std::free(filter.options);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
};

/// liblzma's filter for a coder that can come before the last one.
std::optional<lzma_vli> filter_of(std::string_view id) {
    if (id == coder_delta) return LZMA_FILTER_DELTA;
    if (id == coder_x86) return LZMA_FILTER_X86;
    if (id == coder_powerpc) return LZMA_FILTER_POWERPC;
    if (id == coder_ia64) return LZMA_FILTER_IA64;
    if (id == coder_arm) return LZMA_FILTER_ARM;
    if (id == coder_arm_thumb) return LZMA_FILTER_ARMTHUMB;
    if (id == coder_sparc) return LZMA_FILTER_SPARC;
    return std::nullopt;
}

/// liblzma's filter for the coder at place i of count in a chain.
std::optional<lzma_vli> filter_at(std::string_view id, std::size_t i, std::size_t count) {
    if (i + 1 < count) return filter_of(id);
    if (id == coder_lzma) return LZMA_FILTER_LZMA1;
    if (id == coder_lzma2) return LZMA_FILTER_LZMA2;
    return std::nullopt;
}

/// The folder's coders in liblzma's order of filters: from the coder whose
/// output is the folder's to the one that reads the packed stream, each fed
/// by the next one's output. Empty when liblzma does not decode the folder.
std::vector<std::size_t> decode_order(const Folder& folder) {
    std::size_t count = folder.coders.size();
    std::vector<std::size_t> order;
    if (count > LZMA_FILTERS_MAX || folder.pack_count != 1 || folder.bind_pairs.size() + 1 != count)
        return order;
    for (const Coder& coder : folder.coders)
        if (coder.in_count != 1 || coder.out_count != 1) return order;
    // With one stream in and out each, a coder's streams have its own index.
    std::vector<bool> taken(count, false);
    const std::size_t none = count;
    std::size_t next = none;
    for (std::size_t out = 0; out < count; ++out)
        if (std::none_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                         [out](const auto& pair) { return pair.second == out; }))
            next = out;
    while (next != none && !taken[next]) {
        taken[next] = true;
        order.push_back(next);
        auto feeding = std::find_if(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                    [next](const auto& pair) { return pair.first == next; });
        next =
            feeding == folder.bind_pairs.end() ? none : static_cast<std::size_t>(feeding->second);
    }
    for (std::size_t i = 0; i < order.size(); ++i)
        if (!filter_at(folder.coders[order[i]].id, i, count)) order.clear();
    if (order.size() != count) order.clear();
    return order;
}

bool is_stored(const Folder& folder) {
    return folder.coders.size() == 1 && folder.coders[0].id == coder_copy &&
           folder.coders[0].properties.empty() && folder.pack_count == 1;
}

/// True when this reader could decode the folder. libarchive decodes the
/// folders before the member's on its way, and stops at one it cannot
/// decode (an encrypted one): an archive with such folders is left to it.
bool is_decodable(const Folder& folder) {
    return is_stored(folder) || !decode_order(folder).empty();
}

/// The folder as liblzma's filters. The dictionary need hold no more than
/// what is decoded, needed.
bool chain_of(const Folder& folder, std::uint64_t needed, Chain& chain) {
    std::vector<std::size_t> order = decode_order(folder);
    std::size_t count = order.size();
    if (count == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const Coder& coder = folder.coders[order[i]];
        lzma_filter& filter = chain.filters[i];
        bool last = i + 1 == count;
        filter.id = *filter_at(coder.id, i, count);
        if (lzma_properties_decode(&filter, nullptr,
                                   reinterpret_cast<const std::uint8_t*>(coder.properties.data()),
                                   coder.properties.size()) != LZMA_OK) {
            filter = {LZMA_VLI_UNKNOWN, nullptr};
            return false;
        }
        if (last) {
            auto* options = static_cast<lzma_options_lzma*>(filter.options);
            // What the filters before may hold back besides the bytes needed.
            constexpr std::uint64_t margin = 1024 * 1024;
            options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
                LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options->dict_size, needed + margin)));
        }
    }
    chain.size = count;
    return true;
}

struct LzmaStream {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&stream); }
};

/// Decodes the output of folder, whose packed stream is pack_size bytes at
/// pack_offset, from its start to end, each piece handed to take; every
/// decoded byte is spent from budget. False on any error or end too early.
template <typename Take>
bool decode_folder(const Archive& archive, const Folder& folder, std::uint64_t pack_offset,
                   std::uint64_t pack_size, std::uint64_t end, DecodeBudget& budget, Take take) {
    if (end > folder.unpack_size) return false;
    std::string input;
    if (is_stored(folder)) {
        if (pack_size < end) return false;
        for (std::uint64_t done = 0; done < end; done += input.size()) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, end - done));
            if (!archive.read(pack_offset + done, want, input) || input.size() != want ||
                !budget.spend(want))
                return false;
            take(std::string_view(input));
        }
        return true;
    }
    Chain chain;
    LzmaStream decoder;
    if (!chain_of(folder, end, chain) ||
        lzma_raw_decoder(&decoder.stream, chain.filters) != LZMA_OK)
        return false;
    lzma_stream& z = decoder.stream;
    // Never cleared: only what the decoder wrote is handed on.
    auto output_size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, end));
    auto output = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(output_size, 1));
    std::uint64_t read = 0, done = 0;
    while (done < end) {
        if (z.avail_in == 0 && read < pack_size) {
            std::size_t step = read == 0 ? first_read_size : chunk_size;
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(step, pack_size - read));
            if (!archive.read(pack_offset + read, want, input) || input.size() != want)
                return false;
            read += want;
            z.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
            z.avail_in = want;
        }
        auto room = static_cast<std::size_t>(std::min<std::uint64_t>(output_size, end - done));
        z.next_out = reinterpret_cast<std::uint8_t*>(output.get());
        z.avail_out = room;
        std::size_t in_before = z.avail_in;
        lzma_ret status = lzma_code(&z, read < pack_size ? LZMA_RUN : LZMA_FINISH);
        std::size_t produced = room - z.avail_out;
        if (status != LZMA_OK && !(status == LZMA_STREAM_END && done + produced == end))
            return false;
        if (produced == 0 && z.avail_in == in_before) return false; // no way on
        if (!budget.spend(produced)) return false;
        take(std::string_view(output.get(), produced));
        done += produced;
    }
    return true;
}

/// Takes a folder's output up to the member's end, files holds the data of
/// the folder's files that far, the member's last: keeps the member's first
/// member_size_max bytes, and checks each file's data against its CRC where
/// one is stored.
class FolderTaker {
  public:
    FolderTaker(std::span<const Substream> files, Member& member) : files_(files), member_(member) {
        settle();
    }
    void operator()(std::string_view piece) {
        while (!piece.empty() && at_ < files_.size()) {
            const Substream& file = files_[at_];
            auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(file.offset + file.size - position_, piece.size()));
            std::string_view part = piece.substr(0, count);
            crc_ =
                lzma_crc32(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), crc_);
            if (at_ + 1 == files_.size())
                member_.bytes.append(part.substr(0, member_size_max - member_.bytes.size()));
            piece.remove_prefix(count);
            position_ += count;
            settle();
        }
    }
    /// True when all the files came whole and sound.
    bool sound() const { return sound_ && at_ == files_.size(); }

  private:
    /// Closes every file whose data is complete.
    void settle() {
        while (at_ < files_.size() && position_ == files_[at_].offset + files_[at_].size) {
            if (files_[at_].crc && *files_[at_].crc != crc_) sound_ = false;
            crc_ = 0;
            ++at_;
        }
    }

    std::span<const Substream> files_;
    Member& member_;
    std::size_t at_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t crc_ = 0;
    bool sound_ = true;
};

/// Where a folder's one packed stream lies, inside the archive.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
pack_stream_of(const Archive& archive, const Streams& streams, const Folder& folder) {
    if (folder.pack_count != 1 || folder.first_pack >= streams.pack_sizes.size())
        return std::nullopt;
    std::uint64_t offset = signature_header_size;
    if (streams.pack_position > archive.size) return std::nullopt;
    offset += streams.pack_position;
    for (std::uint64_t i = 0; i <= folder.first_pack; ++i) {
        std::uint64_t size = streams.pack_sizes[static_cast<std::size_t>(i)];
        if (offset > archive.size || size > archive.size - offset) return std::nullopt;
        if (i == folder.first_pack) return std::make_pair(offset, size);
        offset += size;
    }
    return std::nullopt;
}

/// The header, read or decoded, within header_size_max; its first byte tells
/// which it is.
std::optional<std::string> next_header(const Archive& archive, DecodeBudget& budget) {
    std::string start;
    if (!archive.read(0, signature_header_size, start) || start.size() != signature_header_size ||
        start.substr(0, signature.size()) != signature ||
        static_cast<unsigned char>(start[signature.size()]) != major_version)
        return std::nullopt;
    std::string_view fields = std::string_view(start).substr(at_next_header_offset);
    if (header_crc_checked && lzma_crc32(reinterpret_cast<const std::uint8_t*>(fields.data()),
                                         fields.size(), 0) != le32(start, at_start_header_crc))
        return std::nullopt;
    Fields at(std::string_view(start).substr(at_next_header_offset));
    std::uint64_t offset = at.little_endian(8);
    std::uint64_t size = at.little_endian(8);
    std::uint32_t crc = le32(start, at_next_header_crc);
    if (archive.size < signature_header_size) return std::nullopt;
    std::uint64_t room = archive.size - signature_header_size;
    if (offset > room || size > room - offset || size == 0 || size > header_size_max)
        return std::nullopt;
    std::string header;
    if (!archive.read(signature_header_size + offset, static_cast<std::size_t>(size), header) ||
        header.size() != size)
        return std::nullopt;
    if (header_crc_checked &&
        lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0) != crc)
        return std::nullopt;
    if (static_cast<unsigned char>(header[0]) != id_encoded_header) return header;

    // A packed header: the streams of one folder that holds it.
    Fields in(std::string_view(header).substr(1));
    Streams streams;
    if (!read_streams(in, streams) || !in.at_end() || streams.folders.size() != 1)
        return std::nullopt;
    const Folder& folder = streams.folders[0];
    auto pack = pack_stream_of(archive, streams, folder);
    if (!pack || folder.unpack_size > header_size_max || !folder.crc) return std::nullopt;
    std::string plain;
    auto take = [&plain](std::string_view piece) { plain.append(piece); };
    if (!decode_folder(archive, folder, pack->first, pack->second, folder.unpack_size, budget,
                       take))
        return std::nullopt;
    if (header_crc_checked && lzma_crc32(reinterpret_cast<const std::uint8_t*>(plain.data()),
                                         plain.size(), 0) != *folder.crc)
        return std::nullopt;
    if (plain.empty() || static_cast<unsigned char>(plain[0]) != id_header) return std::nullopt;
    return plain;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// True when libarchive takes the entry for a regular file: no folder by its
/// attributes, and no other type by the POSIX mode they may hold.
bool is_regular_file(const Entry& entry) {
    if (entry.anti || (!entry.has_stream && !entry.empty_file)) return false;
    if (!entry.attributes) return true;
    std::uint32_t attributes = *entry.attributes;
    if (attributes & attribute_directory) return false;
    return !(attributes & attribute_posix_mode) ||
           ((attributes >> 16) & posix_type_mask) == posix_regular;
}

std::optional<Member> read_sevenzip_member(const Archive& archive, std::string_view wanted,
                                           DecodeBudget& budget) {
    if (!is_ascii(wanted)) return std::nullopt;
    std::optional<std::string> header = next_header(archive, budget);
    if (!header) return std::nullopt;
    Fields in(*header);
    Streams streams;
    std::vector<Entry> entries;
    if (in.byte() != id_header) return std::nullopt;
    std::uint64_t id = in.byte();
    if (id == id_main_streams) {
        if (!read_streams(in, streams)) return std::nullopt;
        id = in.byte();
    }
    if (id == id_files) {
        if (!read_files(in, entries)) return std::nullopt;
        id = in.byte();
    }
    if (!in.ok() || id != id_end || !in.at_end()) return std::nullopt;

    // The one entry of the name, and the data of all before it.
    std::optional<std::size_t> match;
    std::size_t stream_count = 0, member_stream = 0;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (!entry.name.empty() && is_top_level_match(entry.name, wanted)) {
            if (match) return std::nullopt;
            match = i;
            member_stream = stream_count;
        }
        if (!entry.has_stream) continue;
        if (stream_count >= streams.substreams.size()) return std::nullopt;
        const Substream& data = streams.substreams[stream_count];
        if (!match && !is_decodable(streams.folders[data.folder])) return std::nullopt;
        if (!match) before += data.size;
        if (before > decoded_bytes_max) return std::nullopt;
        ++stream_count;
    }
    if (!match || stream_count != streams.substreams.size()) return std::nullopt;
    const Entry& entry = entries[*match];
    if (!is_regular_file(entry)) return std::nullopt;

    Member member{Outcome::found, {}, {}};
    if (entry.mtime) {
        if (*entry.mtime < filetime_epoch) return std::nullopt;
        member.mtime =
            static_cast<std::int64_t>((*entry.mtime - filetime_epoch) / filetime_per_second);
    }
    if (!entry.has_stream) return member;
    const Substream& data = streams.substreams[member_stream];
    // Past the budget libarchive tells the bound itself.
    if (data.size == 0 || data.size > decoded_bytes_max - before) return std::nullopt;
    const Folder& folder = streams.folders[data.folder];
    auto pack = pack_stream_of(archive, streams, folder);
    if (!pack) return std::nullopt;
    // The files before the member's in its folder are decoded too, and
    // checked on the way.
    std::size_t first = member_stream;
    while (first > 0 && streams.substreams[first - 1].folder == data.folder)
        --first;
    FolderTaker taker(std::span(streams.substreams).subspan(first, member_stream + 1 - first),
                      member);
    auto take = [&taker](std::string_view piece) { taker(piece); };
    if (!decode_folder(archive, folder, pack->first, pack->second, data.offset + data.size, budget,
                       take) ||
        !taker.sound())
        return std::nullopt;
    return member;
}

} // namespace

std::optional<Member> read_sevenzip(const Archive& archive, std::string_view wanted,
                                    DecodeBudget& budget) {
    // Spent on a budget of its own, and taken from the caller's only with
    // an answer: libarchive then reads as if this reader had not tried.
    DecodeBudget mine = budget;
    std::optional<Member> member = read_sevenzip_member(archive, wanted, mine);
    if (member) budget = mine;
    return member;
}

} // namespace brisko::diz
