/*
 * Sweeps split thresholds of one feature at one tree node and turns the resulting sides into
 * Python split tuples. The free functions supply the inputs: a feature's numbers as doubles, row
 * masks, and candidate thresholds on the same scale as those numbers. Feature numbers come from
 * the dataset's table where that is allowed, and otherwise from its Python accessor. A continuous
 * job hands its result from run() to results() through `sides`, so run() has to come first; a
 * categorical job arrives with `sides` already counted.
 */
#include "core/algorithms/py/dataset_sweep_job.hpp"

#include <cmath>
#include <utility>

#include "common/py/class_members.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/trees/node_thresholds.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/bias_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/simple_pandas_dataset.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

// Records in `splits` whether the node can be split, and replaces `thresholds` only then, so after
// a false return the earlier thresholds are still in place.
bool SweepJob::find_thresholds(std::span<const double> node_values) {
  trees::NodeThresholds found = trees::node_thresholds(node_values, fractions);
  splits = found.splits;
  if (splits) thresholds = std::move(found.thresholds);
  return splits;
}

void SweeperJob::run() {
  if (categorical) return;
  // When no thresholds can be found, `sides` is left untouched and the sweep is skipped, so a job
  // whose `sides` started empty yields an empty result list.
  if (finds_candidates) {
    if (!find_thresholds(trees::values_at(x_values.values, x_rows->positions()))) return;
  }
  sides =
      sweep_thresholds(*sweeper_, SweepNode{*x_rows, *y_rows, disjoint}, x_values.values, y_values.values, thresholds);
}

// Creates Python objects, so unlike run() it needs the interpreter lock. A side pair with 3 and 5
// rows, a left score of 0.25, an unscored right side and split 1.5 becomes ((3, 5), None, (0.25,
// None), 1.5).
std::vector<nb::object> SweeperJob::results() {
  const auto score = [](bool scored, const std::optional<double>& value) {
    return scored && value ? nb::object(nb::float_(*value)) : nb::object(nb::none());
  };
  std::vector<nb::object> out;
  out.reserve(sides.size());
  for (const SplitSides& c : sides) {
    nb::object split = c.split ? nb::object(nb::float_(*c.split)) : nb::object(nb::none());
    out.push_back(nb::make_tuple(nb::make_tuple(c.left_rows, c.right_rows), nb::none(),
                                 nb::make_tuple(score(c.left_scored, c.left), score(c.right_scored, c.right)), split));
  }
  return out;
}

bool keeps_library_members(nb::handle dataset, std::initializer_list<const char*> members) {
  // The library class a dataset must keep the members of: the bias dataset's or the simple dataset's.
  nb::handle library = nb::isinstance(dataset, nb::type<datasets::py::BiasPandasDataset>())
                           ? nb::type<datasets::py::BiasPandasDataset>()
                           : nb::type<datasets::py::SimplePandasDataset>();
  // A dataset of neither class is compared with the simple one and fails the isinstance test, so
  // its members are not examined. Subclasses pass that test, which is why their members are
  // checked too.
  return nb::isinstance(dataset, library) && common::py::keeps_members(dataset.type(), library, members);
}

// A subclass that overrides one of these accessors may answer other values than the table holds,
// so one override is enough to rule out reading the table.
bool keeps_column_accessors(nb::handle dataset) {
  return keeps_library_members(
      dataset, {"get_segment_data", "feature", "feature_training", "feature_validation", "feature_testing"});
}

namespace {

// The names `get_segment_data` answers from elsewhere than the features: the target, and a
// bias dataset's protected attribute.
bool feature_column_name(const datasets::py::BasePandasDatasetMixin& state, nb::handle dataset, nb::handle name) {
  // Validity is tested first because a null object can't be compared. A target name of None
  // excludes no column.
  if (state.target_name.is_valid() && !state.target_name.is_none() && state.target_name.equal(name)) return false;
  if (nb::isinstance<datasets::py::BiasPandasDataset>(dataset)) {
    const nb::object& protected_name = nb::cast<const datasets::py::BiasPandasDataset&>(dataset).protected_name;
    if (protected_name.is_valid() && !protected_name.is_none() && protected_name.equal(name)) return false;
  }
  return true;
}

// The numbers of a source feature of a library dataset read from its table.
std::optional<datasets::py::FeatureNumbers> table_numbers(nb::handle dataset, datasets::DatasetSegment segment,
                                                          nb::handle name) {
  const datasets::py::BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  if (!feature_column_name(state, dataset, name)) return std::nullopt;
  return datasets::py::feature_numbers(state, name, segment);
}

}  // namespace

