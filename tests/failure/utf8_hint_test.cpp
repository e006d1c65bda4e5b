// The hint at -u after the summary: once a run, only where a code page 437
// descript.ion gets a line that a reader of code page 437 cannot match with
// its file, and never for a UTF-8 descript.ion or a name an earlier run
// wrote already.
#include <gtest/gtest.h>

#include <string>

#include "failure.h"

namespace brisko::test::failure {
namespace {

const std::string hint = "brisko: descript.ion is in code page 437 and now names files that "
                         "readers of code page 437 cannot match: -u writes it in UTF-8\n";

// Names are bytes on POSIX systems, written as they are: every name outside
// ASCII is one a reader of code page 437 decodes into another. Windows
// spells a name in code page 437 where all its characters are there.
#ifdef _WIN32
constexpr bool cp437_names_match = true;
#else
constexpr bool cp437_names_match = false;
#endif

TEST(Utf8Hint, ComesOnceAndOnlyForNewNamesACodePage437ReaderCannotMatch) {
    Brisko b;
    b.write_ini("standin TLK\n");
    b.put("Gr\xC3\xBC\xC3\x9F"
          "e.tlk",
          standin_archive("One\r\n"));
    b.put("Caf\xC3\xA9.tlk", standin_archive("Two\r\n"));
    RunResult first = b.run({});
    EXPECT_TRUE(ran_normally(first, 2, 2)) << first.out;
    EXPECT_EQ(first.err, cp437_names_match ? "" : hint);

    b.put("Snow \xE2\x98\x83.tlk", standin_archive("Three\r\n"));
    RunResult snow = b.run({});
    EXPECT_EQ(snow.err, hint) << "no snowman in code page 437";

    RunResult again = b.run({});
    EXPECT_EQ(again.err, "") << "no new name";

    b.put("Na\xC3\xAFve \xE2\x98\x83.tlk", standin_archive("Four\r\n"));
    RunResult utf8 = b.run({"-u"});
    EXPECT_EQ(utf8.err, "");
}

} // namespace
} // namespace brisko::test::failure
