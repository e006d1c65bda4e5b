// brisko-diz's own reader of ZOO (see own_readers.h).
#include "own_readers.h"

namespace brisko::diz {

std::optional<Member> read_zoo(const Archive&, std::string_view, DecodeBudget&) {
    return std::nullopt;
}

} // namespace brisko::diz
