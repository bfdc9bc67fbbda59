#pragma once
// Readers of label columns shared by the conversion layer's sources: the rows of
// object arrays and of Arrow text arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace bridge::detail {
namespace py = pybind11;

// Distinct objects (or combinations of them) among the rows beyond which rows are
// no longer keyed by the identity of their objects but by their texts: a small
// share of the rows, within bounds that keep the table in the caches.
inline std::size_t few_identities(std::size_t rows) { return std::clamp<std::size_t>(rows / 64, 1 << 12, 1 << 16); }

// The object of row i of a one-dimensional object array, read through its strides.
class Objects {
 public:
  explicit Objects(const py::array& values)
      : base_(static_cast<const char*>(values.data())),
        stride_(values.ndim() == 1 ? values.strides(0) : 0),
        size_(static_cast<std::size_t>(values.size())) {}
  PyObject* operator[](std::size_t i) const {
    return *reinterpret_cast<PyObject* const*>(base_ + static_cast<py::ssize_t>(i) * stride_);
  }
  std::size_t size() const { return size_; }

 private:
  const char* base_;
  py::ssize_t stride_;
  std::size_t size_;
};

// One chunk of an Arrow text array: its rows [start, start + length) of the column.
struct ArrowTexts {
  std::size_t start = 0, length = 0;
  std::int64_t offset = 0;  // of the chunk's first row in its buffers
  const std::uint8_t* validity = nullptr;
  const void* offsets = nullptr;
  bool large = false;  // 64-bit offsets
  const char* data = nullptr;
  const char* data_end = nullptr;  // the end of the data buffer

  std::optional<std::string_view> text(std::size_t row) const {
    const std::int64_t j = offset + static_cast<std::int64_t>(row - start);
    if (validity && !((validity[j >> 3] >> (j & 7)) & 1)) return std::nullopt;
    std::int64_t from = 0, to = 0;
    if (large) {
      from = static_cast<const std::int64_t*>(offsets)[j];
      to = static_cast<const std::int64_t*>(offsets)[j + 1];
    } else {
      from = static_cast<const std::int32_t*>(offsets)[j];
      to = static_cast<const std::int32_t*>(offsets)[j + 1];
    }
    return std::string_view(data + from, static_cast<std::size_t>(to - from));
  }
};

// The rows of an Arrow text column, read across its chunks.
class ArrowColumn {
 public:
  explicit ArrowColumn(std::vector<ArrowTexts> pieces) : pieces_(std::move(pieces)) {}
  std::size_t size() const { return pieces_.empty() ? 0 : pieces_.back().start + pieces_.back().length; }
  // The text of a row; nothing for a missing value.
  std::optional<std::string_view> text(std::size_t row) const { return piece_of(row).text(row); }
  // The same, and the end of the buffer that holds it (the bytes past the text that
  // may be read).
  std::optional<std::pair<std::string_view, const char*>> text_in_buffer(std::size_t row) const {
    const ArrowTexts& piece = piece_of(row);
    const auto text = piece.text(row);
    if (!text) return std::nullopt;
    return std::pair(*text, piece.data_end);
  }

 private:
  const ArrowTexts& piece_of(std::size_t row) const {
    if (pieces_.size() == 1) return pieces_.front();
    return *(std::upper_bound(pieces_.begin(), pieces_.end(), row,
                              [](std::size_t r, const ArrowTexts& p) { return r < p.start; }) -
             1);
  }

  std::vector<ArrowTexts> pieces_;
};

inline const void* buffer_address(const py::handle& buffer) {
  return reinterpret_cast<const void*>(buffer.attr("address").cast<std::uintptr_t>());
}

// The Arrow text arrays of an Arrow-backed text column, or nothing for any other
// column. `keep` holds the arrays (and so their buffers) alive.
inline std::optional<ArrowColumn> arrow_column(py::handle column, py::object& keep) {
  py::object pd = pandas();
  py::object dtype = column.attr("dtype");
  const bool arrow_strings = py::isinstance(dtype, pd.attr("StringDtype")) &&
                             text_of(dtype.attr("storage")).rfind("pyarrow", 0) == 0;
  if (!arrow_strings && !py::isinstance(dtype, pd.attr("ArrowDtype"))) return std::nullopt;
  py::object pa = py::module_::import("pyarrow");
  py::object types = pa.attr("types");
  keep = pa.attr("array")(column.attr("array"));
  py::list chunks = py::hasattr(keep, "chunks") ? py::list(keep.attr("chunks")) : py::list(py::make_tuple(keep));
  std::vector<ArrowTexts> pieces;
  std::size_t start = 0;
  for (auto chunk : chunks) {
    py::object type = chunk.attr("type");
    const bool large = types.attr("is_large_string")(type).cast<bool>();
    if (!large && !types.attr("is_string")(type).cast<bool>()) return std::nullopt;
    ArrowTexts piece;
    piece.start = start;
    piece.length = py::len(chunk);
    piece.offset = chunk.attr("offset").cast<std::int64_t>();
    piece.large = large;
    py::list buffers = chunk.attr("buffers")();
    if (piece.length > 0) {
      if (!buffers[0].is_none() && chunk.attr("null_count").cast<std::int64_t>() > 0)
        piece.validity = static_cast<const std::uint8_t*>(buffer_address(buffers[0]));
      piece.offsets = buffer_address(buffers[1]);
      piece.data = buffers[2].is_none() ? "" : static_cast<const char*>(buffer_address(buffers[2]));
      piece.data_end = piece.data + (buffers[2].is_none() ? 0 : buffers[2].attr("size").cast<std::size_t>());
    }
    start += piece.length;
    pieces.push_back(piece);
  }
  return ArrowColumn(std::move(pieces));
}

}  // namespace bridge::detail
