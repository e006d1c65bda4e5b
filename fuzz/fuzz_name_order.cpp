// Fuzzes the name order and the series walk over arbitrary sets of names:
// the sort must keep every record exactly once whatever the comparison says,
// order a set on which the comparison is consistent, keep equal names in
// their directory order, and the series marks must follow from the order.
//
// Input: one byte of flags, then one record per line: a first byte that says
// whether the record is to be unpacked ('+') or not (anything else), then
// its name.
// Flag bit 0 is -l; bits 1 and 2 pick the sort: the whole phase, the merge
// sort alone, or the insertion sort it falls back on.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "series/series.h"

namespace {

using brisko::fuzz::check;

constexpr std::size_t records_max = 64;
/// Above this many records the three-way consistency check costs too much.
constexpr std::size_t consistency_check_max = 16;

int compare(const brisko::FileRecord& a, const brisko::FileRecord& b) {
    return brisko::compare_names(a, b);
}

// True when the comparison orders the set consistently: antisymmetric (that
// holds for every set and is checked as well) and transitive in "not after".
bool is_consistent(const std::vector<brisko::FileRecord>& records) {
    for (const auto& a : records)
        for (const auto& b : records)
            for (const auto& c : records)
                if (compare(a, b) <= 0 && compare(b, c) <= 0 && compare(a, c) > 0) return false;
    return true;
}

bool is_later_member(const std::vector<brisko::FileRecord>& records, std::size_t n) {
    return n > 0 && n < records.size() && records[n].state == brisko::RecordState::to_unpack &&
           brisko::is_successor(brisko::split_names(records[n - 1].name, records[n].name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char flags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    brisko::RunState state;
    state.include_last = flags & 1;
    std::vector<brisko::FileRecord> original;
    std::size_t at = 0;
    while (at < input.size() && original.size() < records_max) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        brisko::FileRecord record;
        record.state =
            line.front() == '+' ? brisko::RecordState::to_unpack : brisko::RecordState::listed;
        record.name = line.substr(1);
        // The directory position, to tell records apart after the sort.
        record.archiver = static_cast<std::int32_t>(original.size());
        original.push_back(record);
    }

    for (const auto& a : original) {
        check(compare(a, a) == 0, "a name ranks with itself");
        for (const auto& b : original)
            check(compare(a, b) == -compare(b, a), "the comparison is antisymmetric");
    }

    state.records = original;
    switch ((flags >> 1) % 3) {
    case 0:
        brisko::sort_and_mark_series(state);
        break;
    case 1:
        brisko::merge_sort_records(state.records);
        break;
    default:
        brisko::insertion_sort_records(state.records);
        break;
    }
    std::vector<brisko::FileRecord>& sorted = state.records;

    // Every record exactly once, unchanged.
    check(sorted.size() == original.size(), "the sort keeps the count");
    std::vector<bool> seen(original.size());
    for (const auto& record : sorted) {
        auto position = static_cast<std::size_t>(record.archiver);
        check(position < original.size() && !seen[position], "each record once");
        seen[position] = true;
        check(record.name == original[position].name && record.state == original[position].state,
              "a record moves whole");
    }

    if (original.size() <= consistency_check_max && is_consistent(original)) {
        for (std::size_t n = 1; n < sorted.size(); ++n) {
            int order = compare(sorted[n - 1], sorted[n]);
            check(order <= 0, "a consistent set comes out sorted");
            if (order == 0)
                check(sorted[n - 1].archiver < sorted[n].archiver, "equal names keep their order");
        }
    }

    // The series marks, where the phase set them: a later member of a run is
    // brief, except with -l the last of its run; nothing else is.
    if ((flags >> 1) % 3 != 0) return 0;
    for (std::size_t n = 0; n < sorted.size(); ++n) {
        bool later = is_later_member(sorted, n);
        bool spared = later && state.include_last && !is_later_member(sorted, n + 1);
        check(sorted[n].brief == (later && !spared), "brief marks the later series members");
    }
    return 0;
}
