// Reading one member out of an archive with libarchive, with only the formats
// and filters that descriptions come in switched on: fewer parsers to trust,
// and a smaller program.
#include "reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "archive_source.h"
#include "own_readers.h"
#include "platform/member_file.h"

namespace brisko::diz {
namespace {

namespace platform = brisko::platform;

/// How much libarchive reads from the archive file at a time.
constexpr std::size_t read_block_size = 64 * 1024;
/// An archive up to this size is read whole, in one read, and every read of
/// it is then served from memory: the readers try their signatures one after
/// another and libarchive reads headers in small steps, each of which would
/// otherwise cost a system call. Past it, copying bytes that no reader looks
/// at costs more than the calls.
constexpr std::uint64_t whole_read_max = 2 * read_block_size;

struct ArchiveCloser {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveCloser>;

Reader new_reader() {
    Reader reader(archive_read_new());
    if (!reader) return reader;
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_tar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    // No passphrase is ever added and no passphrase callback set: an
    // encrypted member stays unreadable and nobody is asked.
    return reader;
}

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

const char* entry_path(archive_entry* entry) {
    // In the C locale a name that is not ASCII may have no local form; such a
    // name cannot match anyway, but its UTF-8 form is tried before giving up.
    if (const char* path = archive_entry_pathname(entry)) return path;
    return archive_entry_pathname_utf8(entry);
}

bool is_plain_file(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
           archive_entry_symlink(entry) == nullptr;
}

/// Counts what libarchive decodes for one search against the budget. Behind a
/// compression filter (tar.gz and the like) everything the format reads comes
/// out of the filter, headers and skipped entries alike, so the filter's
/// output is the measure; elsewhere it is the entry data that is read.
class Meter {
  public:
    Meter(archive* a, DecodeBudget& budget)
        : a_(a), budget_(budget), filtered_(archive_filter_count(a) > 1) {}

    bool filtered() const { return filtered_; }
    /// Takes a block of entry data that was decoded; false once the budget
    /// is spent.
    bool decoded(std::size_t count) {
        if (filtered_) return settle();
        return budget_.spend(count);
    }
    /// Brings the filter's output into the budget; false once it is spent.
    bool settle() {
        if (!filtered_) return !budget_.spent();
        la_int64_t out = archive_filter_bytes(a_, 0);
        auto now = out < 0 ? counted_ : static_cast<std::uint64_t>(out);
        bool within = budget_.spend(now > counted_ ? now - counted_ : 0);
        counted_ = now > counted_ ? now : counted_;
        return within;
    }

  private:
    archive* a_;
    DecodeBudget& budget_;
    bool filtered_;
    std::uint64_t counted_ = 0;
};

enum class DataEnd { complete, damaged, bound };

/// Decodes the current entry to its end block by block, every block counted,
/// keeping (when kept is given) its first member_size_max bytes; the holes of
/// a sparse entry read as zeros there, but they cost nothing.
DataEnd read_data(archive* a, Meter& meter, std::string* kept) {
    for (;;) {
        const void* block = nullptr;
        std::size_t count = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(a, &block, &count, &offset);
        if (status == ARCHIVE_EOF) return DataEnd::complete;
        // A warning here is a bad check sum, as with a ZIP member's CRC.
        if (status != ARCHIVE_OK) return DataEnd::damaged;
        if (kept != nullptr && offset >= 0 &&
            static_cast<std::uint64_t>(offset) < member_size_max) {
            auto at = static_cast<std::size_t>(offset);
            if (at > kept->size()) kept->resize(at, '\0');
            std::size_t skip = kept->size() - at;
            if (skip < count) {
                std::size_t take = std::min(count - skip, member_size_max - kept->size());
                kept->append(static_cast<const char*>(block) + skip, take);
            }
        }
        if (!meter.decoded(count)) return DataEnd::bound;
    }
}

// RAR 5 encryption. This libarchive passes the encrypted data of a stored
// member off as the member itself, so the file header's own records are looked
// at: an encryption record (type 1) in the extra area refuses the member. The
// walk starts where libarchive began to read the entry's header.
namespace rar5 {

constexpr std::string_view signature{"Rar!\x1A\x07\x01\x00", 8};
/// The longest header the format allows (a size of at most three vint bytes).
constexpr std::uint64_t header_size_max = 2 * 1024 * 1024;
/// Blocks looked at before giving up: the walk starts at most a few blocks
/// (signature, main header, service headers) before the entry.
constexpr int block_walk_max = 64;
constexpr std::size_t crc_size = 4;
constexpr std::size_t size_vint_max = 3;
constexpr std::uint64_t type_file = 2;
constexpr std::uint64_t flag_extra = 0x0001;
constexpr std::uint64_t flag_data = 0x0002;
constexpr std::uint64_t file_flag_directory = 0x0001;
constexpr std::uint64_t file_flag_mtime = 0x0002;
constexpr std::uint64_t file_flag_crc = 0x0004;
constexpr std::uint64_t record_encryption = 0x01;

/// Reads the little-endian groups of seven bits of a vint.
struct Cursor {
    std::string_view bytes;
    std::size_t pos = 0;

