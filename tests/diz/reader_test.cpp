// The archive side of brisko-diz over RAR 4 and RAR 5 archives made byte by
// byte: which entry counts as the member, which are refused, and that
// encryption and damage leave nothing to write.
#include <gtest/gtest.h>

#include "rar_maker.h"
#include "reader.h"

namespace brisko::diz {
namespace {

using test::rar::Kind;
using RarMember = test::rar::Member;

TEST(TopLevelMatch, FoldsOnlyAsciiLettersAndRefusesFolders) {
    struct Case {
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"file_id.diz", true},        {"FILE_ID.DIZ", true},
        {"File_Id.Diz", true},        {"./FILE_ID.DIZ", true},
        {"././file_id.diz", true},    {"DOCS/FILE_ID.DIZ", false},
        {"DOCS\\FILE_ID.DIZ", false}, {"../file_id.diz", false},
        {"/file_id.diz", false},      {"file_id.diz/", false},
        {"file_id.diz ", false},      {"file_id.di", false},
        {"file\xC9id.diz", false},    {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_top_level_match(c.path, "file_id.diz"), c.matches) << c.path;
}

constexpr std::int64_t released = 760125600; // 1994-02-01 18:00:00 UTC

struct RarCase {
    const char* what;
    std::vector<RarMember> members;
    Outcome outcome;
    std::string bytes; // when found
};

const std::string big(100000, 'x');

const std::vector<RarCase> rar_cases = {
    {"upper case",
     {{"README.TXT", "readme", released}, {"FILE_ID.DIZ", "Upper\r\n", released}},
     Outcome::found,
     "Upper\r\n"},
    {"lower case", {{"file_id.diz", "lower\r\n", released}}, Outcome::found, "lower\r\n"},
    {"in a folder", {{"DOCS/FILE_ID.DIZ", "nested\r\n", released}}, Outcome::no_member, ""},
    {"a parent path", {{"../file_id.diz", "escaped\r\n", released}}, Outcome::no_member, ""},
    {"no member", {{"README.TXT", "readme", released}}, Outcome::no_member, ""},
    {"a directory", {{"FILE_ID.DIZ", "", released, Kind::directory}}, Outcome::not_a_file, ""},
    {"a symbolic link",
     {{"FILE_ID.DIZ", "/etc/passwd", released, Kind::symlink}},
     Outcome::not_a_file,
     ""},
    {"a link, then a file",
     {{"FILE_ID.DIZ", "/etc/passwd", released, Kind::symlink}, {"file_id.diz", "real", released}},
     Outcome::found,
     "real"},
    {"encrypted",
     {{"FILE_ID.DIZ", "secret\r\n", released, Kind::file, true}},
     Outcome::encrypted,
     ""},
    {"another member encrypted",
     {{"README.TXT", "secret", released, Kind::file, true}, {"FILE_ID.DIZ", "open", released}},
     Outcome::found,
     "open"},
    {"a damaged header",
     {{"FILE_ID.DIZ", "damaged\r\n", released, Kind::file, false, true}},
     Outcome::unreadable_archive,
     ""},
    {"over 64 KiB",
     {{"FILE_ID.DIZ", big, released}},
     Outcome::found,
     big.substr(0, member_size_max)},
};

class RarVersions : public ::testing::TestWithParam<int> {};

TEST_P(RarVersions, FindsTheTopLevelRegularMemberOrNothing) {
    for (const RarCase& c : rar_cases) {
        std::string archive =
            GetParam() == 4 ? test::rar::rar4(c.members) : test::rar::rar5(c.members);
        Member member = read_member_from_memory(archive.data(), archive.size(), "file_id.diz");
        EXPECT_EQ(member.outcome, c.outcome) << c.what;
        EXPECT_EQ(member.bytes, c.bytes) << c.what;
        if (c.outcome == Outcome::found) {
            EXPECT_EQ(member.mtime, released) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rar, RarVersions, ::testing::Values(4, 5),
                         [](const auto& info) { return "Rar" + std::to_string(info.param); });

TEST(Reader, NotAnArchiveIsUnreadable) {
    for (std::string bytes : {std::string(), std::string("just text\r\n"),
                              test::rar::rar5({{"FILE_ID.DIZ", "cut", released}}).substr(0, 30)}) {
        Member member = read_member_from_memory(bytes.data(), bytes.size(), "file_id.diz");
        EXPECT_NE(member.outcome, Outcome::found) << bytes.size();
        EXPECT_TRUE(member.bytes.empty());
    }
    EXPECT_EQ(read_member_from_file("", "file_id.diz").outcome, Outcome::unreadable_archive);
}

// A CAB whose folder claims more data blocks than it holds, ahead of the
// member: libarchive, asked for the next header after the damage, follows a
// null pointer, so the archive is read no further.
TEST(Reader, DamagedEntryPassedByEndsTheSearch) {
    const std::string cab{"\x4d\x53\x43\x46\x00\x00\x00\x00\x6a\x00\x04\x00\x00\x00\x00\x00"
                          "\x2c\x00\x00\x00\x00\x00\x00\x00\x03\x01\x01\x00\x01\x00\x00\x00"
                          "\x00\x00\x00\x00\x48\x00\x00\x00\x90\x20\x00\x46\x16\x00\x00\x00"
                          "\x00\x00\x00\x00\x00\x00\x41\x1c\x00\x90\x20\x00\x46\x49\x4c\x45"
                          "\x5f\x49\x61\x00\x00\x00\x00\x00\x00\x00\x1a\x00\x16\x00\x43\x4b"
                          "\xf3\x48\xcd\xc9\xc9\x57\x28\x4e\x4d\x4d\xe1\xe5\xf2\x40\x43\x4b"
                          "\x3b\x3b\x57\x02\x2d\x00",
                          102};
    Member member = read_member_from_memory(cab.data(), cab.size(), "file_id.diz");
    EXPECT_EQ(member.outcome, Outcome::unreadable_archive);
    EXPECT_TRUE(member.bytes.empty());
}

} // namespace
} // namespace brisko::diz
