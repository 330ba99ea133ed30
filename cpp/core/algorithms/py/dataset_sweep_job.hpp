#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/py/dataset_tree.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/dataset_kinds.hpp"

namespace pellar::core::algorithms::py {

// The built-in sweep of one feature of one dataset-tree node through a pure `SplitSweeper`:
// categorical candidates are counted when the job is made, from the rows the datasets
// select for "==" and "!=" (membership is the datasets' condition language's); continuous
// candidates are swept over the node's present rows sorted once, without the interpreter
// lock. Its results are the split results the score hooks would answer.
class SweeperJob : public SweepJob {
 public:
  /// `keep` holds what the sweeper reads (the tree's sweep state).
  SweeperJob(std::shared_ptr<const void> keep, std::unique_ptr<SplitSweeper> sweeper)
      : keep_(std::move(keep)), sweeper_(std::move(sweeper)) {}

  /// Categorical: each candidate's sides, counted when the job is made.
  std::vector<SplitSides> sides;
  bool categorical = false;
  /// Continuous: the split feature's values over all rows of the x (and y) frame, and the
  /// node's rows there; `disjoint` when the y rows are a frame of their own.
  calculation_handlers::py::DoubleSample x_values;
  calculation_handlers::py::DoubleSample y_values;
  std::shared_ptr<const RowMask> x_rows;
  std::shared_ptr<const RowMask> y_rows;
  bool disjoint = false;

  const SplitSweeper& sweeper() const { return *sweeper_; }
  void run() override;
  std::vector<nb::object> results() override;

 private:
  std::shared_ptr<const void> keep_;
  std::unique_ptr<SplitSweeper> sweeper_;
};

/// Whether `dataset` is a library pandas dataset (a bias or a simple one) whose class keeps
/// that library class's own `members`, so that what they answer may be read from its table.
bool keeps_library_members(nb::handle dataset, std::initializer_list<const char*> members);

/// Whether `dataset` is a library pandas dataset whose class keeps the library's column
/// accessors (`get_segment_data` and the `feature*` readers), so that its feature values may
/// be read from its table.
bool keeps_column_accessors(nb::handle dataset);

/// The values of `feature` over every row of `segment` of a library dataset as float64 (what
/// `get_segment_data(feature, segment, "")` holds, widened): read from the dataset's table
/// when `reads_table` (its class keeps the library's column accessors, as the caller asked
/// `keeps_column_accessors`) and the feature is a source column; else converted from
/// `get_segment_data`. Nothing when they are no NumPy integers or floats (floats of 4 or 8
/// bytes when `floats_only`).
std::optional<calculation_handlers::py::DoubleSample> feature_sample(nb::handle dataset, nb::handle segment,
                                                                     const std::string& feature, bool floats_only,
                                                                     bool reads_table);

/// The values of the source feature named `feature` over every row of `segment` of a library
/// dataset as float64, read from its table only (the caller knowing that its class keeps the
/// library's column accessors): nothing when the name is the target's or the protected
/// attribute's, or the feature is no integer or float column of the table.
std::optional<calculation_handlers::py::DoubleSample> table_feature_sample(nb::handle dataset,
                                                                           datasets::DatasetSegment segment,
                                                                           nb::handle feature);

/// Whether a pandas Series (or array) holds numbers of a NumPy numeric dtype.
bool numeric_series(nb::handle values);
/// Whether it holds float32 or float64 values.
bool float_series(nb::handle values);
/// Whether `dataset` is one of the library's own pandas datasets.
bool is_library_dataset(nb::handle dataset);
/// The rows whose flag is set.
std::shared_ptr<const RowMask> rows_of(const datasets::Mask& flags);
/// The thresholds of `candidates` as doubles; false when one is NaN.
bool threshold_values(const std::vector<nb::object>& candidates, std::vector<double>& out);

}  // namespace pellar::core::algorithms::py
