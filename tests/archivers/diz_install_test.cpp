// Installation puts brisko-diz beside brisko and its man page beside brisko's,
// and the installed program is whole without any library of the build.
#include "archivers.h"

namespace brisko::test::archivers {
namespace {

TEST(DizInstall, InstalledBesideBriskoWithItsManPage) {
    if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
    ScratchDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    RunResult install =
        run_command({"cmake", "--install", build_dir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(read_file(prefix / "bin" / "brisko-diz"), read_file(DIZ_BINARY));
    EXPECT_EQ(read_file(prefix / "share" / "man" / "man1" / "brisko-diz.1"),
              read_file(fs::path(BRISKO_SOURCE_DIR) / "doc" / "brisko-diz.1"));
    RunResult r = run_command({(prefix / "bin" / "brisko-diz").string()});
    EXPECT_EQ(r.status, 2) << r.err;
}

} // namespace
} // namespace brisko::test::archivers
