#pragma once
// Frames of float64 columns as one block of numbers, and back: the road of modules that
// build many small frames of numbers (a frame over a block costs one construction,
// whatever its width).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/api.hpp"

#include "bridge/frames.hpp"
#include "vesmira/core/buffer.hpp"

namespace bridge {
namespace py = pybind11;

// The values of `frame`, rows x columns, row after row, when every column holds
// float64; nothing for any other frame (integer, object or extension columns). A view
// of the frame's memory where the frame is one block: read it only.
BRIDGE_API std::optional<Contiguous<double>> float64_block(py::handle frame);

// A data frame over `values` (rows x len(columns), row after row), taken over without
// a copy, with the row labels `index` and the column labels `columns`.
BRIDGE_API py::object block_frame(vesmira::core::Buffer<double>&& values, py::handle index, py::handle columns);

// An object index of the texts `labels`, named `name`.
BRIDGE_API py::object text_index(const std::vector<std::string>& labels, py::handle name = py::none());

}  // namespace bridge
