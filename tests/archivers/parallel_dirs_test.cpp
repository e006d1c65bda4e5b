// A whole collection at once: find lists the directories and xargs runs one
// brisko in each, three at a time, as the README shows. A directory without
// files makes brisko end with 255, which would stop xargs, so the command
// turns that into 1: the other directories are still described.
#include "archivers.h"

namespace brisko::test::archivers {
namespace {

TEST(ManyDirectories, FindAndXargsDescribeThreeDirectoriesInParallel) {
    Brisko b;
    b.write_ini("standin ZIP\n");
    const fs::path collection = b.root() / "collection";
    const std::vector<std::string> described = {"", "Old Games", "utils/dos"};
    for (const auto& dir : described) {
        fs::create_directories(collection / dir);
        std::string name = dir.empty() ? "top" : dir;
        write_file(collection / dir / "GAME.ZIP", standin_archive("Packed in " + name + "\r\n"));
        write_file(collection / dir / "README.TXT", "not an archive");
    }
    fs::create_directories(collection / "empty");

    RunResult r = b.run_program({"sh", "-c",
                                 "find collection -name '.$qwirp$.*' -prune -o -type d -print0 |"
                                 " xargs -0 -n 1 -P 3 sh -c 'cd \"$1\" && brisko -t || exit 1' sh"},
                                {}, b.root());

    // 123: some run failed, here the one in the empty directory; xargs went on.
    EXPECT_EQ(r.status, 123) << r.out << r.err;
    EXPECT_NE(r.out.find("There are no files in current directory!"), std::string::npos) << r.out;
    for (const auto& dir : described) {
        std::string name = dir.empty() ? "top" : dir;
        EXPECT_EQ(read_file(collection / dir / "descript.ion"),
                  "GAME.ZIP " + cell("Packed in " + name) + "\r\n")
            << "in " << name;
        for (const auto& entry : fs::directory_iterator(collection / dir))
            EXPECT_FALSE(entry.is_directory() && !entry.is_symlink() &&
                         entry.path().filename().string().starts_with(".$qwirp$."))
                << entry.path();
    }
    EXPECT_FALSE(fs::exists(collection / "empty" / "descript.ion"));
}

} // namespace
} // namespace brisko::test::archivers
