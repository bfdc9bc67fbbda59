// Label columns as codes and distinct values (frames.hpp: factorize): texts hashed
// from their stored characters on every core (Arrow-backed texts from their UTF-8
// bytes, without interpreter objects); categorical columns through their codes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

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

// Objects read ahead of the one whose text is numbered: they lie apart in memory.
constexpr std::size_t objects_ahead = 16;

constexpr const char* msg_changed = "The column changed while it was read; read it again once it is left alone";

// A text as its characters are stored: the bytes and the width of one character
// (1, 2 or 4 in an interpreter string, whose storage is unique to its text; 1 for
// UTF-8 bytes), with its first 16 bytes copied into two words, so that short texts
// (labels mostly are) are hashed and compared without reading their bytes again.
// Equal texts from one source are equal keys.
struct Text {
  std::string_view bytes;
  unsigned width = 1;
  std::uint64_t head[2] = {0, 0};  // zero past the end of the bytes

  Text() = default;
  Text(std::string_view text, unsigned char_width) : bytes(text), width(char_width) {
    std::memcpy(head, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof head));
  }
  bool operator==(const Text& other) const {
    return bytes.size() == other.bytes.size() && width == other.width && head[0] == other.head[0] &&
           head[1] == other.head[1] && (bytes.size() <= sizeof head || bytes == other.bytes);
  }
};

struct TextHash {
  std::size_t operator()(const Text& text) const {
    if (text.bytes.size() > sizeof text.head) return std::hash<std::string_view>{}(text.bytes) + text.width;
    const core::MixHash mix;
    return mix(text.head[0] ^ mix(text.head[1] ^ (static_cast<std::uint64_t>(text.bytes.size()) << 8 | text.width)));
  }
};

using TextNumbering = core::Numbering<Text, TextHash>;

template <class TextOfRow>
core::Distinct<Text> number_texts(TextOfRow&& text_of_row, std::span<std::int32_t> codes) {
  return *core::number_into<Text, TextHash>(codes.size(), std::forward<TextOfRow>(text_of_row), codes);
}

// None, float NaN and pandas' NA stand for a missing value in object columns.
bool is_missing_object(PyObject* o, PyObject* na) {
  if (o == Py_None || o == na) return true;
  return PyFloat_CheckExact(o) && std::isnan(PyFloat_AS_DOUBLE(o));
}

// The stored characters of an interpreter string; nothing for other values.
std::optional<Text> text_of_object(PyObject* o) {
  if (!PyUnicode_CheckExact(o) || !PyUnicode_IS_READY(o)) return std::nullopt;
  const auto width = static_cast<unsigned>(PyUnicode_KIND(o));
  return Text({static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)) * width},
              width);
}

// Texts (and missing values) of an object array; false when another kind of value
// appears. Files give one object per distinct text (or per text and block of rows),
// so the rows are numbered first by the identity of their objects, on every core
// with the interpreter lock released: only the array of pointers is read. Each
// distinct object is then read with the lock held. Columns of many distinct objects
// are numbered by their texts instead, on every core while this thread holds the
// lock, so that no object changes or goes away: the workers only read the objects'
// stored characters.
bool factorize_objects(const py::array& values, std::span<std::int32_t> codes, py::list& uniques) {
  const Objects objects(values);
  if (objects.size() != codes.size()) throw std::invalid_argument("factorize: one code per row expected");
  PyObject* na = pandas().attr("NA").ptr();
  std::optional<core::Distinct<std::uint64_t>> by_object;
  {
    py::gil_scoped_release release;
    by_object = core::number_into<std::uint64_t, core::MixHash>(
        objects.size(),
        [&](std::size_t i) { return std::optional<std::uint64_t>(reinterpret_cast<std::uintptr_t>(objects[i])); },
        codes, detail::few_identities(objects.size()));
  }
  if (by_object) {
    // The array still holds each object where it first appeared: it is alive.
    TextNumbering texts;
    std::vector<std::int32_t> code_of_object(by_object->keys.size());
    for (std::size_t k = 0; k < by_object->keys.size(); ++k) {
      PyObject* o = objects[by_object->first[k]];
      if (reinterpret_cast<std::uintptr_t>(o) != by_object->keys[k]) throw py::value_error(msg_changed);
      if (const auto text = text_of_object(o)) {
        bool added = false;
        code_of_object[k] = texts.number(*text, added);
        if (added) uniques.append(py::reinterpret_borrow<py::object>(o));
      } else if (is_missing_object(o, na)) {
        code_of_object[k] = -1;
      } else {
        return false;
      }
    }
    py::gil_scoped_release release;
    core::renumber(codes, code_of_object);
    return true;
  }
  std::atomic<bool> other{false};
  const auto texts = number_texts(
      [&](std::size_t i) -> std::optional<Text> {
        if (i + objects_ahead < objects.size()) {  // the object read soon, and its first characters
          const char* soon = reinterpret_cast<const char*>(objects[i + objects_ahead]);
          __builtin_prefetch(soon);
          __builtin_prefetch(soon + 64);
        }
        PyObject* o = objects[i];
        if (auto text = text_of_object(o)) return text;
        if (!is_missing_object(o, na)) other.store(true, std::memory_order_relaxed);
        return std::nullopt;
      },
      codes);
  if (other) return false;
  for (const std::size_t row : texts.first) uniques.append(py::reinterpret_borrow<py::object>(objects[row]));
  return true;
}