    bool vint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= bytes.size()) return false;
            auto byte = static_cast<unsigned char>(bytes[pos++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool skip(std::uint64_t count) {
        if (count > bytes.size() - pos) return false;
        pos += static_cast<std::size_t>(count);
        return true;
    }
};

bool has_encryption_record(std::string_view extra) {
    Cursor records{extra};
    while (records.pos < extra.size()) {
        std::uint64_t size = 0, type = 0;
        if (!records.vint(size)) return true;
        std::size_t start = records.pos;
        if (!records.vint(type)) return true;
        if (type == record_encryption) return true;
        if (size < records.pos - start || !records.skip(size - (records.pos - start))) return true;
    }
    return false;
}

/// True when the first top-level file entry named wanted from offset on
/// carries an encryption record, or when the headers cannot be walked (the
/// safe answer: nothing is written).
bool member_is_encrypted(const ByteSource& source, std::uint64_t offset, std::string_view wanted) {
    std::string bytes;
    if (!source(offset, signature.size(), bytes)) return true;
    if (bytes == signature) offset += signature.size();
    for (int block = 0; block < block_walk_max; ++block) {
        if (!source(offset, crc_size + size_vint_max, bytes) || bytes.size() <= crc_size)
            return true;
        Cursor head{bytes, crc_size};
        std::uint64_t size = 0;
        if (!head.vint(size) || size > header_size_max) return true;
        std::size_t header_length = head.pos + static_cast<std::size_t>(size);
        if (!source(offset, header_length, bytes) || bytes.size() != header_length) return true;
        Cursor header{bytes, head.pos};
        std::uint64_t type = 0, flags = 0, extra_size = 0, data_size = 0;
        if (!header.vint(type) || !header.vint(flags)) return true;
        if ((flags & flag_extra) && !header.vint(extra_size)) return true;
        if ((flags & flag_data) && !header.vint(data_size)) return true;
        if (extra_size > header_length - header.pos) return true;
        if (type == type_file) {
            std::uint64_t file_flags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0,
                          name_length = 0;
            if (!header.vint(file_flags) || !header.vint(unpacked) || !header.vint(attributes))
                return true;
            if ((file_flags & file_flag_mtime) && !header.skip(4)) return true;
            if ((file_flags & file_flag_crc) && !header.skip(4)) return true;
            if (!header.vint(compression) || !header.vint(host) || !header.vint(name_length))
                return true;
            if (name_length > header.bytes.size() - header.pos) return true;
            std::string_view name = header.bytes.substr(header.pos, name_length);
            if (!(file_flags & file_flag_directory) && is_top_level_match(name, wanted))
                return has_encryption_record(
                    header.bytes.substr(header_length - static_cast<std::size_t>(extra_size)));
        }
        if (data_size > UINT64_MAX - offset - header_length) return true;
        offset += header_length + data_size;
    }
    return true;
}

} // namespace rar5

/// True when the RAR archive at the start of source is solid: an entry passed
/// on the way is then decoded to get past it. Anything that cannot be read
/// as a plain RAR 4 or RAR 5 main header counts as solid, the careful answer.
bool rar_is_solid(const ByteSource& source) {
    constexpr std::string_view rar4_signature{"Rar!\x1A\x07\x00", 7};
    constexpr std::size_t rar4_flags_at = 7 + 3;
    constexpr unsigned rar4_flag_solid = 0x0008;
    constexpr std::uint64_t rar5_flag_solid = 0x0004;
    constexpr std::uint64_t rar5_type_main = 1;
    std::string bytes;
    if (!source(0, 64, bytes)) return true;
    if (bytes.substr(0, rar4_signature.size()) == rar4_signature) {
        if (bytes.size() < rar4_flags_at + 2) return true;
        unsigned flags = static_cast<unsigned char>(bytes[rar4_flags_at]) |
                         static_cast<unsigned char>(bytes[rar4_flags_at + 1]) << 8;
        return (flags & rar4_flag_solid) != 0;
    }
    if (bytes.substr(0, rar5::signature.size()) != rar5::signature) return true;
    rar5::Cursor header{bytes, rar5::signature.size() + rar5::crc_size};
    std::uint64_t size = 0, type = 0, flags = 0, skipped = 0, archive_flags = 0;
    if (!header.vint(size) || !header.vint(type) || type != rar5_type_main || !header.vint(flags))
        return true;
    if ((flags & rar5::flag_extra) && !header.vint(skipped)) return true;
    if ((flags & rar5::flag_data) && !header.vint(skipped)) return true;
    if (!header.vint(archive_flags)) return true;
    return (archive_flags & rar5_flag_solid) != 0;
}

/// True when libarchive gets past the entries of this archive without
/// decoding them (a seek, or a copy of stored bytes); otherwise every entry
/// passed on the way is decoded here, block by block, so that each block is
/// counted. A ZIP entry of unknown size is the exception (see search).
bool skipping_is_free(archive* a, const Meter& meter, const ByteSource& source) {
    if (meter.filtered()) return false;
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_TAR:
        return true;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return !rar_is_solid(source);
    default: // 7-Zip and CAB keep many entries in one packed stream
        return false;
    }
}

Member search(archive* a, std::string_view wanted, const ByteSource& source, DecodeBudget& budget) {
    Member result;
    Meter meter(a, budget);
    std::optional<bool> free_skips;
    bool refused = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(a, &entry);
        if (!meter.settle()) return Member{Outcome::bound, {}, {}};
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            result.outcome = Outcome::unreadable_archive;
            return result;
        }
        if (!free_skips) free_skips = skipping_is_free(a, meter, source);
        const char* path = entry_path(entry);
        bool wanted_entry = path != nullptr && is_top_level_match(path, wanted);
        if (wanted_entry && !is_plain_file(entry)) refused = true;
        if (!wanted_entry || !is_plain_file(entry)) {
            // A ZIP read as a stream (its central directory unreadable) can
            // pass an entry of unknown size only by decoding it to its end.
            bool zip_stream_entry =
                (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP &&
                !archive_entry_size_is_set(entry);
            if (*free_skips && !zip_stream_entry) continue;
            DataEnd end = read_data(a, meter, nullptr);
            if (end == DataEnd::bound) return Member{Outcome::bound, {}, {}};
            // After damage in an entry passed by, the archive is read no
            // further: libarchive's CAB reader, asked for the next header
            // there, follows a null pointer.
            if (end == DataEnd::damaged) return Member{Outcome::unreadable_archive, {}, {}};
            continue;
        }
        bool encrypted =
            archive_entry_is_encrypted(entry) ||
            (archive_format(a) == ARCHIVE_FORMAT_RAR_V5 &&
             rar5::member_is_encrypted(
                 source, static_cast<std::uint64_t>(archive_read_header_position(a)), wanted));
        if (encrypted) return Member{Outcome::encrypted, {}, {}};
        DataEnd end = read_data(a, meter, &result.bytes);
        if (end == DataEnd::bound) return Member{Outcome::bound, {}, {}};
        if (end == DataEnd::damaged) return Member{Outcome::undecodable, {}, {}};
        // A sparse tar member may end in a hole.
        if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
            archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (size > result.bytes.size())
                result.bytes.resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, member_size_max)), '\0');
        }
        if (archive_entry_mtime_is_set(entry)) result.mtime = archive_entry_mtime(entry);
        result.outcome = Outcome::found;
        return result;
    }
    result.outcome = refused ? Outcome::not_a_file : Outcome::no_member;
    return result;
}

