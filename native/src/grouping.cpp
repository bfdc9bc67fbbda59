// Grouping rows by the codes of their keys (grouping.hpp).
#include "vesmira/core/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "vesmira/core/numbering.hpp"

namespace vesmira::core {
namespace {

// Key spaces up to this size (or twice the rows) are numbered through a direct table.
constexpr std::int64_t direct_space = std::int64_t{1} << 20;
// Codes are int32, so the largest usable one is 2^31 - 1. The limit also keeps the product of a
// group number and a cardinality in group_rows below 2^62.
constexpr std::int64_t max_cardinality = std::int64_t{1} << 31;

// The keys (each in [0, space) or -1) numbered by first appearance; returns how many
// distinct keys there are.
std::int64_t number_by_appearance(std::span<const std::int64_t> keys, std::int64_t space,
                                  std::vector<std::int32_t>& codes) {
  const std::size_t n = keys.size();
  codes.assign(n, -1);
  std::int32_t next = 0;
  // The direct table takes four bytes per possible key, used or not. The limit holds that to 4 MiB
  // or to eight bytes per row, whichever is larger; sparser key spaces go to the KeyNumbering
  // table.
  if (space <= std::max<std::int64_t>(direct_space, 2 * static_cast<std::int64_t>(n))) {
    std::vector<std::int32_t> table(static_cast<std::size_t>(space), -1);
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] < 0) continue;
      std::int32_t& code = table[static_cast<std::size_t>(keys[i])];
      // A slot of -1 means the key has not been seen. Keys 7, 3, 7 get codes 0, 1, 0.
      if (code < 0) code = next++;
      codes[i] = code;
    }
    return next;
  }
  KeyNumbering table;
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i] < 0) continue;
    bool added = false;
    codes[i] = table.number(static_cast<std::uint64_t>(keys[i]), added);
    if (added) ++next;
  }
  return next;
}

// Rejects bad keys before their codes are used as table indexes. A code of -1 is allowed and marks
// a row that belongs to no group. Messages count keys from 1.
void check_key(const KeyCodes& key, std::size_t rows, std::size_t index) {
  const std::string which = "key " + std::to_string(index + 1);
  if (key.codes.size() != rows) throw std::invalid_argument(which + ": one code per row expected");
  if (key.cardinality < 0 || key.cardinality > max_cardinality)
    throw std::invalid_argument(which + ": cardinality out of range");
  for (const std::int32_t c : key.codes)
    if (c < -1 || c >= key.cardinality) throw std::invalid_argument(which + ": code out of range");
}

// Sorts positions instead of the totals themselves. The sort is stable, so equal totals keep the
// order of their group numbers. Callers name T explicitly, which lets their lambdas convert to the
// function pointer.
template <class T>
std::vector<std::int64_t> order_by(std::span<const T> totals, bool (*before)(T, T)) {
  std::vector<std::int64_t> order(totals.size());
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return before(totals[static_cast<std::size_t>(a)], totals[static_cast<std::size_t>(b)]);
  });
  return order;
}

}  // namespace

// Numbers groups from 0 by the first row in which they appear. A row with -1 in one of its keys
// gets group -1 and stays out of the groups.
Groups group_rows(std::span<const KeyCodes> keys) {
  if (keys.empty()) throw std::invalid_argument("no keys to group by");
  const std::size_t n = keys[0].codes.size();
  for (std::size_t k = 0; k < keys.size(); ++k) check_key(keys[k], n, k);

  // The first key is renumbered as well, so codes that occur in no row take up no group number.
  std::vector<std::int64_t> combined(keys[0].codes.begin(), keys[0].codes.end());
  std::vector<std::int32_t> codes;
  std::int64_t distinct = number_by_appearance(combined, keys[0].cardinality, codes);
  // Each further key refines the groups so far: (group, code) pairs numbered anew.
  for (std::size_t k = 1; k < keys.size(); ++k) {
    const KeyCodes& key = keys[k];
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t group = codes[i], code = key.codes[i];
      // Distinct pairs get distinct numbers because code < cardinality: with cardinality 3, group
      // 1 and code 2 give 1 * 3 + 2 = 5.
      combined[i] = group < 0 || code < 0 ? -1 : std::int64_t{group} * key.cardinality + code;
    }
    // Numbering anew after each key bounds the key space by the groups really present times one
    // cardinality, not by the product of all cardinalities.
    distinct = number_by_appearance(combined, distinct * key.cardinality, codes);
  }

  Groups groups;
  groups.first_row.reserve(static_cast<std::size_t>(distinct));
  // Works because groups are numbered by first appearance: a new group's code equals the number of
  // groups already recorded. Codes 0, 0, 1, -1, 2 give first rows 0, 2, 4.
  for (std::size_t i = 0; i < n; ++i)
    if (codes[i] == static_cast<std::int32_t>(groups.first_row.size()))
      groups.first_row.push_back(static_cast<std::int64_t>(i));
  groups.of_row = std::move(codes);
  return groups;
}

