// brisko-diz's own 7z reader over archives that 7zz makes here: where it
// answers, the member and its time; where it must not (anything it is not
// sure of), nullopt, and the search still gives libarchive's answer; damage
// and cut archives never answered; and the member at the start of a large
// solid folder found with little decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "own_readers.h"

namespace brisko::diz {
namespace {

namespace fs = std::filesystem;
using test::Labelled;

constexpr std::int64_t released = 760125600; // 1994-02-01 18:00:00 UTC
constexpr std::int64_t other_time = 790000000;
const std::string seven_zip = "7zz";

struct Staged {
    std::string name; ///< ends in "/" for a folder
    std::string bytes;
    std::int64_t mtime = other_time;
};

/// Bytes that look like x86 code to a branch filter: calls and jumps among
/// noise, from a fixed seed.
std::string machine_code(std::size_t size) {
    std::string code;
    std::uint32_t state = 12345;
    while (code.size() < size) {
        state = state * 1103515245 + 12345;
        code += (state >> 24) % 3 == 0 ? '\xE8' : static_cast<char>(state >> 16);
    }
    return code;
}

/// Bytes that no coder packs, from the seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes;
    for (std::uint64_t state = seed; bytes.size() < size;) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        bytes += static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string text_lines(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line) + " of the long description\r\n";
    return text.substr(0, size);
}

/// Makes archive in dir from files (all staged, then packed as named) with
/// 7zz and the options; dates in UTC.
fs::path make_7z(const fs::path& dir, const std::vector<std::string>& options,
                 const std::vector<Staged>& files) {
    fs::path stage = dir / "stage";
    fs::create_directories(stage);
    std::vector<std::string> command{seven_zip, "a", "-bso0", "-bsp0"};
    command.insert(command.end(), options.begin(), options.end());
    fs::path archive = dir / "GAME.7Z";
    command.push_back(archive.string());
    for (const Staged& file : files) {
        fs::path path = stage / file.name;
        if (file.name.back() == '/') {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            test::write_file(path, file.bytes);
        }
        test::set_modification_time(path, file.mtime);
        command.push_back(file.name.back() == '/' ? file.name.substr(0, file.name.size() - 1)
                                                  : file.name);
    }
    test::RunResult made = test::run_command(command, stage, {{"TZ", "UTC"}});
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return archive;
}

std::optional<Member> read_own_7z(const std::string& bytes, DecodeBudget& budget) {
    ByteSource source = [&bytes](std::uint64_t offset, std::size_t count, std::string& out) {
        out.clear();
        if (offset < bytes.size()) out = bytes.substr(static_cast<std::size_t>(offset), count);
        return true;
    };
    return read_sevenzip(Archive{source, bytes.size()}, "file_id.diz", budget);
}

std::optional<Member> read_own_7z(const std::string& bytes) {
    DecodeBudget budget;
    return read_own_7z(bytes, budget);
}

const std::string diz = "Great game v1.0\r\nfor DOS\r\n";
const std::string long_diz = text_lines(100000);

// Labelled by what the archive holds.
struct Variant : Labelled<Variant> {
    std::vector<std::string> options;
    std::vector<Staged> files;
    bool answered; ///< by the own reader; otherwise libarchive answers
    Outcome outcome;
    std::string bytes;
    std::optional<std::int64_t> mtime;
};

Staged member(const std::string& bytes = diz) {
    return {"FILE_ID.DIZ", bytes, released};
}
// 7zz puts a solid folder's files in the order of their extensions.
const Staged before{"A.AAA", text_lines(3950)};
const Staged code_before{"A.AAA", machine_code(40000)};
const Staged also_before{"B.BBB", machine_code(6000)};
const Staged after{"Z.ZZZ", machine_code(6000)};
const Staged program{"GAME.EXE", machine_code(6000)};

const std::vector<Variant> variants = {
    {"SolidMemberFirst", {}, {member(), program, after}, true, Outcome::found, diz, released},
    {"SolidMemberMiddle", {}, {before, member(), after}, true, Outcome::found, diz, released},
    {"SolidMemberLast", {}, {before, also_before, member()}, true, Outcome::found, diz, released},
    {"SolidLzma", {"-m0=lzma"}, {before, member(), after}, true, Outcome::found, diz, released},
    {"SecondFolder", {"-ms=off"}, {before, member(), after}, true, Outcome::found, diz, released},
    {"PlainHeader", {"-mhc=off"}, {before, member(), after}, true, Outcome::found, diz, released},
    {"Stored", {"-mx0"}, {before, member(), after}, true, Outcome::found, diz, released},
    {"BranchFilterX86", {"-mf=BCJ"}, {code_before, member()}, true, Outcome::found, diz, released},
    {"BranchFilterArm", {"-mf=ARM"}, {code_before, member()}, true, Outcome::found, diz, released},
    {"Delta", {"-mf=Delta:4"}, {code_before, member()}, true, Outcome::found, diz, released},
    {"NoTimes", {"-mtm=off"}, {before, member()}, true, Outcome::found, diz, std::nullopt},
    {"MemberOver64KiB",
     {},
     {before, member(long_diz), after},
     true,
     Outcome::found,
     long_diz.substr(0, member_size_max),
     released},
    {"EmptyMember", {}, {before, member("")}, true, Outcome::found, "", released},
    // What the own reader leaves to libarchive.
    {"OnlyInAFolder",
     {},
     {{"DOCS/FILE_ID.DIZ", diz}, before},
     false,
     Outcome::no_member,
     "",
     std::nullopt},
    {"DirectoryOfTheName",
     {},
     {{"file_id.diz/", ""}, before},
     false,
     Outcome::no_member,
     "",
     std::nullopt},
    {"TwoInCaseOnly",
     {},
     {member(), {"file_id.diz", "lower\r\n"}},
     false,
     Outcome::found,
     diz,
     released},
    {"Ppmd", {"-m0=PPMd"}, {before, member()}, false, Outcome::found, diz, released},
    {"BranchPairsOfFourStreams",
     {"-mf=BCJ2"},
     {code_before, member()},
     false,
     Outcome::found,
     diz,
     released},
    {"Encrypted", {"-psecret"}, {member(), after}, false, Outcome::encrypted, "", std::nullopt},
    // libarchive gives such a time as 0.
    {"Before1970",
     {},
     {{"FILE_ID.DIZ", diz, -157000000}},
     false,
     Outcome::found,
     diz,
     std::int64_t{0}},
};

class SevenZip : public ::testing::TestWithParam<Variant> {};

TEST_P(SevenZip, AnswersOnlyWhenSureAndAsLibarchiveDoes) {
    const Variant& v = GetParam();
    if (!test::have_program(seven_zip)) GTEST_SKIP() << "7zz is not installed";
    test::ScratchDir scratch;
    fs::path archive = make_7z(scratch.path(), v.options, v.files);
    std::optional<Member> own = read_own_7z(test::read_file(archive));
    EXPECT_EQ(own.has_value(), v.answered);
    Member member = read_member_from_file(archive.string(), "file_id.diz");
    EXPECT_EQ(member.outcome, v.outcome);
    EXPECT_EQ(member.bytes, v.bytes);
    EXPECT_EQ(member.mtime, v.mtime);
}

INSTANTIATE_TEST_SUITE_P(Variants, SevenZip, ::testing::ValuesIn(variants), test::by_label);

TEST(SevenZip, AFolderOfAnotherCoderBeforeTheMembersIsLeftToLibarchive) {
    if (!test::have_program(seven_zip)) GTEST_SKIP() << "7zz is not installed";
    test::ScratchDir scratch;
    // The member added to the archive after a folder of its own.
    make_7z(scratch.path(), {"-m0=PPMd"}, {before});
    fs::path archive = make_7z(scratch.path(), {}, {member()});
    EXPECT_FALSE(read_own_7z(test::read_file(archive)));
    Member found = read_member_from_file(archive.string(), "file_id.diz");
    EXPECT_EQ(found.outcome, Outcome::found);
    EXPECT_EQ(found.bytes, diz);
}

/// A copy of bytes with the byte at offset changed.
std::string flipped(std::string bytes, std::size_t offset) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x55);
    return bytes;
}

