// Rows grouped by their values in several label columns (frames.hpp: group_rows):
// each row keyed by all its values at once (objects by their identity, Arrow texts
// by their bytes, other columns by their codes), the keys numbered on every core.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "label_readers.hpp"
#include "one_column.hpp"
#include "vesmira/core/numbering.hpp"

namespace bridge {
namespace {

namespace core = vesmira::core;
using detail::ArrowColumn;
using detail::Objects;

// Columns keyed together in one pass over the rows; more columns are keyed in
// passes, each led by the groups of the pass before.
constexpr std::size_t key_parts = 4;

// A part of a row's key in sixteen bytes: a text of up to 15 bytes as its bytes with
// its length in the last byte; a longer text as the address of its bytes and its
// length, flagged; a value standing for itself (an object's address, a code, a
// missing text) as that number, flagged otherwise.
struct TextPart {
  static_assert(std::endian::native == std::endian::little, "short texts are read back from the words' bytes");
  static constexpr std::uint64_t long_text = 0x80ULL << 56, number = 0x40ULL << 56;
  std::uint64_t a = 0, b = 0;

  static TextPart of_number(std::uint64_t value) { return {value, number}; }
  // `end`: the end of the buffer holding the text (its sixteen bytes are read at once when there is room).
  static TextPart of_text(std::string_view text, const char* end) {
    const std::size_t size = text.size();
    if (size > 15) return {reinterpret_cast<std::uintptr_t>(text.data()), long_text | size};
    std::uint64_t word[2] = {0, 0};
    if (end - text.data() >= 16) {
      std::memcpy(word, text.data(), 16);
      if (size < 8) {
        word[0] &= (1ULL << (8 * size)) - 1;
        word[1] = 0;
      } else {
        word[1] &= (1ULL << (8 * (size - 8))) - 1;
      }
    } else {
      std::memcpy(word, text.data(), size);
    }
    return {word[0], word[1] | static_cast<std::uint64_t>(size) << 56};
  }

  bool is_number() const { return (b & number) != 0; }
  std::string_view text() const {
    if (b & long_text) return {reinterpret_cast<const char*>(a), static_cast<std::size_t>(b & ~long_text)};
    return {reinterpret_cast<const char*>(this), static_cast<std::size_t>(b >> 56)};
  }
  bool operator==(const TextPart& other) const {
    if (b != other.b) return false;
    if (a == other.a) return true;
    return (b & long_text) && text() == other.text();
  }
  std::uint64_t hash() const {
    if (b & long_text) return std::hash<std::string_view>{}(text()) ^ b;
    return a ^ std::rotl(b, 32) * 0x9e3779b97f4a7c15ULL;
  }
};

// How the rows of one column are keyed: an object column by its objects' addresses,
// an Arrow text column by its bytes, any other by its codes (factorize, whose
// distinct values `uniques` holds).
struct KeyColumn {
  std::optional<Objects> objects;
  std::optional<ArrowColumn> texts;
  std::span<const std::int32_t> codes;
  py::list uniques;

