// The catalogue end to end where POSIX systems differ: lookalike programs
// without execute permission or named by a pattern, and which entries of a
// directory get a record: names that a line of descript.ion cannot hold,
// links, FIFOs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue.h"

namespace brisko::test::catalogue {

namespace fs = std::filesystem;

void put_lookalike_programs(const Brisko& brisko) {
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "stand*");
    write_file(brisko.bin() / "plain", read_file(brisko.bin() / "standin"));
    fs::permissions(brisko.bin() / "plain", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::create_directory(brisko.bin() / "subdir");
    fs::create_directory(brisko.bin() / "sub");
    fs::copy_file(brisko.bin() / "standin", brisko.bin() / "sub" / "standin");
}

namespace {

TEST(CatalogueScan, OnlyDescribableEntriesGetRecords) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    const std::string long_name = std::string(200, 'L') + ".ZIP";
    brisko.put("GOOD.ZIP", standin_archive("Good\n"));
    brisko.put(long_name, standin_archive("Long\n"));
    brisko.put("\x8E\x99.ZIP", standin_archive("Umlaut\n"));
    brisko.put("README", standin_archive("No row for an empty extension\n"));
    fs::create_symlink("GOOD.ZIP", brisko.archives() / "LINK.ZIP");
    // Names a line of descript.ion cannot hold, and entries that are not
    // (links to) regular files.
    for (const std::string name :
         {".HIDDEN.ZIP", "CTRL\x01.ZIP", "TAB\t.ZIP", "NL\n.ZIP", "DEL\x7F.ZIP", "QUO\"TE.ZIP"})
        brisko.put(name, standin_archive("Left out\n"));
    fs::create_directory(brisko.archives() / "SUBDIR.ZIP");
    fs::create_symlink("nowhere.zip", brisko.archives() / "DANGLE.ZIP");
    fs::create_symlink("SUBDIR.ZIP", brisko.archives() / "DIRLINK.ZIP");
    fs::path fifo = brisko.archives() / "FIFO.ZIP";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    RunResult result = brisko.run({});
    struct stat info {};
    EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    fs::remove(fifo);

    EXPECT_TRUE(ran_normally(result, 5, 4));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({"../GOOD.ZIP", "file_id.diz"}),
                                        call({"../LINK.ZIP", "file_id.diz"}),
                                        call({"../" + long_name, "file_id.diz"}),
                                        call({"../\x8E\x99.ZIP", "file_id.diz"})}));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"GOOD.ZIP " + cell("Good"), "LINK.ZIP " + cell("Good"),
                          long_name + " " + cell("Long"), "\x8E\x99.ZIP " + cell("Umlaut")}));
    EXPECT_EQ(brisko.get("NL\n.ZIP"), standin_archive("Left out\n"));
    EXPECT_EQ(fs::read_symlink(brisko.archives() / "DANGLE.ZIP"), "nowhere.zip");
}

} // namespace
} // namespace brisko::test::catalogue
