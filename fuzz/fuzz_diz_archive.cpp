// Fuzzes the archive side of brisko-diz: whatever the bytes, the member search
// must end, hand back at most the kept size, and hand back bytes only for a
// member it found. The seeds are small real archives of every format it reads
// and RAR 4 and RAR 5 archives of the test generator.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brisko::diz::Outcome;
    using brisko::fuzz::check;
    brisko::diz::Member member = brisko::diz::read_member_from_memory(data, size, "file_id.diz");
    check(member.bytes.size() <= brisko::diz::member_size_max, "at most the kept size comes back");
    check(member.outcome == Outcome::found || member.bytes.empty(),
          "bytes come back only with a member");
    check(member.outcome == Outcome::found || !member.mtime,
          "a time comes back only with a member");
    return 0;
}
