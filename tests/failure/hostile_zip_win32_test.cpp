// Hostile uploads in ZIP files on Windows, made byte by byte and unpacked by
// the cross-built unzip.exe with the row of the Windows brisko.ini: member
// paths that lead out by "../", "..\" and drive letters. Nothing may be
// written outside the work directory, and such an archive gets the
// placeholder unless it carries a plain file_id.diz. The win32 unzip makes
// no symbolic links, so the link cases are POSIX's
// (hostile_zip_posix_test.cpp), and what lies outside is checked by its
// bytes and times (there is no inotify).
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "zip_maker.h"

namespace brisko::test::failure {
namespace {

const std::string secret = "SECRET: must never reach a description\n";

class FailureHostileZip : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path unzip = UNZIP_EXE_BINARY;
        if (unzip.empty() || !fs::exists(unzip))
            GTEST_SKIP() << "no unzip.exe was named to the build (BRISKO_TEST_UNZIP)";
        fs::copy_file(unzip, b.bin() / "unzip.exe");
        b.write_ini("unzip.exe ZIP -oCjqq -P x\n");
        write_file(b.root() / "secret.txt", secret);
        fs::create_directory(b.root() / "outside");
        write_file(b.root() / "outside" / "kept.txt", secret);
        set_modification_time(b.root() / "secret.txt", long_ago);
        set_modification_time(b.root() / "outside" / "kept.txt", long_ago);
    }

    std::string root(std::string text) const {
        const std::string path = b.root().string();
        for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;)
            text.replace(at, 4, path);
        return text;
    }

    void put_zip(const std::string& archive,
                 const std::vector<std::pair<std::string, std::string>>& members) const {
        std::vector<std::pair<std::string, std::string>> named;
        for (const auto& [name, data] : members)
            named.emplace_back(root(name), data);
        b.put(archive, zip::stored(named));
    }

    // The run ends normally, and nothing outside the work directory changed.
    void run_and_check(int files, const std::vector<std::string>& lines) const {
        RunResult result = b.run({});
        EXPECT_TRUE(ran_normally(result, files, files));
        EXPECT_EQ(b.get("descript.ion"), crlf_lines(lines));
        EXPECT_EQ(read_file(b.root() / "secret.txt"), secret);
        EXPECT_EQ(read_file(b.root() / "outside" / "kept.txt"), secret);
        EXPECT_EQ(modification_time(b.root() / "secret.txt"), long_ago);
        EXPECT_EQ(modification_time(b.root() / "outside" / "kept.txt"), long_ago);
        std::vector<std::string> outside;
        for (const auto& entry : fs::directory_iterator(b.root() / "outside"))
            outside.push_back(name_of(entry.path()));
        EXPECT_EQ(outside, std::vector<std::string>{"kept.txt"});
        for (const fs::path& place :
             {b.root(), b.root().parent_path(), b.root().root_path(), b.archives()})
            for (const auto& entry : fs::directory_iterator(place))
                EXPECT_NE(fold(name_of(entry.path())), "FILE_ID.DIZ")
                    << "a member escaped to " << entry.path();
        EXPECT_EQ(b.work_directories(), std::vector<std::string>{});
    }

    static std::string fold(std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return name;
    }

    const std::time_t long_ago = utc(2001, 1, 1, 0, 0, 0);
    Brisko b;
};

TEST_F(FailureHostileZip, MemberPathsLeadingOutside) {
    put_zip("DOTDOT.ZIP", {{"../file_id.diz", "Up one\r\n"},
                           {"..\\..\\FILE_ID.DIZ", "Up two\r\n"},
                           {"sub/..\\../file_id.diz", "Round about\r\n"}});
    put_zip("ABSOLUTE.ZIP", {{"ROOT\\outside\\file_id.diz", "Absolute\r\n"},
                             {"ROOT/file_id.diz", "Forward slashes\r\n"},
                             {"\\file_id.diz", "Root of the drive\r\n"}});
    put_zip("MIXED.ZIP",
            {{"..\\file_id.diz", "Up one\r\n"}, {"file_id.diz", "The real description\r\n"}});
    run_and_check(3, {"ABSOLUTE.ZIP " + placeholder, "DOTDOT.ZIP " + placeholder,
                      "MIXED.ZIP " + cell("The real description")});
}

} // namespace
} // namespace brisko::test::failure
