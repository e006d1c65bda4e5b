// Fuzzes one of brisko-diz's own readers (BRISKO_FUZZ_READER names it):
// whatever the bytes, the search must end within its budget, hand back at
// most the kept size, and hand back bytes and a time only for a member found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "own_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brisko::diz::Outcome;
    using brisko::fuzz::check;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    brisko::diz::ByteSource source = [bytes](std::uint64_t offset, std::size_t count,
                                             std::string& out) {
        if (offset > bytes.size()) {
            out.clear();
            return true;
        }
        out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
        return true;
    };
    brisko::diz::DecodeBudget budget;
    auto member =
        brisko::diz::BRISKO_FUZZ_READER(brisko::diz::Archive{source, size}, "file_id.diz", budget);
    if (!member) return 0;
    check(member->bytes.size() <= brisko::diz::member_size_max, "at most the kept size comes back");
    check(member->outcome == Outcome::found || member->bytes.empty(),
          "bytes come back only with a member");
    check(member->outcome == Outcome::found || !member->mtime,
          "a time comes back only with a member");
    check(budget.used() <= brisko::diz::decoded_bytes_max + 1024 * 1024,
          "decoding stops near its budget");
    return 0;
}
