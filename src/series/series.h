// Name ordering and series detection: the order in which the records are kept
// (and descript.ion is written), and the marking of the later members of a
// series of archives, which get only the first line of their file_id.diz.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace brisko {

/// Two names split for a comparison or a successor test: each full name and
/// its base name (the full name cut at its last dot). The left name is the
/// one that stands first: the left operand of a comparison, the earlier name
/// of a successor test. The views point into the caller's names, so every
/// test works on its own pair and nothing carries over between calls.
struct NamePair {
    std::string_view full_left;
    std::string_view base_left;
    std::string_view full_right;
    std::string_view base_right;
};

/// Splits two names into a NamePair.
NamePair split_names(std::string_view left, std::string_view right);

/// The record order: byte order of the full names (bytes unsigned), except
/// that when both base names end in digits they are ordered by the text before
/// the digits, then by the digits' value, and the extensions play no part.
/// Returns -1 when left sorts first, +1 when it sorts after right, 0 for the
/// same rank. Not transitive on every set of names (A2.ZIP, A10.ZIP, A1X.ZIP).
int compare_names(const FileRecord& left, const FileRecord& right);

/// The length of the run of the digits 0 to 9 at the very end of text.
int count_trailing_digits(std::string_view text);

/// Byte comparison (-1, 0, +1) of the two stems: the base names without their
/// left_digits and right_digits trailing digits.
int compare_stems(const NamePair& names, int left_digits, int right_digits);

/// Compares the numbers of the last left_digits digits of base_left and the
/// last right_digits digits of base_right (-1, 0, +1), by value and for any
/// number of digits.
int compare_numbers(const NamePair& names, int left_digits, int right_digits);

/// True when the number of the last right_digits digits of base_right is
/// exactly one more than that of the last left_digits digits of base_left;
/// no digits read as 0.
bool number_follows(const NamePair& names, int left_digits, int right_digits);

/// True when the later name (right) continues the earlier one (left): equal
/// stems and a number one higher, or, for two unnumbered names, base names
/// one step apart in their last base-36 places and the same extension.
bool is_successor(const NamePair& names);

/// Sorts the records ascending by compare_names. Stable, and safe for the
/// comparison's non-transitive sets: it always ends, reads only inside the
/// array and keeps every record exactly once.
void sort_records(std::vector<FileRecord>& records);

/// The same sort done by the merge sort alone, and by the in-place insertion
/// sort that sort_records falls back on when the merge buffers cannot be had.
/// Both give the same order wherever the comparison is consistent.
void merge_sort_records(std::vector<FileRecord>& records);
void insertion_sort_records(std::vector<FileRecord>& records);

/// Walks the sorted records backwards and sets brief on every record to be
/// unpacked that continues the record before it, except, with include_last, the last
/// member of each run. brief is only ever set, never cleared.
void mark_series(RunState& state);

/// The ordering and series phase: with process_all it does nothing; otherwise
/// it sorts the records and marks the series.
void sort_and_mark_series(RunState& state);

} // namespace brisko
