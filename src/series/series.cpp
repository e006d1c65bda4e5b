// Name ordering and series detection. Names are bytes: only 0 to 9 are digits,
// only the ASCII letters fold, and bytes compare as unsigned values. Nothing
// here keeps state between calls, and the successor test allocates nothing.
#include "series/series.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <numeric>
#include <utility>

#include "text/ascii.h"

namespace brisko {

namespace {

/// The lettered successor test steps the last base-36 places of a base name,
/// at most this many of them; six places always fit 32 bits.
constexpr int base36_places_max = 6;
/// Base-36 digits of the largest unsigned 32-bit value, 4294967295 ("1Z141Z3").
constexpr std::size_t base36_digits_max = 7;
constexpr std::uint32_t base36_radix = 36;
constexpr int decimal_radix = 10;

int sign_of(int value) {
    return (value > 0) - (value < 0);
}

/// Byte order of two texts: char_traits<char> compares as unsigned char, so
/// the code-page-437 letters sort after every ASCII character, and a text
/// that ends first sorts first.
int byte_compare(std::string_view a, std::string_view b) {
    return sign_of(a.compare(b));
}

// Both take at most the whole text, whatever count a caller passes.
std::string_view last_chars(std::string_view text, std::size_t count) {
    return text.substr(text.size() - std::min(count, text.size()));
}

std::string_view without_last(std::string_view text, std::size_t count) {
    return text.substr(0, text.size() - std::min(count, text.size()));
}

std::string_view strip_leading_zeros(std::string_view digits) {
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

bool all_zeros(std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
}

// Numbers are kept as their digit strings, leading zeros stripped, so that a
// run of any length compares and steps by value without overflow: the longer
// string is the larger number, and strings of one length compare by bytes.
int compare_decimal(std::string_view a, std::string_view b) {
    a = strip_leading_zeros(a);
    b = strip_leading_zeros(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return byte_compare(a, b);
}

/// True when the decimal a is b + 1. b + 1 turns b's trailing nines into zeros
/// and raises the digit before them, or, when b is all nines (or zero), is a
/// 1 followed by as many zeros as b has digits.
bool is_decimal_successor(std::string_view a, std::string_view b) {
    a = strip_leading_zeros(a);
    b = strip_leading_zeros(b);
    std::size_t nines = 0;
    while (nines < b.size() && b[b.size() - 1 - nines] == '9')
        ++nines;
    if (nines == b.size())
        return a.size() == b.size() + 1 && a.front() == '1' && all_zeros(a.substr(1));
    if (a.size() != b.size()) return false;
    std::size_t raised = b.size() - 1 - nines;
    return a.substr(0, raised) == b.substr(0, raised) && a[raised] == b[raised] + 1 &&
           all_zeros(a.substr(raised + 1));
}

int base36_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    char upper = fold_ascii(c);
    if (upper >= 'A' && upper <= 'Z') return upper - 'A' + decimal_radix;
    return -1;
}

/// Reads text as a base-36 number the way the C library reads one: white
/// space skipped, one optional sign, then digits up to the first other
/// character, in unsigned 32-bit arithmetic; a minus negates modulo 2^32.
/// No digit at all reads as 0.
std::uint32_t read_base36(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = base36_value(text[i]);
        if (digit < 0) break;
        value = value * base36_radix + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - value : value;
}

/// The base-36 digits of value, 0 to 9 and A to Z, without leading zeros.
struct Base36Text {
    std::array<char, base36_digits_max> digits{};
    std::size_t size = 0;
    std::string_view view() const { return {digits.data(), size}; }
};

Base36Text write_base36(std::uint32_t value) {
    constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Base36Text text;
    do {
        text.digits[text.size++] = alphabet[value % base36_radix];
        value /= base36_radix;
    } while (value != 0);
    std::reverse(text.digits.begin(), text.digits.begin() + static_cast<std::ptrdiff_t>(text.size));
    return text;
}

/// A text made of up to three pieces laid end to end, each read either as it
/// is or with its ASCII letters upper-cased. The lettered test compares its
/// rebuilt names this way instead of building them in new strings.
class PieceText {
  public:
    void append(std::string_view text, bool folded) {
        pieces_[count_] = text;
        folded_[count_] = folded;
        ++count_;
        size_ += text.size();
    }
    std::size_t size() const { return size_; }
    char at(std::size_t index) const {
        std::size_t piece = 0;
        while (index >= pieces_[piece].size())
            index -= pieces_[piece++].size();
        char c = pieces_[piece][index];
        return folded_[piece] ? fold_ascii(c) : c;
    }
    bool operator==(const PieceText& other) const {
        if (size_ != other.size_) return false;
        for (std::size_t i = 0; i < size_; ++i)
            if (at(i) != other.at(i)) return false;
        return true;
    }

  private:
    static constexpr std::size_t pieces_max = 3;
    std::array<std::string_view, pieces_max> pieces_{};
    std::array<bool, pieces_max> folded_{};
    std::size_t count_ = 0;
    std::size_t size_ = 0;
};

/// How many of the last places of the base name the lettered test steps: the
/// longest suffix, up to six characters, of which every shorter or equal
/// suffix reads as a non-zero base-36 number.
std::size_t base36_suffix_length(std::string_view base) {
    for (int places = 1; places <= base36_places_max; ++places) {
        auto length = static_cast<std::size_t>(places);
        if (length > base.size() || read_base36(last_chars(base, length)) == 0) return length - 1;
    }
    return base36_places_max;
}

/// The successor test for two unnumbered names. The later base name, upper-
/// cased, has its last places read as base 36 and replaced by that value
/// minus one; the later full name from the rebuilt base name's length on is
/// put back behind it, and the earlier name's extension behind the earlier
/// base name, also upper-cased. The later name continues the earlier one when
/// the two rebuilt names are equal. Where the value loses a leading zero the
/// rebuilt name takes a character of the old base name back (AB0CDEFG.ZIP
/// becomes ABCDEFFG.ZIP), and a sign in the suffix counts as a sign.
bool is_lettered_successor(const NamePair& names) {
    std::size_t places = base36_suffix_length(names.base_right);
    std::uint32_t value = places == 0 ? 0 : read_base36(last_chars(names.base_right, places));
    if (value == 0) return false;

    Base36Text stepped = write_base36(value - 1);
    std::string_view kept = without_last(names.base_right, places);
    std::size_t rebuilt_size = kept.size() + stepped.size;
    PieceText later;
    later.append(kept, true);
    later.append(stepped.view(), false);
    if (rebuilt_size < names.full_right.size())
        later.append(names.full_right.substr(rebuilt_size), false);

    PieceText earlier;
    earlier.append(names.base_left, true);
    earlier.append(names.full_left.substr(names.base_left.size()), false);
    return later == earlier;
}

/// What the order needs of a name, worked out once per record instead of at
/// every comparison: where its stem ends and where the value of its trailing
/// digits (leading zeros skipped) begins and ends. Sixteen bits a place hold
/// any name a directory can yield, with room for platforms whose names are
/// longer than 255 bytes.
struct SortKey {
    std::uint16_t stem_end = 0;
    std::uint16_t value_begin = 0;
    std::uint16_t base_end = 0;
    bool numbered = false;
};

SortKey sort_key(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    int digits = count_trailing_digits(base);
    SortKey key;
    key.numbered = digits > 0;
    key.base_end = static_cast<std::uint16_t>(base.size());
    key.stem_end = static_cast<std::uint16_t>(base.size() - static_cast<std::size_t>(digits));
    std::size_t value = key.stem_end;
    while (value < base.size() && base[value] == '0')
        ++value;
    key.value_begin = static_cast<std::uint16_t>(value);
    return key;
}

/// compare_names over names with their keys.
int compare_keyed(std::string_view a, SortKey ka, std::string_view b, SortKey kb) {
    if (!ka.numbered || !kb.numbered) return byte_compare(a, b);
    int stems = byte_compare(a.substr(0, ka.stem_end), b.substr(0, kb.stem_end));
    if (stems != 0) return stems;
    std::string_view va = a.substr(ka.value_begin, ka.base_end - ka.value_begin);
    std::string_view vb = b.substr(kb.value_begin, kb.base_end - kb.value_begin);
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    return byte_compare(va, vb);
}

using Order = std::vector<std::uint32_t>;

void merge_runs(const std::vector<FileRecord>& records, const std::vector<SortKey>& keys,
                const Order& from, Order& to, std::size_t lo, std::size_t mid, std::size_t hi) {
    std::size_t left = lo;
    std::size_t right = mid;
    std::size_t out = lo;
    // The left run wins every tie, which keeps equal names in their order.
    while (left < mid && right < hi) {
        std::uint32_t l = from[left];
        std::uint32_t r = from[right];
        if (compare_keyed(records[r].name, keys[r], records[l].name, keys[l]) < 0)
            to[out++] = from[right++];
        else
            to[out++] = from[left++];
    }
    while (left < mid)
        to[out++] = from[left++];
    while (right < hi)
        to[out++] = from[right++];
}

} // namespace

NamePair split_names(std::string_view left, std::string_view right) {
    auto base_of = [](std::string_view full) {
        std::size_t dot = full.rfind('.');
        return dot == std::string_view::npos ? full : full.substr(0, dot);
    };
    return {left, base_of(left), right, base_of(right)};
}

int count_trailing_digits(std::string_view text) {
    int count = 0;
    for (auto it = text.rbegin(); it != text.rend() && is_ascii_digit(*it); ++it)
        ++count;
    return count;
}

int compare_stems(const NamePair& names, int left_digits, int right_digits) {
    return byte_compare(without_last(names.base_left, static_cast<std::size_t>(left_digits)),
                        without_last(names.base_right, static_cast<std::size_t>(right_digits)));
}

int compare_numbers(const NamePair& names, int left_digits, int right_digits) {
    return compare_decimal(last_chars(names.base_left, static_cast<std::size_t>(left_digits)),
                           last_chars(names.base_right, static_cast<std::size_t>(right_digits)));
}

bool number_follows(const NamePair& names, int left_digits, int right_digits) {
    return is_decimal_successor(
        last_chars(names.base_right, static_cast<std::size_t>(right_digits)),
        last_chars(names.base_left, static_cast<std::size_t>(left_digits)));
}

int compare_names(const FileRecord& left, const FileRecord& right) {
    NamePair names = split_names(left.name, right.name);
    int left_digits = count_trailing_digits(names.base_left);
    if (left_digits == 0) return byte_compare(names.full_left, names.full_right);
    int right_digits = count_trailing_digits(names.base_right);
    if (right_digits == 0) return byte_compare(names.full_left, names.full_right);
    int stems = compare_stems(names, left_digits, right_digits);
    if (stems != 0) return stems;
    return compare_numbers(names, left_digits, right_digits);
}

bool is_successor(const NamePair& names) {
    int left_digits = count_trailing_digits(names.base_left);
    int right_digits = count_trailing_digits(names.base_right);
    if (left_digits == 0 && right_digits == 0) return is_lettered_successor(names);
    // An unnumbered earlier name counts as number 0, so GAME1 continues GAME;
    // an unnumbered later name (0) continues nothing.
    if (compare_stems(names, left_digits, right_digits) != 0) return false;
    return number_follows(names, left_digits, right_digits);
}

// A bottom-up merge sort over record indices. Every pass merges neighbouring
// runs by index bounds alone, so it ends after log2(n) passes, reads only
// inside the array and yields a permutation whatever the comparison answers;
// a comparison that is not transitive can only change the order. All memory
// is taken before the first record moves, so a failed allocation leaves the
// records as they were.
void merge_sort_records(std::vector<FileRecord>& records) {
    const std::size_t n = records.size();
    if (n < 2) return;
    Order order(n);
    Order merged(n);
    std::vector<SortKey> keys(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = sort_key(records[i].name);

    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = std::min(lo + width, n);
            std::size_t hi = std::min(mid + width, n);
            merge_runs(records, keys, order, merged, lo, mid, hi);
        }
        order.swap(merged);
    }
    // Put the records where the order says, one cycle of the permutation at
    // a time, so that no second array of records is needed. merged marks the
    // places already filled.
    Order& done = merged;
    std::fill(done.begin(), done.end(), 0);
    for (std::size_t start = 0; start < n; ++start) {
        if (done[start] || order[start] == start) continue;
        FileRecord held = std::move(records[start]);
        std::size_t place = start;
        for (std::size_t from = order[place]; from != start; from = order[place]) {
            records[place] = std::move(records[from]);
            done[place] = 1;
            place = from;
        }
        records[place] = std::move(held);
        done[place] = 1;
    }
}

// Insertion by neighbouring swaps: needs no memory, and each record moves
// only while it compares below its neighbour, so it ends and keeps every
// record once for any comparison. Quadratic, hence only the fallback.
void insertion_sort_records(std::vector<FileRecord>& records) {
    for (std::size_t i = 1; i < records.size(); ++i)
        for (std::size_t j = i; j > 0 && compare_names(records[j], records[j - 1]) < 0; --j)
            std::swap(records[j], records[j - 1]);
}

void sort_records(std::vector<FileRecord>& records) {
    // The phase cannot fail: without memory for the merge it still sorts.
    try {
        merge_sort_records(records);
    } catch (const std::bad_alloc&) {
        insertion_sort_records(records);
    }
}

void mark_series(RunState& state) {
    std::vector<FileRecord>& records = state.records;
    if (records.size() < 2) return;
    // Walking backwards meets the last member of every run first.
    bool at_series_end = true;
    for (std::size_t n = records.size() - 1; n > 0; --n) {
        FileRecord& later = records[n];
        // The earlier record counts as a member whether it is to be unpacked
        // or not: its name alone decides.
        if (later.state != RecordState::to_unpack ||
            !is_successor(split_names(records[n - 1].name, later.name))) {
            at_series_end = true;
            continue;
        }
        if (at_series_end && state.include_last) {
            at_series_end = false;
            continue;
        }
        later.brief = true;
        at_series_end = false;
    }
}

void sort_and_mark_series(RunState& state) {
    if (state.process_all) return;
    sort_records(state.records);
    mark_series(state);
}

} // namespace brisko
