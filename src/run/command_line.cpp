// The command line (see command_line.h).
#include "run/command_line.h"

#include <utility>

#include "platform/files.h"
#include "platform/signals.h"
#include "state/console.h"
#include "text/banner.h"
#include "text/terminal_text.h"

namespace brisko {

namespace {

// The long options, each only as the whole first argument; anything else
// after "--" is a bad parameter that the message shows whole.
constexpr std::string_view long_help = "--help";
// Like --help, this is matched by whole-string equality before the letter loop, so "--version"
// never reaches the loop, and "--versions" falls to the bad-parameter test.
constexpr std::string_view long_version = "--version";
constexpr std::string_view long_prefix = "--";

// The banner's line; the usage text follows it after an empty line.
void print_banner_line() {
    print(text::banner_line(platform::output_is_utf8_terminal()));
}

// An argument that a user meant as options: an option prefix and more.
bool looks_like_options(std::string_view argument) {
    // The size test comes first: it keeps front() off an empty argument and lets a lone "-" pass
    // as an ordinary word.
    return argument.size() > 1 &&
           platform::option_prefixes.find(argument.front()) != std::string_view::npos;
}

// The letters of a later argument, when the first argument could take them
// and still be read: "-i" or "/i" gives "i", "--x" and "-T" give nothing.
std::string joinable_letters(std::string_view argument) {
    // The first character is dropped whatever prefix it is, and "-" put in its place, since
    // parse_options takes no other. The argument must not be empty, or substr(1) throws;
    // looks_like_options has ruled that out for the caller.
    std::string option(1, '-');
    option += argument.substr(1);
    // parse_options reads index 1, so an empty string stands in for the program's path. The trial
    // runs on this copy and a scratch state, leaving the real options alone.
    std::vector<std::string> alone{std::string(), std::move(option)};
    RunState scratch;
    if (parse_options(scratch, alone) == OptionsResult::bad) return {};
    return alone[1].substr(1);
}

} // namespace

// Two passes are needed: every warning carries the same advice, and that is complete only once the
// letters of all the unread arguments are joined.
std::vector<std::string> unread_argument_warnings(const std::vector<std::string>& arguments) {
    std::vector<std::string> unread;
    // Index 0 is the program and index 1 has been read by parse_options, so the unread ones start
    // at 2.
    for (std::size_t i = 2; i < arguments.size(); ++i)
        if (looks_like_options(arguments[i])) unread.push_back(arguments[i]);
    // This also covers a list of fewer than two entries, for which arguments[1] below would not
    // exist.
    if (unread.empty()) return {};
    std::string joined = arguments[1];
    for (const auto& argument : unread)
        joined += joinable_letters(argument);
    bool utf8 = platform::locale_is_utf8();
    // A longer string means at least one argument gave letters: "-t" with "-i" advises "-ti". With
    // "-t" and "-T" nothing is gained, and the general wording is used.
    std::string advice = joined.size() > arguments[1].size() ? ", as " + joined
                                                             : ", as one - followed by its letters";
    std::vector<std::string> warnings;
    for (const auto& argument : unread)
        warnings.push_back("brisko: \"" + text::terminal_text(argument, utf8) +
                           "\" after the first argument is not read: give every option in the "
                           "first argument" +
                           text::terminal_text(advice, utf8) + "\n");
    return warnings;
}

CommandLineResult parse_command_line(RunState& state, std::vector<std::string>& arguments) {
    // The defaults must be set before parse_options, which only switches flags on and would leave
    // an old true standing.
    state.ignore_existing = false;
    state.process_all = false;
    state.touch = false;
    state.parallel = false;
    state.processed_count = 0;
    state.include_last = false;
    state.filter = false;
    state.make_utf8 = false;
    state.min_chars = default_min_chars;

    switch (parse_options(state, arguments)) {
    case OptionsResult::bad:
        print("Bad command line parameter \"");
        // By now parse_options may have cut this down to the offending letter: "-tx" shows "x",
        // while "--foo" is shown whole.
        print(arguments[1]);
        print("\".\n");
        show_usage(arguments);
        return CommandLineResult::misused;
    case OptionsResult::help:
        show_usage(arguments);
        return CommandLineResult::shown;
    case OptionsResult::version:
        print_banner_line();
        return CommandLineResult::shown;
    case OptionsResult::accepted:
        break;
    }
    // Only accepted options get here. The warnings do not stop the run.
    for (const auto& warning : unread_argument_warnings(arguments))
        print_error(warning);
    return CommandLineResult::run;
}

OptionsResult parse_options(RunState& state, std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return OptionsResult::accepted;
    // A reference, so that the bad letter stored below reaches the caller's list.
    std::string& argument = arguments[1];
    if (argument == long_help) return OptionsResult::help;
    if (argument == long_version) return OptionsResult::version;
    // A bare "--" is not longer than the prefix, so it passes here and fails in the loop, where
    // its second "-" is an unknown letter.
    if (argument.size() > long_prefix.size() && argument.starts_with(long_prefix))
        return OptionsResult::bad;
    // A lone "-" is accepted and sets nothing. "/i" is refused as a first argument, though as a
    // later one it may earn a warning.
    if (argument.empty() || argument.front() != '-') return OptionsResult::bad;
    for (std::size_t i = 1; i < argument.size(); ++i) {
        char option = argument[i];
        // Each digit replaces the one before, so "-f35" ends with 5. 0 is outside the range and
        // ends as a bad letter.
        if (option >= '1' && option <= '9') {
            state.min_chars = static_cast<std::int16_t>(option - '0');
            continue;
        }
        switch (option) {
        case 'a':
            state.process_all = true;
            break;
        case 'f':
            state.filter = true;
            break;
        case 'i':
            state.ignore_existing = true;
            break;
        case 'l':
            state.include_last = true;
            break;
        case 'p':
            state.parallel = true;
            break;
        case 't':
            state.touch = true;
            break;
        case 'u':
            state.make_utf8 = true;
            break;
        case 'h':
        case '?':
            // Reading stops at once: "-hx" is help, but "-xh" is bad because x comes first.
            return OptionsResult::help;
        default:
            // Letters before the bad one have already changed state, so after a bad result its
            // options are not to be used. The loop must end here, as the string it walks has been
            // replaced.
            argument = std::string(1, option);
            return OptionsResult::bad;
        }
    }
    return OptionsResult::accepted;
}

void show_usage(const std::vector<std::string>& arguments) {
    // The conditional yields a temporary string in both cases, and binding it to the const
    // reference keeps it alive to the end of the function.
    const std::string& program = arguments.empty() ? std::string() : arguments[0];
    print_banner_line();
    print("\n");
    print("Usage: ");
    print(program);
    print(" [-h|-?] [-afnilt]\n");
    print("h, ?   This text.\n");
    print("a      process All - No checking for serial files.\n");
    print("f      Filter - Filters lines without n number of alphabetical characters\n");
    // The 4 is written out here and must be kept in step with default_min_chars.
    print("n      [1-9] - Required min. number of alphabetical characters. Default: 4\n");
    print("i      Ignore - Ignores existing descriptions, deleting them. \n");
    print("l      include Last - Full file_id.diz for first and last file in series.\n");
    print("p      Parallel - Runs up to 8 archivers at once, one per processor.\n");
    print("t      Touch - Sets date from file_id.diz for the archive file.\n");
    print("u      UTF-8 - Writes descript.ion as UTF-8 with a byte-order mark.\n\n");
    print("Parameter checking is case sensitive.\n\n");
    print("Example: ");
    print(program);
    print(" -ti\n\n");
    print("See brisko.txt for comprehensive help.\n");
}

} // namespace brisko