// libarchive reads the open archive through read_at, at the offsets it asks
// for: the same calls on every system, whatever kind of handle it has; or
// the archive's bytes, read whole before, by the same steps.
// The block is never cleared: what libarchive gets of it is what was read.
struct FileFeed {
    platform::File& file;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    const std::string* whole = nullptr;
    std::unique_ptr<char[]> block{};
};

la_ssize_t feed_read(archive*, void* data, const void** buffer) {
    auto* feed = static_cast<FileFeed*>(data);
    if (feed->whole) {
        const std::string& bytes = *feed->whole;
        std::uint64_t left = feed->position < bytes.size() ? bytes.size() - feed->position : 0;
        std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, read_block_size));
        *buffer = bytes.data() + (count > 0 ? feed->position : 0);
        feed->position += count;
        return static_cast<la_ssize_t>(count);
    }
    if (!feed->block) feed->block = std::make_unique_for_overwrite<char[]>(read_block_size);
    long count = platform::read_at(feed->file, feed->position, feed->block.get(), read_block_size);
    if (count < 0) return ARCHIVE_FATAL;
    feed->position += static_cast<std::uint64_t>(count);
    *buffer = feed->block.get();
    return static_cast<la_ssize_t>(count);
}

la_int64_t feed_skip(archive*, void* data, la_int64_t request) {
    auto* feed = static_cast<FileFeed*>(data);
    std::uint64_t left = feed->size > feed->position ? feed->size - feed->position : 0;
    if (request <= 0) return 0;
    auto skipped =
        static_cast<std::uint64_t>(request) < left ? static_cast<std::uint64_t>(request) : left;
    feed->position += skipped;
    return static_cast<la_int64_t>(skipped);
}