std::optional<calculation_handlers::py::DoubleSample> table_feature_sample(nb::handle dataset,
                                                                           datasets::DatasetSegment segment,
                                                                           nb::handle feature) {
  auto numbers = table_numbers(dataset, segment, feature);
  if (!numbers) return std::nullopt;
  // The borrowed reference is a new one, so the sample holds its own count on the dataset.
  return calculation_handlers::py::DoubleSample{nb::borrow(dataset), numbers->values, numbers->storage};
}

std::optional<calculation_handlers::py::DoubleSample> feature_sample(nb::handle dataset, nb::handle segment,
                                                                     const std::string& feature, bool floats_only,
                                                                     bool reads_table) {
  nb::str name(feature.data(), feature.size());
  if (reads_table && nb::isinstance<datasets::DatasetSegment>(segment)) {
    // A miss here is not final: the target, the protected attribute and columns without table
    // numbers go on to `get_segment_data` below.
    if (auto numbers = table_numbers(dataset, nb::cast<datasets::DatasetSegment>(segment), name)) {
      const datasets::TableColumn& column = *numbers->column;
      // The numbers are already widened to float64, so the column's source type has to be asked.
      // An integer or 2-byte float column ends here with nothing, without trying the accessor.
      if (floats_only && (column.source_kind() != datasets::StorageKind::kFloat ||
                          (column.source_itemsize() != 4 && column.source_itemsize() != 8))) {
        return std::nullopt;
      }
      return calculation_handlers::py::DoubleSample{nb::borrow(dataset), numbers->values, numbers->storage};
    }
  }
  nb::object values = dataset.attr("get_segment_data")("name"_a = name, "dataset_segment"_a = segment, "mask"_a = "");
  // Date-times are swept as the numbers of their nanoseconds (missing where NaT), as their
  // thresholds are; the sweep that finds its own candidates takes floats only.
  if (!floats_only && nb::hasattr(values, "dtype") && datasets::py::holds_datetime_values(values)) {
    return calculation_handlers::py::double_sample(datasets::py::datetime_numbers(values));
  }
  if (!numeric_series(values) || (floats_only && !float_series(values))) return std::nullopt;
  return calculation_handlers::py::double_sample(values);
}

bool numeric_series(nb::handle values) {
  nb::object dtype = values.attr("dtype");
  // Pandas extension dtypes, such as the nullable integers or categoricals, are not NumPy dtype
  // instances and are turned away before their kind is read. Booleans are NumPy but have kind "b",
  // so they fail below.
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  return kind == "i" || kind == "u" || kind == "f";
}

bool float_series(nb::handle values) {
  nb::object dtype = values.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return false;
  const auto size = nb::cast<std::int64_t>(dtype.attr("itemsize"));
  return nb::cast<std::string>(dtype.attr("kind")) == "f" && (size == 4 || size == 8);
}

bool is_library_dataset(nb::handle dataset) {
  // Subclasses count as well, whatever they override; keeps_library_members is the stricter test.
  return nb::isinstance(dataset, nb::type<datasets::py::BiasPandasDataset>()) ||
         nb::isinstance(dataset, nb::type<datasets::py::SimplePandasDataset>());
}

std::shared_ptr<const RowMask> rows_of(const datasets::Mask& flags) {
  return std::make_shared<const RowMask>(RowMask::from_flags(flags));
}

// Appends to `out` without clearing it. Candidates 1.0, NaN, 2.0 return false with 1.0 already
// appended, so `out` is complete only after a true return.
bool threshold_values(const std::vector<nb::object>& candidates, std::vector<double>& out) {
  nb::handle timestamp = common::py::cached_module("pandas").attr("Timestamp");
  for (const nb::object& candidate : candidates) {
    // A date-time threshold is the number of its nanoseconds, as its feature is swept.
    const double threshold = nb::isinstance(candidate, timestamp)
                                 ? static_cast<double>(nb::cast<std::int64_t>(candidate.attr("value")))
                                 : nb::cast<double>(nb::float_(candidate));
    if (std::isnan(threshold)) return false;
    out.push_back(threshold);
  }
  return true;
}

}  // namespace pellar::core::algorithms::py