  std::uint64_t number(std::size_t row) const {
    return objects ? reinterpret_cast<std::uintptr_t>((*objects)[row]) : static_cast<std::uint32_t>(codes[row]);
  }
  TextPart text(std::size_t row) const {
    if (!texts) return TextPart::of_number(number(row));
    const auto stored = texts->text_in_buffer(row);
    return stored ? TextPart::of_text(stored->first, stored->second) : TextPart::of_number(0);  // 0: a missing text
  }
};

// The part of a row's key that a column gives, and the number a part stands for.
template <class Part>
Part part_of(const KeyColumn& column, std::size_t row) {
  if constexpr (std::is_same_v<Part, TextPart>) {
    return column.text(row);
  } else {
    return column.number(row);
  }
}

template <class Part>
std::uint64_t number_of(const Part& part) {
  if constexpr (std::is_same_v<Part, TextPart>) {
    return part.a;
  } else {
    return part;
  }
}

// The value a part of a key stands for: the object keyed by its address, the text
// keyed by its bytes, the distinct value of a code; None for a missing text or code.
template <class Part>
py::object value_of(const KeyColumn& column, const Part& part) {
  if (column.objects) return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(number_of(part)));
  if constexpr (std::is_same_v<Part, TextPart>) {
    if (column.texts) {
      if (part.is_number()) return py::none();
      const std::string_view bytes = part.text();
      PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
      if (text == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(text);
    }
  }
  const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(number_of(part)));
  return code < 0 ? py::none() : py::reinterpret_borrow<py::object>(column.uniques[static_cast<std::size_t>(code)]);
}

template <class Part>
struct RowKey {
  std::array<Part, key_parts> part{};
  // Part by part, inline (std::array's own comparison calls memcmp for numbers).
  bool operator==(const RowKey& other) const {
    if constexpr (std::is_same_v<Part, TextPart>) {
      for (std::size_t p = 0; p < key_parts; ++p)
        if (!(part[p] == other.part[p])) return false;
      return true;
    } else {
      std::uint64_t differ = 0;
      for (std::size_t p = 0; p < key_parts; ++p) differ |= part[p] ^ other.part[p];
      return differ == 0;
    }
  }
};

struct RowKeyHash {
  template <class Part>
  std::size_t operator()(const RowKey<Part>& key) const {
    std::uint64_t h = 0;
    for (const Part& part : key.part) {
      std::uint64_t x = 0;
      if constexpr (std::is_same_v<Part, TextPart>) {
        x = part.hash();
      } else {
        x = part;
      }
      h = (std::rotl(h, 29) ^ x) * 0x9e3779b97f4a7c15ULL;
    }
    return core::MixHash{}(h);
  }
};

// One pass: the rows numbered by their keys over `pass` (at most key_parts columns)
// into `codes`; nothing when the rows hold more than `limit` keys. Object
// columns are read with the interpreter lock held, so that no object goes away
// meanwhile; other columns with it released.
template <class Part>
std::optional<core::Distinct<RowKey<Part>>> number_rows(std::span<const KeyColumn> pass, std::span<std::int32_t> codes,
                                                       std::size_t limit) {
  std::optional<py::gil_scoped_release> release;
  if (std::none_of(pass.begin(), pass.end(), [](const KeyColumn& column) { return column.objects.has_value(); }))
    release.emplace();
  return core::number_into<RowKey<Part>, RowKeyHash>(
      codes.size(),
      [&](std::size_t row) {
        RowKey<Part> key;
        for (std::size_t c = 0; c < pass.size(); ++c) key.part[c] = part_of<Part>(pass[c], row);
        return std::optional(key);
      },
      codes, limit);
}

// The rows grouped over every column (one at least), key_parts columns a pass, each
// pass after the first led by the groups of the one before; per column, the part
// of each group's key, or nothing when the rows hold more than `limit` keys in a
// pass.
template <class Part>
std::optional<std::vector<std::vector<Part>>> group_in_passes(const std::vector<KeyColumn>& columns,
                                                              std::span<std::int32_t> group, std::size_t limit) {
  std::vector<std::vector<Part>> parts(columns.size());
  std::vector<KeyColumn> pass;
  for (std::size_t c = 0; c < columns.size();) {
    const std::size_t begin = c, lead = begin > 0 ? 1 : 0;
    pass.clear();
    if (lead) pass.push_back(KeyColumn{std::nullopt, std::nullopt, group, py::list()});
    while (pass.size() < key_parts && c < columns.size()) pass.push_back(columns[c++]);
    const auto found = number_rows<Part>(pass, group, limit);
    if (!found) return std::nullopt;
    std::vector<std::vector<Part>> next(columns.size());
    for (const RowKey<Part>& key : found->keys) {
      for (std::size_t e = 0; e < begin; ++e) next[e].push_back(parts[e][number_of(key.part[0])]);
      for (std::size_t p = lead; p < pass.size(); ++p) next[begin + p - lead].push_back(key.part[p]);
    }
    parts = std::move(next);
  }
  return parts;
}

struct TextPartHash {
  std::size_t operator()(const TextPart& part) const { return core::MixHash{}(part.hash()); }
};

// The groups' Arrow texts as codes and distinct values, each distinct text decoded
// once: the texts are told apart by their bytes, as factorizing them would.
Factorized arrow_values(const KeyColumn& column, const std::vector<TextPart>& parts) {
  Factorized out;
  out.codes.resize(parts.size());
  core::Numbering<TextPart, TextPartHash> texts(parts.size());
  for (std::size_t g = 0; g < parts.size(); ++g) {
    if (parts[g].is_number()) {  // a missing text
      out.codes[g] = -1;
      continue;
    }
    bool added = false;
    out.codes[g] = texts.number(parts[g], added);
    if (added) out.uniques.append(value_of(column, parts[g]));
  }
  return out;
}

// Each group's value in each column, factorized.
template <class Part>
std::vector<Factorized> group_values(const std::vector<KeyColumn>& columns,
                                     const std::vector<std::vector<Part>>& parts) {
  py::object series = pandas().attr("Series");
  std::vector<Factorized> values(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if constexpr (std::is_same_v<Part, TextPart>) {
      if (columns[c].texts) {
        values[c] = arrow_values(columns[c], parts[c]);
        continue;
      }
    }
    py::array at_groups(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(parts[c].size())});
    auto** slot = static_cast<PyObject**>(at_groups.mutable_data());
    for (std::size_t g = 0; g < parts[c].size(); ++g) slot[g] = value_of(columns[c], parts[c][g]).release().ptr();
    values[c] = factorize(series(at_groups, py::arg("copy") = false));
  }
  return values;
}

}  // namespace

