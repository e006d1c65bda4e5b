// Hostile uploads in real ZIP files, unpacked by the real unzip as the
// default brisko.ini does it (unzip -oCjqq): members named "../file_id.diz",
// with an absolute path, or reached through a linked directory, and members
// that are symbolic links (made with zip -y) pointing out of the work
// directory. Nothing may be written outside the work directory, no link may be
// followed (the targets are watched: not even opened), and such an archive
// gets the placeholder unless it carries a plain file_id.diz.
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

const std::string secret = "SECRET: must never reach a description\n";

// Writes a ZIP with python3's zipfile, which stores any member name as given;
// each member is "file|name|content" or "link|name|target".
const char* const zip_writer = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    for spec in sys.argv[2:]:
        kind, name, data = spec.split('|', 2)
        if kind == 'link':
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            archive.writestr(info, data)
        else:
            archive.writestr(name, data)
)";

class FailureHostileZip : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("zip") || !have_program("unzip") || !have_program("python3"))
            GTEST_SKIP() << "zip, unzip and python3 are needed";
        b.write_ini("unzip ZIP -oCjqq\n");
        write_file(b.root() / "secret.txt", secret);
        fs::create_directory(b.root() / "outside");
        write_file(b.root() / "outside" / "kept.txt", secret);
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        for (const fs::path& path :
             {b.root() / "secret.txt", b.root() / "outside", b.root() / "outside" / "kept.txt"})
            ASSERT_GE(::inotify_add_watch(watch_, path.c_str(), IN_ALL_EVENTS | IN_DONT_FOLLOW), 0);
    }
    void TearDown() override {
        if (watch_ >= 0) ::close(watch_);
    }

    std::string root(std::string text) const {
        const std::string path = b.root().string();
        for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;)
            text.replace(at, 4, path);
        return text;
    }

    void python_zip(const std::string& archive, const std::vector<std::string>& members) const {
        std::vector<std::string> argv{"python3", "-c", zip_writer,
                                      (b.archives() / archive).string()};
        for (const auto& member : members)
            argv.push_back(root(member));
        RunResult made = run_command(argv, b.root());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // A ZIP made by the real zip, storing symbolic links as links (-y).
    void linked_zip(const std::string& archive,
                    const std::vector<std::pair<std::string, std::string>>& links) const {
        fs::path staging = b.root() / ("staging-" + archive);
        fs::create_directory(staging);
        std::vector<std::string> argv{"zip", "-q", "-y", (b.archives() / archive).string()};
        for (const auto& [name, target] : links) {
            fs::create_symlink(root(target), staging / name);
            argv.push_back(name);
        }
        RunResult made = run_command(argv, staging);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::remove_all(staging);
    }

    // The run ends normally, and nothing outside the work directory changed.
    void run_and_check(int files, const std::vector<std::string>& lines) const {
        RunResult result = b.run({});
        EXPECT_TRUE(ran_normally(result, files, files));
        EXPECT_EQ(b.get("descript.ion"), crlf_lines(lines));
        char buffer[4096];
        EXPECT_LE(::read(watch_, buffer, sizeof buffer), 0) << "a target outside was touched";
        EXPECT_EQ(read_file(b.root() / "secret.txt"), secret);
        EXPECT_EQ(read_file(b.root() / "outside" / "kept.txt"), secret);
        std::vector<std::string> outside;
        for (const auto& entry : fs::directory_iterator(b.root() / "outside"))
            outside.push_back(entry.path().filename().string());
        EXPECT_EQ(outside, std::vector<std::string>{"kept.txt"});
        for (const fs::path& place : {b.root(), b.archives()})
            for (const auto& entry : fs::directory_iterator(place))
                EXPECT_NE(fold(entry.path().filename().string()), "FILE_ID.DIZ")
                    << "a member escaped to " << entry.path();
        EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
    }

    static std::string fold(std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return name;
    }

    Brisko b;
    int watch_ = -1;
};

TEST_F(FailureHostileZip, MemberPathsLeadingOutside) {
    python_zip("DOTDOT.ZIP", {"file|../file_id.diz|Up one\r\n", "file|../../FILE_ID.DIZ|Up two\r\n",
                              "file|sub/../../file_id.diz|Round about\r\n"});
    python_zip("ABSOLUTE.ZIP", {"file|ROOT/outside/file_id.diz|Absolute\r\n",
                                "file|/ROOT/file_id.diz|Doubled slash\r\n"});
    python_zip("MIXED.ZIP",
               {"file|../file_id.diz|Up one\r\n", "file|file_id.diz|The real description\r\n"});
    run_and_check(3, {"ABSOLUTE.ZIP " + placeholder, "DOTDOT.ZIP " + placeholder,
                      "MIXED.ZIP " + cell("The real description")});
}

TEST_F(FailureHostileZip, SymbolicLinkMembers) {
    linked_zip("ABSLINK.ZIP", {{"file_id.diz", "ROOT/secret.txt"}});
    linked_zip("RELLINK.ZIP", {{"FILE_ID.DIZ", "../../secret.txt"}});
    linked_zip("DIRLINK.ZIP", {{"file_id.diz", "ROOT/outside"}});
    linked_zip("SELFLINK.ZIP", {{"File_Id.Diz", "../descript.ion"}});
    run_and_check(4, {"ABSLINK.ZIP " + placeholder, "DIRLINK.ZIP " + placeholder,
                      "RELLINK.ZIP " + placeholder, "SELFLINK.ZIP " + placeholder});
}

TEST_F(FailureHostileZip, MemberThroughALinkedDirectory) {
    python_zip("THROUGH.ZIP",
               {"link|evil|ROOT/outside", "file|evil/file_id.diz|Through the link\r\n"});
    run_and_check(1, {"THROUGH.ZIP " + placeholder});
}

} // namespace
} // namespace brisko::test::failure
