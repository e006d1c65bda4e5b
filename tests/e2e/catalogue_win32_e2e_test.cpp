// The catalogue end to end where Windows differs: program files are NAME.exe
// or NAME.com, never batch files; names with a backslash; and which entries
// of a directory get a record, by their attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "platform/signals.h"

namespace brisko::test::catalogue {

namespace fs = std::filesystem;

// ERROR_FILE_NOT_FOUND, in the words of the system the tests run on.
constexpr int file_not_found = 2;
const std::string no_such_file = brisko::platform::error_text(file_not_found);
const std::string no_program_there = "no program file there (NAME.exe or NAME.com)";

void put_lookalike_programs(const Brisko& brisko) {
    // A program file is NAME.exe or NAME.com; a batch file is none, since
    // cmd.exe would parse its arguments again.
    fs::copy_file(brisko.bin() / "standin.exe", brisko.bin() / "plain");
    write_file(brisko.bin() / "batch.bat", "@echo off\r\n");
    write_file(brisko.bin() / "script.cmd", "@echo off\r\n");
    fs::create_directory(brisko.bin() / "subdir");
    fs::create_directory(brisko.bin() / "subdir.exe");
    fs::create_directory(brisko.bin() / "sub");
    fs::copy_file(brisko.bin() / "standin.exe", brisko.bin() / "sub" / "standin.exe");
}

namespace {

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueIniFailure,
    ::testing::Values(
        IniFailure{"backslash_name_not_searched_on_path", "sub\\standin ZIP\n",
                   "Cannot find sub\\standin from brisko.ini!\n",
                   "brisko.ini: line 1 \"sub\\standin ZIP\": ROOT\\archives\\sub\\standin: " +
                       no_program_there + "\n"},
        // A file of the name that is no program file (no .exe), a directory
        // named like one, and batch files: all not on PATH.
        not_found_on_path("not_a_program_file", "plain"), not_found_on_path("directory", "subdir"),
        not_found_on_path("batch_file", "batch"),
        not_found_on_path("batch_file_named_whole", "batch.bat"),
        not_found_on_path("command_script", "script"),
        // Notepad's UTF-8: the mark before the first line is no part of it.
        IniFailure{"byte_order_mark", "\xEF\xBB\xBFnosuch.exe ZIP\r\n",
                   "Cannot find nosuch.exe from brisko.ini!\n",
                   "brisko.ini: line 1 \"nosuch.exe ZIP\": " + not_on_path("nosuch.exe") + "\n"}),
    by_label);

// Windows names hold no control bytes or quotes, and a FIFO or a link from an
// upload has no Windows form; what Windows has instead are the hidden and
// system attributes, whose files are not the directory's. Read-only and
// archive files are.
TEST(CatalogueScan, OnlyFilesNeitherHiddenNorSystemGetRecords) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    const std::string long_name = std::string(200, 'L') + ".ZIP";
    brisko.put("GOOD.ZIP", standin_archive("Good\n"));
    brisko.put(long_name, standin_archive("Long\n"));
    brisko.put("README", standin_archive("No row for an empty extension\n"));
    brisko.put("READONLY.ZIP", standin_archive("Read-only\n"));
    set_attributes(brisko.entry("READONLY.ZIP"), "R");
    brisko.put("ARCHIVE.ZIP", standin_archive("Archive\n"));
    set_attributes(brisko.entry("ARCHIVE.ZIP"), "A");
    for (const auto& [name, attributes] : std::vector<std::pair<std::string, std::string>>{
             {".HIDDEN.ZIP", ""}, {"HIDDEN.ZIP", "H"}, {"SYSTEM.ZIP", "S"}, {"BOTH.ZIP", "HSA"}}) {
        brisko.put(name, standin_archive("Left out\n"));
        set_attributes(brisko.entry(name), attributes);
    }
    fs::create_directory(brisko.archives() / "SUBDIR.ZIP");

    RunResult result = brisko.run({});
    EXPECT_TRUE(ran_normally(result, 5, 4));
    EXPECT_EQ(brisko.standin_calls(),
              (std::vector<std::string>{call({parent_prefix + "ARCHIVE.ZIP", "file_id.diz"}),
                                        call({parent_prefix + "GOOD.ZIP", "file_id.diz"}),
                                        call({parent_prefix + long_name, "file_id.diz"}),
                                        call({parent_prefix + "READONLY.ZIP", "file_id.diz"})}));
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"ARCHIVE.ZIP " + cell("Archive"), "GOOD.ZIP " + cell("Good"),
                          long_name + " " + cell("Long"), "READONLY.ZIP " + cell("Read-only")}));
    EXPECT_EQ(brisko.get("HIDDEN.ZIP"), standin_archive("Left out\n"));
}

} // namespace
} // namespace brisko::test::catalogue
