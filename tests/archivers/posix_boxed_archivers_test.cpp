// Every line of the built brisko.ini on its own, its archiver in the whole
// of its box (the tests' stand-ins elsewhere get the scratch directory
// opened): what the box lets the archiver read and run must be all that it
// needs to find the member.
#include "archivers.h"

namespace brisko::test::archivers {
namespace {

// Labelled by its extension, as brisko.ini names it.
struct Packer : Labelled<Packer> {
    std::vector<std::string> make; ///< the command that packs, before the archive
};

const std::vector<Packer> packers = {
    {"ZIP", {"zip", "-q", "-X"}},
    {"7Z", {"7zz", "a", "-bso0", "-bsp0"}},
    {"ARJ", {"arj", "a", "-2d", "-y"}},
    {"LZH", {"jlha", "aq"}},
    {"LHA", {"jlha", "aq"}},
    {"CAB", {"gcab", "-c"}},
    {"ARC", {"arc", "a"}},
    {"TGZ", {"tar", "-czf"}},
};

// 1994-02-01 18:00:00 UTC.
constexpr std::time_t released = 760125600;

class BoxedArchiver : public ::testing::TestWithParam<Packer> {};

TEST_P(BoxedArchiver, FindsTheMemberInItsBox) {
    const Packer& packer = GetParam();
    std::string lines = ini_lines(packer.label);
    if (lines.empty()) GTEST_SKIP() << "the build left out the " << packer.label << " lines";
    if (!have_program(packer.make[0])) GTEST_SKIP() << packer.make[0] << " is not installed";
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) {
        SCOPED_TRACE(line);
        Brisko b;
        fs::copy_file(DIZ_BINARY, b.bin() / "brisko-diz");
        b.write_ini(line + "\n");
        pack_archive(b, "GAME." + packer.label, packer.make, {{"FILE_ID.DIZ", "Boxed text\r\n"}},
                     released, released);
        RunResult result = b.run({}, {{"BRISKO_TEST_BOX_SCRATCH", ""}});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(b.get("descript.ion"),
                  crlf_lines({"GAME." + packer.label + " " + cell("Boxed text")}))
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultIni, BoxedArchiver, ::testing::ValuesIn(packers), by_label);

} // namespace
} // namespace brisko::test::archivers