RowGroups group_rows(const std::vector<py::object>& columns) {
  RowGroups out;
  if (columns.empty()) return out;
  py::object pd = pandas();
  const std::size_t n = static_cast<std::size_t>(py::len(columns.front()));
  std::vector<KeyColumn> keyed(columns.size());
  std::vector<py::object> keep(columns.size());
  std::vector<std::vector<std::int32_t>> codes(columns.size());
  bool objects = false, texts = false;
  constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  const auto factorized = [&](std::size_t c) {
    codes[c].resize(n);
    keyed[c] = KeyColumn{std::nullopt, std::nullopt, codes[c], factorize_into(columns[c], codes[c])};
  };
  for (std::size_t c = 0; c < columns.size(); ++c) {
    detail::require_one_column(columns[c]);
    if (static_cast<std::size_t>(py::len(columns[c])) != n)
      throw std::invalid_argument("group_rows: columns of unequal length");
    py::object dtype = columns[c].attr("dtype");
    if (auto arrow = detail::arrow_column(columns[c], keep[c])) {
      keyed[c].texts = std::move(arrow);
      texts = true;
    } else if (!py::isinstance(dtype, pd.attr("CategoricalDtype")) && text_of(dtype.attr("kind")) == "O") {
      py::array values = columns[c].attr("to_numpy")(py::arg("dtype") = "object");
      keep[c] = values;
      keyed[c].objects.emplace(values);
      objects = true;
    } else {
      factorized(c);
    }
  }
  out.group.resize(n);
  const auto grouped = [&](auto part, std::size_t limit) -> bool {
    using Part = decltype(part);
    auto parts = group_in_passes<Part>(keyed, out.group, limit);
    if (parts) out.values = group_values<Part>(keyed, *parts);
    return parts.has_value();
  };
  const auto group_all = [&](std::size_t limit) {
    return texts ? grouped(TextPart{}, limit) : grouped(std::uint64_t{}, limit);
  };
  if (!group_all(objects ? detail::few_identities(n) : unlimited)) {
    // Objects too many to key by their identity: their columns by their texts.
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (keyed[c].objects) factorized(c);
    group_all(unlimited);
  }
  return out;
}

}  // namespace bridge
