#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/fingerprint/feature_statistics.hpp"
#include "core/pipelines/fingerprint/fingerprint_metrics.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// Feature kinds and statistics of pandas columns: numeric and boolean NumPy columns are
// read in place and summarised natively (with the GIL released, columns in parallel);
// every other column goes through pandas' own reductions.

/// A Series' values as a table column, and the array whose buffer it may borrow.
struct NativeColumn {
  datasets::TableColumn column;
  nb::object owner;

  NumberKind kind() const { return number_kind(column); }
};

/// The native view of a Series' values, when its storage is a NumPy float64, integer or
/// boolean array.
std::optional<NativeColumn> number_column(nb::handle series);

/// The names of the metrics to take of a kind, in table order, filtered by the texts among
/// `only_metrics` (None or empty: no filter).
std::vector<std::string> wanted_metrics(FeatureType type, nb::handle only_metrics);

/// The native view of a Series of texts typed categorical: a categorical table column over
/// its texts, when every present value is a Python text (or pandas' text type) and every
/// missing value is apart from them; nothing otherwise (pandas then counts the values).
std::optional<NativeColumn> text_column(nb::handle series);

/// The native view of a column of the kind: a text column for a categorical feature, else the
/// number column allowed for the kind (grouped or not).
std::optional<NativeColumn> native_column(nb::handle series, FeatureType type, bool grouped);

/// The kind of a column (Series).
FeatureType identify_featuretype(nb::handle feature);

/// The kind two tables' column is compared by: a pandas Categorical (ordered or not) by its
/// categories, since it has no mean or sum; any other column as `identify_featuretype` types it.
FeatureType compared_featuretype(nb::handle feature);

/// A DATE column of generic objects or text, converted to date-times (others unchanged).
nb::object date_converted(nb::handle feature, FeatureType type);
/// A Series of Arrow truth values as pandas' nullable truth values (the same values and
/// missing cells), whose median and deviation pandas takes; any other value as it is.
nb::object reducible_truths(nb::handle feature);

/// The metric mapping from native statistics of a column.
nb::dict metrics_from_statistics(const ColumnStatistics& stats, NumberKind kind, const std::vector<std::string>& names);

/// One metric of a column or grouped column as pandas reduces it ("count" its size, "missing"
/// its size less its count, "unique" its `nunique`, any other the method of that name).
nb::object pandas_metric(nb::handle column, const std::string& name);

/// The metric mapping of a column or grouped column.
nb::dict generate_feature_metrics(FeatureType type, nb::handle feature, nb::handle only_metrics);

/// Group codes of a grouped table: each row's group (negative: none) and the sorted keys.
struct GroupCodes {
  std::vector<std::int64_t> codes;
  nb::object keys;  // pandas Index, one entry per group
  std::int64_t groups = 0;
};

GroupCodes group_codes(nb::handle grouped);

/// A Python value of the metric from statistics.
nb::object metric_value(const ColumnStatistics& stats, NumberKind kind, const std::string& name);

}  // namespace pellar::core::pipelines::fingerprint::py
