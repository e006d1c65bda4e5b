// Member times as the formats of the DOS years store them.
#pragma once

#include <cstdint>
#include <optional>

namespace brisko::diz {

/// A DOS packed date and time (local time of the machine that made the
/// archive, taken as this machine's) in seconds since the epoch; nullopt for
/// a date that names no day (month 0, day 0).
std::optional<std::int64_t> dos_local_seconds(std::uint16_t date, std::uint16_t time);

} // namespace brisko::diz