la_int64_t feed_seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* feed = static_cast<FileFeed*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(feed->position);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(feed->size);
    std::int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    feed->position = static_cast<std::uint64_t>(target);
    return target;
}

bool open_feed(archive* a, FileFeed& feed) {
    return archive_read_set_callback_data(a, &feed) == ARCHIVE_OK &&
           archive_read_set_read_callback(a, feed_read) == ARCHIVE_OK &&
           archive_read_set_skip_callback(a, feed_skip) == ARCHIVE_OK &&
           archive_read_set_seek_callback(a, feed_seek) == ARCHIVE_OK &&
           archive_read_open1(a) == ARCHIVE_OK;
}

// Reads of bytes held in memory, as read_at reads a file: what there is
// from the offset, up to the count.
ByteSource memory_source(std::string_view bytes) {
    return [bytes](std::uint64_t offset, std::size_t count, std::string& out) {
        out.clear();
        if (offset < bytes.size())
            out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
        return true;
    };
}

// The formats libarchive does not read, and 7z where the member can be had
// cheaper, each by its own reader, before it.
std::optional<Member> read_own(const Archive& archive, std::string_view wanted,
                               DecodeBudget& budget) {
    using OwnReader = std::optional<Member> (*)(const Archive&, std::string_view, DecodeBudget&);
    for (OwnReader reader :
         {read_arj, read_lzh, read_arc, read_zoo, read_ha, read_zip_reduced, read_sevenzip})
        if (auto member = reader(archive, wanted, budget)) return member;
    return std::nullopt;
}

} // namespace

bool is_top_level_match(std::string_view path, std::string_view wanted) {
    while (path.substr(0, 2) == "./")
        path.remove_prefix(2);
    if (path.find_first_of("/\\") != std::string_view::npos) return false;
    return same_name(path, wanted);
}

Member read_member_from_file(const std::string& path, std::string_view wanted) {
    // The archive is opened once, here, and libarchive reads that same open
    // file: what was checked is what is read, and the raw reads of the RAR 5
    // check see the same bytes.
    std::unique_ptr<platform::File> file =
        path.empty() ? nullptr : platform::open_archive_file(path);
    if (!file) return Member{Outcome::unreadable_archive, {}, {}};
    return read_member_from_handle(*file, platform::file_size(*file), wanted);
}

Member read_member_from_handle(platform::File& file, std::uint64_t size, std::string_view wanted) {
    // A small archive is read once, whole; one that is not all there when
    // read (it shrank since its size was taken) is read as a large one is,
    // and its reads tell.
    std::string whole;
    bool held = size <= whole_read_max &&
                platform::read_at(file, 0, static_cast<std::size_t>(size), whole) &&
                whole.size() == size;
    ByteSource source =
        held ? memory_source(whole)
             : ByteSource([&file](std::uint64_t offset, std::size_t count, std::string& out) {
                   return platform::read_at(file, offset, count, out);
               });
    // Our own readers first: libarchive does not even open their formats,
    // and reads a 7z that they could not answer for.
    DecodeBudget budget;
    if (auto member = read_own(Archive{source, size}, wanted, budget)) return *member;
    FileFeed feed{file, size, 0, held ? &whole : nullptr};
    Reader reader = new_reader();
    if (!reader || !open_feed(reader.get(), feed))
        return Member{Outcome::unreadable_archive, {}, {}};
    return search(reader.get(), wanted, source, budget);
}

Member read_member_from_memory(const void* data, std::size_t size, std::string_view wanted) {
    ByteSource source = memory_source(std::string_view(static_cast<const char*>(data), size));
    DecodeBudget budget;
    if (auto member = read_own(Archive{source, size}, wanted, budget)) return *member;
    Reader reader = new_reader();
    if (!reader || archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK)
        return Member{Outcome::unreadable_archive, {}, {}};
    return search(reader.get(), wanted, source, budget);
}

} // namespace brisko::diz
