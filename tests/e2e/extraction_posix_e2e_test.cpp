// Extraction end to end where POSIX systems differ: the work directory's
// mode and owner and what others may leave in its place, a full disk (a
// file size limit, which Windows has not got, nor Wine a tiny volume to
// fill), and real ZIP archives through Linux's unzip (on Windows the Wine
// checks run the cross-built unzip.exe and 7zz.exe over real archives).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "extraction.h"

namespace brisko::test {
namespace {

namespace fs = std::filesystem;
using namespace extraction;

// What an archiver saw of its working directory: mode, owner, and whether
// its parent is the archive directory.
void install_probing_archiver(const Brisko& b) {
    make_executable(
        b.bin() / "probe",
        "#!/bin/sh\necho \"$(stat -c '%a %u %d:%i' .) $(basename \"$(pwd -P)\")\" >> '" +
            (b.root() / "probe.log").string() + "'\nstat -c '%d:%i' '" + b.archives().string() +
            "' >> '" + (b.root() / "probe.log").string() + "'\nexec '" +
            (b.bin() / "standin").string() + "' \"$@\"\n");
}

TEST(ExtractionWorkDirectory, EachRunMakesAPrivateOneAndRemovesItWithWhatItHolds) {
    Brisko brisko;
    install_probing_archiver(brisko);
    brisko.write_ini("probe ZIP\n");
    brisko.put("ALPHA.ZIP", standin_archive("Alpha text\n", {"extra README.TXT", "extradir DOCS"}));
    brisko.put("BRAVO.ZIP", standin_archive("Bravo text\n"));

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 2));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ALPHA.ZIP " + cell("Alpha text"), "BRAVO.ZIP " + cell("Bravo text")}));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({"../ALPHA.ZIP", "file_id.diz"}),
                                        call({"../BRAVO.ZIP", "file_id.diz"})}));
    // Both archivers ran in one directory of mode 0700, owned by root, whose
    // parent is the archive directory.
    auto probe = lines_of(brisko.root() / "probe.log");
    ASSERT_EQ(probe.size(), 4u);
    EXPECT_EQ(probe[0], probe[2]);
    EXPECT_EQ(probe[0].substr(0, 6), "700 " + std::to_string(::geteuid()) + " ");
    EXPECT_EQ(probe[1], probe[3]);
    // Whatever the archiver left (a file, a directory) goes with it.
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(brisko.files().size(), 3u);

    // The next run's directory is a new one (by its name: the file system
    // may well give it the inode the last one had).
    brisko.put("CHARLIE.ZIP", standin_archive("Charlie text\n"));
    ASSERT_TRUE(ran_normally(brisko.run({}), 4, 1));
    auto again = lines_of(brisko.root() / "probe.log");
    ASSERT_EQ(again.size(), 6u);
    EXPECT_NE(again[4], probe[0]) << "two runs used the same work directory";
}

// Nothing an uploader can put in the archive directory beforehand stands in
// the way or is taken for the work directory: the old fixed name, and
// entries of the new pattern that are no leftover of this user's runs.
TEST(ExtractionWorkDirectory, EntriesOfItsNamesAreLeftAsTheyAre) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path target = brisko.root() / "target";
    fs::create_directory(target);
    write_file(target / "keep.txt", "keep");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("NOTES.TXT", "notes");
    brisko.put("descript.ion", "NOTES.TXT Notes kept\r\n");
    brisko.put("$qwirp$.kix", "a file of the name once used");
    fs::create_directory_symlink(target, brisko.archives() / "$qwirp$.lnk");
    fs::create_directory_symlink(target, brisko.archives() / ".$qwirp$.Linked");
    brisko.put(".$qwirp$.AFile1", "a file of the pattern");
    // Directories of the pattern that are not private to root: open to all,
    // of another owner, a shade too open; and one whose name is a letter
    // too long.
    struct Planted {
        std::string name;
        unsigned mode;
        uid_t owner;
    };
    for (const Planted& p :
         {Planted{".$qwirp$.Open77", 0777, 0}, Planted{".$qwirp$.Nobody", 0700, 65534},
          Planted{".$qwirp$.Grp750", 0750, 0}, Planted{".$qwirp$.TooLong", 0700, 0}}) {
        fs::path dir = brisko.archives() / p.name;
        fs::create_directory(dir);
        write_file(dir / "file_id.diz", "Planted text\n");
        ASSERT_EQ(::chown(dir.c_str(), p.owner, p.owner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), p.mode), 0);
    }
    auto before = brisko.files();

    RunResult result = brisko.run({});
    // The file of the old name is a file like any other.
    EXPECT_TRUE(ran_normally(result, 4, 1));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + cell("Game"), "NOTES.TXT Notes kept"}));
    before["descript.ion"] = brisko.get("descript.ion");
    EXPECT_EQ(brisko.files(), before);
    for (const auto& name :
         {".$qwirp$.Open77", ".$qwirp$.Nobody", ".$qwirp$.Grp750", ".$qwirp$.TooLong"})
        EXPECT_EQ(read_file(brisko.archives() / name / "file_id.diz"), "Planted text\n") << name;
    EXPECT_EQ(read_file(target / "keep.txt"), "keep");
}

