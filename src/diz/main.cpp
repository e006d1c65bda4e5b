// brisko-diz: an archiver for brisko that does one thing. Called like the
// others, "brisko-diz [switches] ARCHIVE MEMBER", it copies the top-level
// member of that name (in any case of A to Z) out of ARCHIVE into the current
// directory, or writes nothing at all. The exit status tells which; see
// brisko-diz(1).
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/member_file.h"
#include "platform/signals.h"
#include "reader.h"

namespace {

using brisko::diz::Outcome;

// The exit statuses, documented in the manual page.
enum Status : int {
    status_written = 0,
    status_no_member = 1,
    status_usage = 2,
    status_unreadable = 3,
    status_not_a_file = 4,
    status_undecodable = 5,
    status_cannot_write = 6,
    status_bound = 7,
    status_encrypted = 8,
};

constexpr std::string_view usage_text = "usage: brisko-diz [-v] ARCHIVE MEMBER\n";
/// Temporary files begin so; no member name brisko asks for does.
constexpr std::string_view temporary_prefix = "brisko-diz.";

bool verbose = false; // -v: say on standard error why nothing was written

int fail(int status, std::string_view why) {
    if (verbose)
        std::fprintf(stderr, "brisko-diz: %.*s\n", static_cast<int>(why.size()), why.data());
    return status;
}

/// A member name that can only mean a file of the current directory.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.size() <= brisko::platform::name_max;
}

/// Writes the bytes under a temporary name and gives them the member's name
/// only once they are complete; on any failure the temporary goes again.
bool write_member(const std::string& name, const brisko::diz::Member& member) {
    namespace platform = brisko::platform;
    auto temporary = platform::create_member_file(std::string(temporary_prefix));
    if (!temporary) return false;
    bool complete =
        temporary->file->write(member.bytes.data(), member.bytes.size()) &&
        (!member.mtime || platform::set_modification_seconds(*temporary->file, *member.mtime));
    complete = temporary->file->close() && complete;
    if (complete && platform::publish_file(temporary->name, name)) return true;
    platform::delete_file(temporary->name);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Names stored as UTF-16 (7-Zip, CAB, RAR) are turned into the local
    // character set. With a UTF-8 one libarchive does that itself; with any
    // other it goes through iconv, which in a static program loads the C
    // library's conversion modules, and with them a second C library, at run
    // time on every call. Where the system has no C.UTF-8 the call fails and
    // names are still converted, only slower.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // On Windows the arguments as UTF-8, never through the ANSI code page.
    const std::vector<std::string> arguments = brisko::platform::command_line_arguments(argc, argv);
    std::vector<std::string_view> args(arguments.begin() + (arguments.empty() ? 0 : 1),
                                       arguments.end());
    if (args.size() < 2) {
        std::fputs(usage_text.data(), stderr);
        return status_usage;
    }
    for (std::size_t i = 0; i + 2 < args.size(); ++i) {
        if (args[i] != "-v") {
            std::fputs(usage_text.data(), stderr);
            return status_usage;
        }
        verbose = true;
    }
    const std::string archive_path(args[args.size() - 2]);
    const std::string member_name(args.back());
    if (archive_path.empty() || !is_plain_name(member_name)) {
        std::fputs(usage_text.data(), stderr);
        return status_usage;
    }

    brisko::diz::Member member = brisko::diz::read_member_from_file(archive_path, member_name);
    switch (member.outcome) {
    case Outcome::found:
        break;
    case Outcome::no_member:
        return status_no_member;
    case Outcome::unreadable_archive:
        return fail(status_unreadable,
                    "cannot read the archive: missing, damaged or of an unknown format");
    case Outcome::not_a_file:
        return fail(status_not_a_file, "the member is a link, a directory or a device");
    case Outcome::undecodable:
        return fail(status_undecodable,
                    "the member is encrypted, damaged or packed by an unknown method");
    case Outcome::encrypted:
        return fail(status_encrypted, "the member is encrypted");
    case Outcome::bound:
        // Said always, unlike the other refusals: the archive cost a run's
        // worth of decoding and stays without a description, which the
        // sysop should hear of.
        std::fputs("brisko-diz: stopped after 64 MiB of decoded data without the whole member\n",
                   stderr);
        return status_bound;
    }
    if (!write_member(member_name, member))
        return fail(status_cannot_write,
                    "cannot write the member: an entry of its name exists, or the disk failed");
    return status_written;
}
