// Reading one member out of an archive with libarchive, with only the formats
// and filters that descriptions come in switched on: fewer parsers to trust,
// and a smaller program.
#include "reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>

namespace brisko::diz {
namespace {

/// How much libarchive reads from the archive file at a time.
constexpr std::size_t read_block_size = 64 * 1024;
/// How much of the member is decoded at a time.
constexpr std::size_t data_chunk_size = 16 * 1024;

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

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

/// Decodes the whole member, keeping its first member_size_max bytes.
bool read_data(archive* a, std::string& kept) {
    std::array<char, data_chunk_size> chunk;
    for (;;) {
        la_ssize_t count = archive_read_data(a, chunk.data(), chunk.size());
        if (count == 0) return true;
        if (count < 0) return false;
        std::size_t room = member_size_max - kept.size();
        std::size_t take = static_cast<std::size_t>(count) < room ? static_cast<std::size_t>(count) : room;
        kept.append(chunk.data(), take);
    }
}

Member search(archive* a, std::string_view wanted) {
    Member result;
    bool refused = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            result.outcome = Outcome::unreadable_archive;
            return result;
        }
        const char* path = entry_path(entry);
        if (path == nullptr || !is_top_level_match(path, wanted)) continue;
        if (!is_plain_file(entry)) {
            refused = true;
            continue;
        }
        if (archive_entry_is_encrypted(entry) || !read_data(a, result.bytes)) {
            result.bytes.clear();
            result.outcome = Outcome::undecodable;
            return result;
        }
        if (archive_entry_mtime_is_set(entry)) result.mtime = archive_entry_mtime(entry);
        result.outcome = Outcome::found;
        return result;
    }
    result.outcome = refused ? Outcome::not_a_file : Outcome::no_member;
    return result;
}

} // namespace

bool is_top_level_match(std::string_view path, std::string_view wanted) {
    while (path.substr(0, 2) == "./")
        path.remove_prefix(2);
    if (path.find_first_of("/\\") != std::string_view::npos) return false;
    return same_name(path, wanted);
}

Member read_member_from_file(const std::string& path, std::string_view wanted) {
    Reader reader = new_reader();
    // An empty name would make libarchive read standard input.
    if (!reader || path.empty() ||
        archive_read_open_filename(reader.get(), path.c_str(), read_block_size) != ARCHIVE_OK)
        return Member{Outcome::unreadable_archive, {}, {}};
    return search(reader.get(), wanted);
}

Member read_member_from_memory(const void* data, std::size_t size, std::string_view wanted) {
    Reader reader = new_reader();
    if (!reader || archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK)
        return Member{Outcome::unreadable_archive, {}, {}};
    return search(reader.get(), wanted);
}

} // namespace brisko::diz
