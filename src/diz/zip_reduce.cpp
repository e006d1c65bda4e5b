// brisko-diz's own reader of reduced ZIP members (see own_readers.h).
#include "own_readers.h"

namespace brisko::diz {

std::optional<Member> read_zip_reduced(const Archive&, std::string_view, DecodeBudget&) {
    return std::nullopt;
}

} // namespace brisko::diz
