// Reduced ZIP members (methods 2 to 5, PKZIP 0.9x), made byte by byte for
// the tests, for zip_of: no Debian tool writes or reads reduce. The packer is
// greedy and plain, but it uses every part of the format that a reader must
// get right: follower sets of every size from empty to 32 (and literals
// outside them), DLE-marked copies with and without the length byte,
// literal DLE bytes, and copies of the zeros before the start of the data.
#pragma once

#include <cstdint>
#include <string>

#include "zip_maker.h"

namespace brisko::test::zip {

/// How a member is reduced.
struct Reduce {
    unsigned factor = 4;           ///< 1 to 4: the method is factor + 1
    bool matches = true;           ///< copies from back in the data, not literals only
    std::size_t set_size_max = 32; ///< the largest follower set; 0 leaves all of them empty
};

/// The reduced stream of data alone: the follower sets, then the codes.
std::string reduce(const std::string& data, const Reduce& how = {});

/// A reduced member of that name.
Entry reduced_entry(const std::string& name, const std::string& data, std::uint16_t dos_time,
                    std::uint16_t dos_date, const Reduce& how = {});

} // namespace brisko::test::zip
