// Series and name order as the written descript.ion shows them: later series
// members get the first line only, -l spares the last one, -a keeps the
// directory order and marks nothing, and the lines come in name order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace brisko::test {
namespace {

/// A two-line file_id.diz for the named disk.
std::string two_lines(const std::string& disk) {
    return standin_archive(disk + " of the game\r\nSecond line\r\n");
}

std::string full_text(const std::string& disk) {
    return cell(disk + " of the game") + cell("Second line");
}

std::string first_line(const std::string& disk) {
    return cell(disk + " of the game");
}

// Written out of order: the directory order must not matter.
void put_disks(const Brisko& brisko, const std::vector<std::string>& disks) {
    for (const auto& disk : disks)
        brisko.put(disk + ".ZIP", two_lines(disk));
}

void put_three_disks(const Brisko& brisko) {
    put_disks(brisko, {"DISK3", "DISK1", "DISK2"});
}

TEST(SeriesRun, LaterMembersGetOnlyTheirFirstLine) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    put_three_disks(brisko);
    RunResult result = brisko.run({});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"DISK1.ZIP " + full_text("DISK1"), "DISK2.ZIP " + first_line("DISK2"),
                          "DISK3.ZIP " + first_line("DISK3")}));
}

TEST(SeriesRun, IncludeLastKeepsTheLastMembersFullText) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    put_three_disks(brisko);
    RunResult result = brisko.run({"-l"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(brisko.get("descript.ion"),
              crlf_lines({"DISK1.ZIP " + full_text("DISK1"), "DISK2.ZIP " + first_line("DISK2"),
                          "DISK3.ZIP " + full_text("DISK3")}));
}

TEST(SeriesRun, ProcessAllKeepsTheDirectoryOrderAndMarksNothing) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\n");
    // Five disks, so that the directory order is hardly ever the name order.
    put_disks(brisko, {"DISK4", "DISK2", "DISK5", "DISK1", "DISK3"});
    // The order in which the directory yields the archives, read the same way
    // the program's directory search reads it.
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(brisko.archives())) {
        std::string name = entry.path().filename().string();
        expected.push_back(name + " " + full_text(name.substr(0, name.find('.'))));
    }
    RunResult result = brisko.run({"-a"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(expected));
}

TEST(SeriesRun, WritesTheLinesInNameOrder) {
    Brisko brisko;
    brisko.write_ini("standin ZIP\nstandin ARJ\n");
    for (const char* name :
         {"DISK10.ZIP", "DISK2.ZIP", "DISK1.ZIP", "DISK.ZIP", "DISKA.ZIP", "DISK3.ARJ"})
        brisko.put(name, standin_archive(std::string("About ") + name + "\r\n"));
    // README.TXT is no archive; its line comes from the old descript.ion.
    brisko.put("README.TXT", "Read me\r\n");
    brisko.put("descript.ion", crlf_lines({"README.TXT Read me first"}));
    RunResult result = brisko.run({});
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::string> lines;
    for (const char* name :
         {"DISK.ZIP", "DISK1.ZIP", "DISK2.ZIP", "DISK3.ARJ", "DISK10.ZIP", "DISKA.ZIP"})
        lines.push_back(std::string(name) + " " + cell(std::string("About ") + name));
    lines.push_back("README.TXT Read me first");
    EXPECT_EQ(brisko.get("descript.ion"), crlf_lines(lines));
}

} // namespace
} // namespace brisko::test
