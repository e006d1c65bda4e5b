// Which directories brisko-tree runs brisko in: the extensions it reads from
// brisko.ini, and the entries that make a directory worth a run.
#include "tree/tree_table.h"

#include <gtest/gtest.h>

#include <set>

#include "e2e.h"

namespace brisko::tree {
namespace {

using platform::EntryKind;
using platform::TreeEntry;

TEST(TreeTable, ReadsTheExtensionsOfEveryLineThatNamesAProgram) {
    test::ScratchDir scratch;
    const auto ini = scratch.path() / "brisko.ini";
    test::write_file(ini, "unzip ZIP -oCjqq\r\n"
                          "\n"
                          "   \n"
                          "# 7zz 7Z x\n"
                          "; arj ARJ e\n"
                          " lha LZH\n"
                          "unarc  ARC -x\n" // brisko may read "" or ARC here
                          "cab\tCAB\n"
                          "nomarch\n");
    TableExtensions extensions = read_table_extensions(ini.string());
    ASSERT_TRUE(extensions);
    EXPECT_EQ(std::set<std::string>(extensions->begin(), extensions->end()),
              (std::set<std::string>{"ZIP", "", "ARC", "CAB"}));

    EXPECT_FALSE(read_table_extensions((scratch.path() / "missing.ini").string()));
    EXPECT_FALSE(read_table_extensions(""));
}

TEST(TreeTable, WantsARunWhereAnArchiveOrADescriptionFileIs) {
    struct Case {
        std::vector<TreeEntry> entries;
        bool with_table; // false: brisko.ini could not be read
        bool wanted;
    };
    auto file = [](std::string name) {
        return TreeEntry{std::move(name), EntryKind::regular_file};
    };
    const std::vector<Case> cases{
        {{file("readme.txt"), file("index.html")}, true, false},
        {{file("readme.txt"), file("game.zip")}, true, true},
        {{file("GAME.ZIP.txt")}, true, false},
        {{file("DESCRIPT.ION")}, true, true},
        {{file("descript.ion")}, true, true},
        // brisko gives no record to a hidden file nor to a name that a line
        // of descript.ion cannot hold; a directory is no file.
        {{file(".GAME.ZIP"), file("a\"b.ZIP"), file("a\nb.ZIP")}, true, false},
        {{TreeEntry{"GAME.ZIP", EntryKind::directory}, TreeEntry{"X.ZIP", EntryKind::other}},
         true,
         false},
        {{file("readme.txt")}, false, true},
        {{file(".hidden")}, false, false},
        {{}, false, false},
    };
    const TableExtensions table = std::vector<std::string>{"ZIP", "Lzh"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(wants_a_run(cases[i].entries, cases[i].with_table ? table : std::nullopt),
                  cases[i].wanted);
    }
    EXPECT_TRUE(wants_a_run({file("SERIES.lzh")}, table));
}

} // namespace
} // namespace brisko::tree
