// brisko-diz's own ARJ reader over archives that arj makes at test time:
// every method, DOS and Unix host times in summer and in winter, and what
// must be refused (a garbled member, damage, a cut archive, a folder, a
// member split across volumes) or found (after a program's stub).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arj_pack.h"
#include "crc.h"
#include "e2e.h"
#include "local_zone.h"
#include "reader.h"

namespace brisko::diz {
namespace {

namespace fs = std::filesystem;
using test::LocalZone;
using test::read_file;
using test::run_command;
using test::utc;
using test::write_file;

/// Text with repeats near and far: every method finds matches in it, and
/// at over 64 KiB it is cut where brisko-diz keeps it.
std::string description_text(std::size_t size) {
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line * 7919 % 1000) + " of the game, level " +
                std::to_string(line % 13) + "\r\n";
    return text.substr(0, size);
}

const std::time_t summer = utc(1994, 7, 15, 17, 37, 42);
const std::time_t winter = utc(1995, 1, 20, 9, 15, 0);

/// Makes archives with arj in a scratch directory.
class ArjMaker {
  public:
    /// Packs the members (name, text) dated when, with arj run in zone;
    /// returns the archive's path.
    fs::path pack(const std::string& archive, const std::vector<std::string>& switches,
                  const std::vector<std::pair<std::string, std::string>>& members,
                  std::time_t when = summer, const std::string& zone = "UTC") {
        test::RunResult r =
            test::pack_arj(scratch_.path() / archive, scratch_.path() / ("stage-" + archive),
                           switches, members, when, zone);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return scratch_.path() / archive;
    }
    fs::path path(const std::string& name) const { return scratch_.path() / name; }

  private:
    test::ScratchDir scratch_;
};

class Arj : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_program("arj")) GTEST_SKIP() << "arj is not installed";
    }
    ArjMaker maker;
};

Member read(const fs::path& archive) {
    return read_member_from_file(archive.string(), "file_id.diz");
}

TEST_F(Arj, EveryMethodFromEitherHost) {
    const std::string text = description_text(70000);
    const std::string little = "A small game\r\nfor DOS\r\n";
    for (int method = 0; method <= 4; ++method)
        for (bool dos : {true, false}) {
            std::string label = "m" + std::to_string(method) + (dos ? "-dos" : "-unix");
            std::vector<std::string> switches{"-m" + std::to_string(method)};
            if (dos) switches.push_back("-2d");
            fs::path archive = maker.pack(label + ".arj", switches,
                                          {{"README.TXT", little}, {"FILE_ID.DIZ", text}});
            LocalZone zone("UTC");
            Member member = read(archive);
            ASSERT_EQ(member.outcome, Outcome::found) << label;
            EXPECT_EQ(member.bytes, text.substr(0, member_size_max)) << label;
            EXPECT_EQ(member.mtime, summer) << label;
            fs::path small = maker.pack(label + "-small.arj", switches, {{"file_id.diz", little}});
            member = read(small);
            EXPECT_EQ(member.outcome, Outcome::found) << label;
            EXPECT_EQ(member.bytes, little) << label;
        }
}

TEST_F(Arj, TimesAreExactInSummerAndWinter) {
    // A DOS host stores the maker's local time, read as this machine's; a
    // Unix host stores seconds of UTC, whatever the zones.
    struct Case {
        const char* zone;
        std::time_t when;
    };
    const Case cases[] = {
        {"Europe/Berlin", summer},
        {"Europe/Berlin", winter},
        {"America/New_York", summer},
        {"America/New_York", winter},
    };
    for (const Case& c : cases)
        for (bool dos : {true, false}) {
            std::string label = std::string(c.zone) + (c.when == summer ? " summer" : " winter") +
                                (dos ? " dos" : " unix");
            std::vector<std::string> switches{"-m1"};
            if (dos) switches.push_back("-2d");
            std::string name = std::to_string(&c - cases) + (dos ? "d" : "u") + ".arj";
            fs::path archive =
                maker.pack(name, switches, {{"FILE_ID.DIZ", "Dated\r\n"}}, c.when, c.zone);
            LocalZone zone(c.zone);
            Member member = read(archive);
            ASSERT_EQ(member.outcome, Outcome::found) << label;
            EXPECT_EQ(member.mtime, c.when) << label;
        }
}

/// The offset of the header id of name's local header in an archive with
/// no extended headers.
std::size_t local_header(const std::string& bytes, const std::string& name) {
    std::size_t at_name = bytes.find(name + '\0');
    for (std::size_t at = bytes.rfind("\x60\xEA", at_name); at != std::string::npos;
         at = bytes.rfind("\x60\xEA", at - 1)) {
        if (at + 4 + static_cast<unsigned char>(bytes[at + 4]) == at_name) return at;
        if (at == 0) break;
    }
    ADD_FAILURE() << "no local header of " << name;
    return 0;
}

std::size_t basic_size(const std::string& bytes, std::size_t header) {
    return static_cast<unsigned char>(bytes[header + 2]) |
           static_cast<unsigned char>(bytes[header + 3]) << 8;
}

/// Sets a byte of a local header's basic header and puts its CRC-32 right.
void patch_header(std::string& bytes, std::size_t header, std::size_t offset, char value) {
    bytes[header + 4 + offset] = value;
    std::size_t size = basic_size(bytes, header);
    std::uint32_t crc = crc32(std::string_view(bytes).substr(header + 4, size));
    for (int i = 0; i < 4; ++i)
        bytes[header + 4 + size + i] = static_cast<char>(crc >> (8 * i));
}