// Adds as unsigned numbers, so a sum beyond int64 wraps around where signed addition would be
// undefined.
std::vector<std::int64_t> group_sums(const Groups& groups, std::span<const std::int64_t> values) {
  if (values.size() != groups.of_row.size()) throw std::invalid_argument("one value per row expected");
  std::vector<std::uint64_t> sums(groups.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (groups.of_row[i] >= 0)
      sums[static_cast<std::size_t>(groups.of_row[i])] += static_cast<std::uint64_t>(values[i]);
  return {sums.begin(), sums.end()};
}

// Compensated (Kahan) summation, with one running correction per group. NaN values are skipped, so
// a group with nothing but NaN sums to 0.
std::vector<double> group_sums(const Groups& groups, std::span<const double> values) {
  if (values.size() != groups.of_row.size()) throw std::invalid_argument("one value per row expected");
  std::vector<double> sums(groups.size(), 0.0), compensation(groups.size(), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int32_t g = groups.of_row[i];
    if (g < 0 || std::isnan(values[i])) continue;
    double& sum = sums[static_cast<std::size_t>(g)];
    double& c = compensation[static_cast<std::size_t>(g)];
    const double y = values[i] - c;
    const double t = sum + y;
    // Holds what rounding added to the sum, to be taken off the next value. At a sum of 1e16,
    // adding 1 leaves t unchanged and c = -1; the next 1 then enters as 2 and is not lost.
    // Algebraically this is zero, so the order of the operations must stay.
    c = t - sum - y;
    if (std::isnan(c)) c = 0.0;  // an infinite value: keep the infinity, not NaN
    sum = t;
  }
  return sums;
}

// A counting sort: the rows of group g lie in `rows` from offsets[g] up to, but not including,
// offsets[g + 1]. Groups 1, 0, 1 give offsets 0, 1, 3 and rows 1, 0, 2.
GroupRows rows_by_group(const Groups& groups) {
  GroupRows out;
  out.offsets.assign(groups.size() + 1, 0);
  for (const std::int32_t g : groups.of_row)
    if (g >= 0) ++out.offsets[static_cast<std::size_t>(g) + 1];
  std::partial_sum(out.offsets.begin(), out.offsets.end(), out.offsets.begin());
  out.rows.resize(static_cast<std::size_t>(out.offsets.back()));
  // The next free place of each group. Rows are visited in ascending order and so stay ascending
  // within their group.
  std::vector<std::int64_t> next(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t i = 0; i < groups.of_row.size(); ++i) {
    const std::int32_t g = groups.of_row[i];
    if (g >= 0) out.rows[static_cast<std::size_t>(next[static_cast<std::size_t>(g)]++)] = static_cast<std::int64_t>(i);
  }
  return out;
}

// Largest total first; the result holds group numbers.
std::vector<std::int64_t> order_by_total(std::span<const std::int64_t> totals) {
  return order_by<std::int64_t>(totals, [](std::int64_t a, std::int64_t b) { return a > b; });
}

std::vector<std::int64_t> order_by_total(std::span<const double> totals) {
  // NaN totals go last: 2, NaN, 5 gives the order 2, 0, 1. A plain a > b would make NaN equivalent
  // to every number, which is not the consistent ordering that sorting requires.
  return order_by<double>(totals, [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); });
}

}  // namespace vesmira::core
