// The end-to-end harness (see e2e.h): the part that is the same on every
// system. Starting programs, scratch directories and file times live in
// e2e_posix.cpp and e2e_win32.cpp.
#include "e2e.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brisko::test {

// A stream that could not be opened yields no characters, so a missing file reads as an empty
// string and get() needs no test for it. Binary mode keeps CRLF pairs as they are on Windows.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open makes the insertion above fail too, so this one test covers both.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The two directories come first because the copies and brisko.ini go into them; an error in any
// step throws and ends the test's setup.
Brisko::Brisko() {
    fs::create_directory(bin());
    fs::create_directory(archives());
    // As root, brisko takes only a brisko.ini and a directory that no one
    // else may write: the modes are set whatever the umask.
    fs::permissions(bin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(BRISKO_BINARY, bin() / ("brisko" + program_suffix));
    fs::copy_file(STANDIN_BINARY, bin() / ("standin" + program_suffix));
    write_ini("");
}

void Brisko::write_ini(const std::string& content) const {
    write_file(bin() / "brisko.ini", content);
    // Set again after each write, since a newly created file takes its mode from the umask.
    fs::permissions(bin() / "brisko.ini", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
}

RunResult Brisko::run(const std::vector<std::string>& args, const Environment& env,
                      const fs::path& cwd) const {
    std::vector<std::string> argv{(bin() / ("brisko" + program_suffix)).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, cwd);
}

void Brisko::put(const std::string& name, const std::string& bytes) const {
    write_file(entry(name), bytes);
}

std::string Brisko::get(const std::string& name) const {
    return read_file(entry(name));
}

bool Brisko::exists(const std::string& name) const {
    std::error_code ignored;
    // Looks at the entry itself, so a dangling link exists. Only a definite "not found" gives
    // false: an entry whose status cannot be read for another reason counts as existing.
    return fs::symlink_status(entry(name), ignored).type() != fs::file_type::not_found;
}

std::map<std::string, std::string> Brisko::files() const {
    std::map<std::string, std::string> result;
    for (const auto& item : fs::directory_iterator(archives())) {
        std::string name = name_of(item.path());
        // Must be asked before is_directory, which follows links and would show a link to a
        // directory as "<dir>".
        if (item.is_symlink())
            result[name] = "-> " + fs::read_symlink(item.path()).string();
        else if (item.is_directory())
            result[name] = "<dir>";
        else
            result[name] = read_file(item.path());
    }
    return result;
}

namespace {

// Each run's work directory has a name of its own; the log shows the pattern.
const std::regex& work_name() {
    static const std::regex name(R"(\.\$qwirp\$\.[A-Za-z0-9]{6})");
    return name;
}

} // namespace

std::vector<std::string> Brisko::standin_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(standin_log(), std::ios::binary);
    std::string line;
    std::string prefix = root().string();
    while (std::getline(in, line)) {
        // Searches from the start again after each replacement, so a line naming the root several
        // times loses every mention.
        for (std::size_t at; (at = line.find(prefix)) != std::string::npos;)
            line.replace(at, prefix.size(), "ROOT");
        // In a replacement format "$" can begin an escape, but "$q" and "$." are none, so
        // work_pattern is copied as it stands. A pattern with "$&" or "$1" would not be.
        calls.push_back(std::regex_replace(line, work_name(), work_pattern));
    }
    return calls;
}

std::vector<std::string> Brisko::work_directories() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(archives())) {
        std::string name = name_of(item.path());
        // The whole name must match: ".$qwirp$.a1B2c3" is listed, ".$qwirp$.a1B2c3.txt" is not.
        if (std::regex_match(name, work_name())) names.push_back(name);
    }
    return names;
}

std::string standin_archive(const std::string& member, const std::vector<std::string>& directives) {
    std::string text = "standin\n";
    for (const auto& d : directives)
        text += d + "\n";
    // The member follows the "===" line with nothing added after it, so its bytes end the archive
    // exactly.
    return text + "===\n" + member;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

std::string cell(const std::string& text) {
    // Counts bytes: "abc" gets 36 blanks here and one more below, while a text of 60 keeps 39 and
    // the final blank.
    std::string padded = text.substr(0, 39);
    padded.resize(39, ' ');
    return padded + " ";
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Undoes the root replacement of standin_calls, for expected texts that need the real path.
std::string replace_root(const Brisko& brisko, std::string text) {
    const std::string root = brisko.root().string();
    const std::string mark = "ROOT";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), root);
    return text;
}

::testing::AssertionResult ran_normally(const RunResult& result, int files, int processed) {
    // Only this noun follows its count: 0 takes the plural, and "files" stays plural even for 1.
    std::string word = processed == 1 ? "archive-file" : "archive-files";
    std::regex block("\nThere are still [0-9]+ Bytes of memory not allocated for brisko\\.\n" +
                     std::to_string(files) + " files in current directory\\.\n" +
                     std::to_string(processed) + " " + word + " processed by brisko\\.\n");
    // regex_match spans the whole output, so one extra line before or after the block fails the
    // check.
    if (result.status == 0 && std::regex_match(result.out, block))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << result.status << ", stdout:\n"
                                         << result.out << "stderr:\n"
                                         << result.err;
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
    int y = month <= 2 ? year - 1 : year;
    // Rounds down for negative years as well: -1 gives -400 / 400 = -1, where plain division would
    // give 0.
    int era = (y >= 0 ? y : y - 399) / 400;
    int year_of_era = y - era * 400;
    // Years start in March, which puts the leap day last. With March as month 0, April gives (153
    // + 2) / 5 = 31 days before it and January, month 10, gives 306.
    int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4 and day_of_era 135080:
    // 584388 + 135080 - 719468 = 0.
    long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a line feed still counts, a final line feed adds no empty line, and a
    // carriage return stays on its line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = text_lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::map<std::string, std::time_t> archive_dates(const Brisko& b) {
    std::map<std::string, std::time_t> dates;
    // Goes by the names from files(), so subdirectories and links are dated too, a link by its own
    // time.
    for (const auto& [name, bytes] : b.files())
        if (name != "descript.ion") dates[name] = modification_time(b.archives() / name);
    return dates;
}

} // namespace brisko::test