// Arrow texts: their UTF-8 bytes, read with the interpreter lock released.
void factorize_arrow(const ArrowColumn& column, std::span<std::int32_t> codes, py::list& uniques) {
  if (column.size() != codes.size()) throw std::invalid_argument("factorize: one code per row expected");
  core::Distinct<Text> texts;
  {
    py::gil_scoped_release release;
    texts = number_texts([&](std::size_t row) -> std::optional<Text> {
      const auto bytes = column.text(row);
      if (!bytes) return std::nullopt;
      return Text(*bytes, 1);
    }, codes);
  }
  for (const Text& text : texts.keys) {
    PyObject* value = PyUnicode_DecodeUTF8(text.bytes.data(), static_cast<Py_ssize_t>(text.bytes.size()), "strict");
    if (value == nullptr) throw py::error_already_set();
    uniques.append(py::reinterpret_steal<py::object>(value));
  }
}

// The codes of a categorical column, renumbered over the categories in use.
py::list factorize_categories(py::handle column, std::span<std::int32_t> out) {
  auto codes_array = column_array<std::int32_t>(column.attr("cat").attr("codes"));
  const auto codes = span_of(codes_array);
  if (codes.size() != out.size()) throw std::invalid_argument("factorize: one code per row expected");
  py::object categories = column.attr("cat").attr("categories");
  std::vector<std::int32_t> renumbered(static_cast<std::size_t>(py::len(categories)), -1);
  for (const std::int32_t code : codes)
    if (code >= 0) renumbered[static_cast<std::size_t>(code)] = 0;
  py::list uniques;
  std::int32_t next = 0;
  for (std::size_t c = 0; c < renumbered.size(); ++c) {
    if (renumbered[c] < 0) continue;
    renumbered[c] = next++;
    uniques.append(categories[py::int_(c)]);
  }
  for (std::size_t i = 0; i < codes.size(); ++i)
    out[i] = codes[i] < 0 ? -1 : renumbered[static_cast<std::size_t>(codes[i])];
  return uniques;
}

}  // namespace

py::list factorize_into(py::handle column, std::span<std::int32_t> codes) {
  detail::require_one_column(column);
  py::object pd = pandas();
  py::object dtype = column.attr("dtype");
  if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) return factorize_categories(column, codes);
  py::list uniques;
  py::object arrays;
  if (const auto texts = detail::arrow_column(column, arrays)) {
    factorize_arrow(*texts, codes, uniques);
    return uniques;
  }
  const std::string kind = text_of(dtype.attr("kind"));
  if (kind == "O" || kind == "U") {
    py::array values = column.attr("to_numpy")(py::arg("dtype") = "object");
    if (factorize_objects(values, codes, uniques)) return uniques;
  }
  py::tuple result = pd.attr("factorize")(column);
  auto codes_array = column_array<std::int64_t>(result[0]);
  const auto found = span_of(codes_array);
  if (found.size() != codes.size()) throw std::invalid_argument("factorize: one code per row expected");
  std::copy(found.begin(), found.end(), codes.begin());
  return py::list(result[1]);
}

Factorized factorize(py::handle column) {
  detail::require_one_column(column);
  Factorized out;
  out.codes.resize(py::len(column));
  out.uniques = factorize_into(column, out.codes);
  return out;
}

void order_by_appearance(Factorized& factorized) {
  std::vector<std::int32_t> renumbered(factorized.uniques.size(), -1);
  py::list uniques;
  std::int32_t next = 0;
  for (std::int32_t& code : factorized.codes) {
    if (code < 0) continue;
    std::int32_t& fresh = renumbered[static_cast<std::size_t>(code)];
    if (fresh < 0) {
      fresh = next++;
      uniques.append(factorized.uniques[static_cast<std::size_t>(code)]);
    }
    code = fresh;
  }
  factorized.uniques = uniques;
}

}  // namespace bridge