TEST(SevenZipDamage, CutOrChangedArchivesAreNeverAnswered) {
    if (!test::have_program(seven_zip)) GTEST_SKIP() << "7zz is not installed";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-mhc=off"}}) {
        test::ScratchDir scratch;
        const std::string whole =
            test::read_file(make_7z(scratch.path(), options, {before, member(), after}));
        ASSERT_TRUE(read_own_7z(whole));
        for (std::size_t size = 0; size < whole.size(); ++size)
            EXPECT_FALSE(read_own_7z(whole.substr(0, size))) << "cut to " << size;
        // The signature header's CRC and the next header's, the packed data
        // (the member is the middle one of its folder) and the header.
        for (std::size_t offset : {std::size_t{8}, std::size_t{20}, std::size_t{28},
                                   std::size_t{32 + 20}, whole.size() - 10})
            EXPECT_FALSE(read_own_7z(flipped(whole, offset))) << "changed at " << offset;
    }
}

TEST(SevenZipDamage, AChangedFileOfTheMembersFolderIsLeftToLibarchive) {
    if (!test::have_program(seven_zip)) GTEST_SKIP() << "7zz is not installed";
    // Noise stays as it is in an LZMA2 folder, and stored data anyway: a
    // change there reaches that one file, and only its CRC tells.
    const Staged noise_before{"A.AAA", noise(20000, 1)};
    const Staged noise_after{"Z.ZZZ", noise(20000, 2)};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string changed; ///< the start of the file changed
        bool answered;
    };
    const Case cases[] = {
        {"the member, stored", {"-mx0"}, diz, false},
        {"the file before the member, solid", {}, noise_before.bytes.substr(0, 64), false},
        {"the file after the member, solid", {}, noise_after.bytes.substr(0, 64), true},
    };
    for (const Case& c : cases) {
        test::ScratchDir scratch;
        const std::string whole = test::read_file(
            make_7z(scratch.path(), c.options, {noise_before, member(), noise_after}));
        ASSERT_TRUE(read_own_7z(whole)) << c.what;
        std::size_t at = whole.find(c.changed);
        ASSERT_NE(at, std::string::npos) << c.what;
        DecodeBudget budget;
        EXPECT_EQ(read_own_7z(flipped(whole, at + 1), budget).has_value(), c.answered) << c.what;
        EXPECT_EQ(budget.used() == 0, !c.answered) << c.what << ": spent only for an answer";
    }
}

TEST(SevenZipSpeed, TheMemberAtTheStartOfALargeSolidFolderIsDecodedAlone) {
    if (!test::have_program(seven_zip)) GTEST_SKIP() << "7zz is not installed";
    test::ScratchDir scratch;
    constexpr std::size_t rest = 30 * 1000 * 1000;
    fs::path archive =
        make_7z(scratch.path(), {"-mx1"}, {member(), {"GAME.EXE", text_lines(rest)}});
    DecodeBudget budget;
    std::optional<Member> own = read_own_7z(test::read_file(archive), budget);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->outcome, Outcome::found);
    EXPECT_EQ(own->bytes, diz);
    EXPECT_LT(budget.used(), 64u * 1024) << "decoded far less than the folder's " << rest;
}

} // namespace
} // namespace brisko::diz