/// Where the data of a local header starts.
std::size_t data_of(const std::string& bytes, std::size_t header) {
    return header + 4 + basic_size(bytes, header) + 4 + 2;
}

TEST_F(Arj, RefusesWhatCannotBeTheMemberAndFindsItBehindAStub) {
    const std::string text = description_text(3000);
    const std::vector<std::pair<std::string, std::string>> plain = {{"GAME.EXE", "MZ game"},
                                                                    {"FILE_ID.DIZ", text}};
    const std::string stored = read_file(maker.pack("stored.arj", {"-m0"}, plain));
    const std::string packed = read_file(maker.pack("packed.arj", {"-m1"}, plain));
    const std::size_t header = local_header(packed, "FILE_ID.DIZ");

    struct Case {
        const char* what;
        std::string bytes;
        Outcome outcome;
    };
    std::vector<Case> cases;
    auto made = [&](const char* name, const std::vector<std::string>& switches,
                    const std::vector<std::pair<std::string, std::string>>& members) {
        return read_file(maker.pack(name, switches, members));
    };
    cases.push_back({"lower case", made("lower.arj", {}, {{"file_id.diz", text}}), Outcome::found});
    cases.push_back(
        {"no member", made("none.arj", {}, {{"README.TXT", text}}), Outcome::no_member});
    cases.push_back(
        {"in a folder", made("nested.arj", {}, {{"DOCS/FILE_ID.DIZ", text}}), Outcome::no_member});
    cases.push_back({"garbled", made("garbled.arj", {"-gsecret"}, plain), Outcome::encrypted});
    {
        fs::path stage = maker.path("stage-folder");
        fs::create_directories(stage / "FILE_ID.DIZ");
        write_file(stage / "FILE_ID.DIZ" / "INSIDE.TXT", "inside");
        test::RunResult r =
            run_command({"arj", "a", "-y", "-a1", maker.path("folder.arj").string(), "*"}, stage,
                        {{"TZ", "UTC"}});
        ASSERT_EQ(r.status, 0) << r.out;
        cases.push_back({"a folder", read_file(maker.path("folder.arj")), Outcome::not_a_file});
        // A link is a Unix special file, its target in an extended header.
        fs::path linked = maker.path("stage-link");
        fs::create_directories(linked);
        fs::create_symlink("/etc/passwd", linked / "FILE_ID.DIZ");
        r = run_command({"arj", "a", "-y", "-a1", maker.path("link.arj").string(), "*"}, linked,
                        {{"TZ", "UTC"}});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string link = read_file(maker.path("link.arj"));
        cases.push_back({"a link", link, Outcome::not_a_file});
        // The member added behind the link: the walk passes over the
        // extended header.
        fs::path added = maker.path("stage-added");
        fs::create_directories(added);
        write_file(added / "file_id.diz", text);
        r = run_command({"arj", "a", "-y", maker.path("link.arj").string(), "file_id.diz"}, added,
                        {{"TZ", "UTC"}});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string both = read_file(maker.path("link.arj"));
        ASSERT_LT(both.find("FILE_ID.DIZ"), both.find("file_id.diz"));
        cases.push_back({"a link, then the file", both, Outcome::found});
    }
    std::string bytes = stored;
    bytes[bytes.find(text.substr(100, 40)) + 20] ^= 0x20;
    cases.push_back({"stored data changed", bytes, Outcome::undecodable});
    bytes = packed;
    bytes[data_of(packed, header) + 30] ^= 0x01;
    cases.push_back({"packed data changed", bytes, Outcome::undecodable});
    bytes = packed;
    bytes[packed.find("FILE_ID.DIZ") + 1] = 'J';
    cases.push_back({"header changed", bytes, Outcome::unreadable_archive});
    bytes = packed;
    patch_header(bytes, header, 4, 0x04); // continued in the next volume
    cases.push_back({"split across volumes", bytes, Outcome::undecodable});
    bytes = packed;
    patch_header(bytes, header, 5, 7); // no such method
    cases.push_back({"an unknown method", bytes, Outcome::undecodable});
    cases.push_back(
        {"cut in the data", packed.substr(0, data_of(packed, header) + 20), Outcome::undecodable});
    cases.push_back(
        {"cut in a header", packed.substr(0, header + 20), Outcome::unreadable_archive});
    cases.push_back({"no end marker", packed.substr(0, packed.size() - 4), Outcome::found});
    std::string stub = "MZ" + std::string(5000, '\x90');
    stub.replace(1000, 4, "\x60\xEA\x30\x00"); // a header id in the program's code
    cases.push_back({"behind a program's stub", stub + packed, Outcome::found});
    cases.push_back(
        {"behind anything else", "XY" + stub.substr(2) + packed, Outcome::unreadable_archive});

    for (const Case& c : cases) {
        Member member = read_member_from_memory(c.bytes.data(), c.bytes.size(), "file_id.diz");
        EXPECT_EQ(member.outcome, c.outcome) << c.what;
        EXPECT_EQ(member.bytes, c.outcome == Outcome::found ? text : "") << c.what;
    }
}

} // namespace
} // namespace brisko::diz