// A run killed while it unpacked leaves its work directory behind; the next
// run that unpacks removes it, member and all, and never follows a link in it.
TEST(ExtractionWorkDirectory, LeftoverOfAKilledRunIsRemovedAndNeverTaken) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    fs::path outside = brisko.root() / "outside";
    fs::create_directory(outside);
    write_file(outside / "keep.txt", "keep");
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    write_file(left / "file_id.diz", "Stale text\n");
    fs::create_directory(left / "sub");
    fs::create_directory_symlink(outside, left / "sub" / "out");
    fs::create_symlink(outside / "keep.txt", left / "keep.lnk");
    // The mark that every work directory gets when it is made.
    write_file(left / ".brisko-work-directory", "");
    fs::permissions(left / ".brisko-work-directory", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::permissions(left, fs::perms::owner_all, fs::perm_options::replace);
    brisko.put("ALPHA.ZIP", "no member in this one");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 1, 1));
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines({"ALPHA.ZIP " + placeholder}));
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

// With nothing to unpack no work directory is made, so a directory whose
// archives are all described needs no write for the extraction.
TEST(ExtractionWorkDirectory, NoneIsMadeWhenNothingIsSelected) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    brisko.put("GAME.ZIP", standin_archive("Game\n"));
    brisko.put("descript.ion", "GAME.ZIP Described long ago\r\n");
    // A leftover stays until a run unpacks again.
    fs::path left = brisko.archives() / ".$qwirp$.k1LLed";
    fs::create_directory(left);
    fs::permissions(left, fs::perms::owner_all, fs::perm_options::replace);
    DirectoryWatch watch(brisko.archives());

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 2, 0));
    EXPECT_EQ(watch.directories_created(), std::vector<std::string>{});
    EXPECT_TRUE(brisko.standin_calls().empty());
    EXPECT_EQ(brisko.get("descript.ion"), "GAME.ZIP Described long ago\r\n");
}

// Archives whose descriptions together outgrow a file size limit of 1024 bytes.
void put_long_archives(const Brisko& brisko) {
    for (const std::string name : {"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP"})
        brisko.put(name, standin_archive(numbered_lines(13)));
}

TEST(ExtractionWrite, FullDiskLeavesTheOldFileByteForByte) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    put_long_archives(brisko);
    brisko.put("NOTES.TXT", "notes");
    const std::string old_file = "NOTES.TXT Notes kept\r\nGONE.ZIP For a file deleted since\r\n";
    brisko.put("descript.ion", old_file);

    RunResult result = brisko.run_program({"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"",
                                           "_", (brisko.bin() / "brisko").string()});
    EXPECT_EQ(result.out, "Couldn't write new descript.ion!\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(brisko.get("descript.ion"), old_file);
    EXPECT_EQ(brisko.standin_calls().size(), 3u) << "the failure must come from the write";
    EXPECT_EQ(entries_starting(brisko, ".descript.ion"), std::vector<std::string>{});
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

// 2001-02-03 04:05:06 UTC, an even second as a DOS time needs.
constexpr std::time_t member_time = 981173106;

TEST(ExtractionRealZip, DescribesZipFilesThroughUnzip) {
    if (!have_program("zip") || !have_program("unzip"))
        GTEST_SKIP() << "zip and unzip are not installed";
    Brisko brisko;
    brisko.write_ini("unzip ZIP -oCjqq\n");
    fs::path staging = brisko.root() / "staging";
    auto make_zip = [&](const std::string& archive,
                        const std::vector<std::pair<std::string, std::string>>& members) {
        fs::remove_all(staging);
        fs::create_directory(staging);
        std::vector<std::string> argv{"zip", "-q", (brisko.archives() / archive).string()};
        for (const auto& [name, bytes] : members) {
            write_file(staging / name, bytes);
            set_modification_time(staging / name, member_time);
            argv.push_back(name);
        }
        RunResult zipped = run_command(argv, staging, {{"TZ", "UTC"}});
        ASSERT_EQ(zipped.status, 0) << zipped.out << zipped.err;
    };
    make_zip("GAME.ZIP", {{"FILE_ID.DIZ", tile_crlf}, {"README.TXT", "Read me\r\n"}});
    make_zip("TOOLS.ZIP", {{"file_id.diz", "Handy tools\nfor sysops\n"}});
    make_zip("NODIZ.ZIP", {{"README.TXT", "No description here\r\n"}});
    fs::remove_all(staging);
    constexpr std::time_t archive_time = 1234567890;
    set_modification_time(brisko.archives() / "NODIZ.ZIP", archive_time);

    RunResult result = brisko.run({"-t"});
    EXPECT_TRUE(ran_normally(result, 3, 3));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GAME.ZIP " + tile_off, "NODIZ.ZIP " + placeholder,
                          "TOOLS.ZIP " + cell("Handy tools") + cell("for sysops")}));
    EXPECT_EQ(modification_time(brisko.archives() / "GAME.ZIP"), member_time);
    EXPECT_EQ(modification_time(brisko.archives() / "NODIZ.ZIP"), archive_time);
    EXPECT_EQ(brisko.work_directories(), std::vector<std::string>{});
}

} // namespace
} // namespace brisko::test
