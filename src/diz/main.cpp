// brisko-diz: an archiver for brisko that does one thing. Called like the
// others, "brisko-diz [switches] ARCHIVE MEMBER", it copies the top-level
// member of that name (in any case of A to Z) out of ARCHIVE into the current
// directory, or writes nothing at all. The exit status tells which; see
// brisko-diz(1).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/member_file.h"
#include "platform/reader_lane.h"
#include "platform/signals.h"
#include "reader.h"
#include "text/banner.h"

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
constexpr std::string_view long_version = "--version";
/// Temporary files begin so; no member name brisko asks for does.
constexpr std::string_view temporary_prefix = "brisko-diz.";

/// For tests only: a lane tries, before each archive, what its box is to
/// stop ("open", "socket" or "signal"), and says how it went.
constexpr const char* test_lane_escape_variable = "BRISKO_TEST_LANE_ESCAPE";
/// For tests only: a lane that finds a member holding one of these words
/// fails on its archive as a reader that a hostile archive broke would: it
/// crashes, or it hangs until brisko's time limit; or it answers and then
/// ends, before the next archive.
constexpr const char* test_lane_faults_variable = "BRISKO_TEST_LANE_FAULTS";
constexpr std::string_view test_crash_word = "lane fault: crash";
constexpr std::string_view test_hang_word = "lane fault: hang";
constexpr std::string_view test_quit_word = "lane fault: quit";

void act_out_fault(std::string_view member) {
    if (member.find(test_crash_word) != std::string_view::npos) __builtin_trap();
    if (member.find(test_hang_word) != std::string_view::npos)
        for (volatile bool hung = true; hung;) {
        }
}

/// What one archive asks for: -v (say on standard error why nothing was
/// written) and the member's name.
struct Request {
    bool verbose = false;
    std::string member_name;
};

/// What the reading of one archive comes to: the exit status and what is
/// said on standard error, the same for a run of its own and for a lane.
struct Reply {
    int status = status_written;
    std::string message;
};

Reply refusal(int status, std::string_view why, bool verbose) {
    Reply reply{status, {}};
    if (verbose) reply.message = "brisko-diz: " + std::string(why) + "\n";
    return reply;
}

/// A member name that can only mean a file of the current directory.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.size() <= brisko::platform::name_max;
}

/// The switches and the member's name, or nullopt for a usage error.
std::optional<Request> parse_request(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    Request request;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-v") return std::nullopt;
        request.verbose = true;
    }
    if (!is_plain_name(args.back())) return std::nullopt;
    request.member_name = args.back();
    return request;
}

/// The status and the words for what the search found (a member found is
/// written, status_written, unless its writing fails: see write_refusal).
Reply reply_for(const brisko::diz::Member& member, bool verbose) {
    switch (member.outcome) {
    case Outcome::found:
        break;
    case Outcome::no_member:
        return {status_no_member, {}};
    case Outcome::unreadable_archive:
        return refusal(status_unreadable,
                       "cannot read the archive: missing, damaged or of an unknown format",
                       verbose);
    case Outcome::not_a_file:
        return refusal(status_not_a_file, "the member is a link, a directory or a device", verbose);
    case Outcome::undecodable:
        return refusal(status_undecodable,
                       "the member is encrypted, damaged or packed by an unknown method", verbose);
    case Outcome::encrypted:
        return refusal(status_encrypted, "the member is encrypted", verbose);
    case Outcome::bound:
        // Said always, unlike the other refusals: the archive cost a run's
        // worth of decoding and stays without a description, which the
        // sysop should hear of.
        return {status_bound,
                "brisko-diz: stopped after 64 MiB of decoded data without the whole member\n"};
    }
    return {status_written, {}};
}

Reply write_refusal(bool verbose) {
    return refusal(status_cannot_write,
                   "cannot write the member: an entry of its name exists, or the disk failed",
                   verbose);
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

/// One archive by its name, as an archiver run: the member goes into the
/// current directory.
int read_one(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[args.size() - 2].empty()) {
        std::fputs(usage_text.data(), stderr);
        return status_usage;
    }
    std::vector<std::string> switches_and_member(args.begin(), args.end() - 2);
    switches_and_member.push_back(args.back());
    std::optional<Request> request = parse_request(switches_and_member);
    if (!request) {
        std::fputs(usage_text.data(), stderr);
        return status_usage;
    }
    brisko::diz::Member member =
        brisko::diz::read_member_from_file(args[args.size() - 2], request->member_name);
    Reply reply = reply_for(member, request->verbose);
    if (reply.status == status_written && !write_member(request->member_name, member))
        reply = write_refusal(request->verbose);
    std::fputs(reply.message.c_str(), stderr);
    return reply.status;
}

/// What the test switch makes a lane try, and how it went.
std::string try_escape(const char* what) {
    std::string_view attempt(what);
    bool went_through = brisko::platform::try_escape_for_test(attempt);
    return "brisko-diz: test: " + std::string(attempt) +
           (went_through ? " went through\n" : " was stopped\n");
}

/// The reader lane: one archive after another from the channel, each
/// answered as a run of its own would have ended, until brisko closes it.
int serve() {
    namespace platform = brisko::platform;
    const char* escape = std::getenv(test_lane_escape_variable);
    const bool faults = std::getenv(test_lane_faults_variable) != nullptr;
    if (!platform::enter_reader_box() || !platform::announce_lane()) {
        std::fputs("brisko-diz: cannot close the reader lane in\n", stderr);
        return status_usage;
    }
    bool quit = false;
    while (std::optional<platform::LaneRequest> request = platform::receive_lane_request()) {
        platform::LaneAnswer answer;
        if (escape && *escape) answer.message = try_escape(escape);
        std::optional<Request> wanted = parse_request(request->arguments);
        if (!wanted) {
            answer.status = status_usage;
            answer.message += usage_text;
        } else {
            brisko::diz::Member member = brisko::diz::read_member_from_handle(
                *request->archive, request->size, wanted->member_name);
            if (faults) act_out_fault(member.bytes);
            quit = faults && member.bytes.find(test_quit_word) != std::string::npos;
            Reply reply = reply_for(member, wanted->verbose);
            answer.status = reply.status;
            answer.message += reply.message;
            if (reply.status == status_written) {
                answer.has_member = true;
                answer.member = std::move(member.bytes);
                answer.mtime = member.mtime;
            }
        }
        request->archive.reset();
        if (!platform::send_lane_answer(answer)) break;
        // Gone at once, as a reader that broke would be, with nothing run
        // at its exit.
        if (quit) std::_Exit(0);
    }
    return 0;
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
    std::vector<std::string> args(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (args.size() == 1 && args.front() == long_version) {
        std::string line = brisko::text::banner_line(brisko::platform::output_is_utf8_terminal());
        std::fputs(line.c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && args.front() == brisko::platform::reader_lane_argument &&
        brisko::platform::reader_lanes_available())
        return serve();
    return read_one(args);
}
