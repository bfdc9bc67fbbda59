// Frames of float64 columns as one block of numbers, and back (blocks.hpp).
#include "bridge/blocks.hpp"

#include <stdexcept>

#include "bridge/runtime.hpp"

namespace bridge {
namespace {

// The dtypes of the frame's values: those of the blocks of its manager, which holds
// them without the series that `dtypes` builds (a tenth of its cost, which counts for
// frames a few columns wide); `dtypes` where the frame has no blocks to ask.
py::object value_dtypes(py::handle frame) {
  py::object manager = py::getattr(frame, "_mgr", py::none());
  py::object blocks = manager.is_none() ? py::none() : py::getattr(manager, "blocks", py::none());
  if (!py::isinstance<py::tuple>(blocks)) return frame.attr("dtypes");
  py::list dtypes;
  for (auto block : blocks) dtypes.append(block.attr("dtype"));
  return dtypes;
}

}  // namespace

std::optional<Contiguous<double>> float64_block(py::handle frame) {
  const py::dtype float64 = py::dtype::of<double>();
  for (auto dtype : value_dtypes(frame))
    if (!py::isinstance<py::dtype>(dtype) || !float64.equal(dtype)) return std::nullopt;
  return Contiguous<double>::ensure(frame.attr("to_numpy")());
}

py::object block_frame(vesmira::core::Buffer<double>&& values, py::handle index, py::handle columns) {
  const auto width = static_cast<py::ssize_t>(py::len(columns));
  const auto rows = width == 0 ? static_cast<py::ssize_t>(py::len(index)) : static_cast<py::ssize_t>(values.size()) / width;
  if (rows * width != static_cast<py::ssize_t>(values.size()) || rows != static_cast<py::ssize_t>(py::len(index)))
    throw std::invalid_argument("block_frame: the block does not fit the labels");
  py::array_t<double> flat = to_array(std::move(values));
  return pandas().attr("DataFrame")(flat.attr("reshape")(py::make_tuple(rows, width)), py::arg("index") = index,
                                    py::arg("columns") = columns, py::arg("copy") = false);
}

py::object text_index(const std::vector<std::string>& labels, py::handle name) {
  // The dtype as an object: pandas reads the dtype's name through its registry of
  // extension types first, which costs more than building the index.
  return pandas().attr("Index")(object_array(labels), py::arg("dtype") = py::dtype("O"), py::arg("copy") = false,
                                py::arg("name") = name);
}

}  // namespace bridge
