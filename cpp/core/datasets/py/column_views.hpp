#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets::py {

class BasePandasDatasetMixin;

// Native views of pandas columns and NumPy arrays: numeric, boolean and naive datetime
// columns are read in place from their buffers; every other column is written to texts
// beforehand (with the GIL held), so that kernels can run with the GIL released.

/// The views of a frame's columns, with the references and texts that keep them valid.
struct FrameColumns {
  std::vector<ColumnView> views;
  std::vector<nb::object> owners;
  std::deque<std::vector<std::string>> texts;
  std::int64_t rows = 0;
};

/// Views of every column of a pandas DataFrame, in column order.
FrameColumns frame_columns(nb::handle frame);

/// Views of the columns `names` of a pandas dataset's joined frame of `segment`. The frame is
/// the dataset's own member, read without looking anything up on the Python object.
FrameColumns dataset_columns(const BasePandasDatasetMixin& dataset, DatasetSegment segment, nb::handle names);

/// The text a value is hashed and labelled with: "True"/"False", decimal integers, the
/// shortest float repr (NumPy floats widened to double), "None", the text itself, else str().
void append_object_text(std::string& out, nb::handle value);
std::string object_text(nb::handle value);

/// A contiguous float64 copy of any sequence of numbers (through `numpy.asarray`).
std::vector<double> to_doubles(nb::handle values);

/// A new one-dimensional float64 NumPy array holding `values`.
nb::object to_numpy(const std::vector<double>& values);

}  // namespace pellar::core::datasets::py
