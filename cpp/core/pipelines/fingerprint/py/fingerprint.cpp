#include "core/pipelines/fingerprint/py/fingerprint.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/pipelines/fingerprint/coded_statistics.hpp"
#include "core/pipelines/fingerprint/metric_cells.hpp"
#include "core/pipelines/py/coded_texts.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

nb::object pandas() { return common::py::cached_module("pandas"); }

std::string dtype_name(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  return nb::cast<std::string>(nb::str(nb::handle(dtype)));
}

bool is_text_storage(nb::handle series) { return storage_class(dtype_name(series)) == StorageClass::kText; }

bool is_series(nb::handle value) { return nb::isinstance(value, pandas().attr("Series")); }

// Calls `body` with the warnings of the date parser silenced.
template <typename Body>
auto without_warnings(Body body) {
  nb::object guard = common::py::cached_module("warnings").attr("catch_warnings")();
  guard.attr("__enter__")();
  try {
    common::py::cached_module("warnings").attr("simplefilter")("ignore");
    auto result = body();
    guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
    return result;
  } catch (...) {
    guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
}

// A single date-time becomes its integer nanoseconds since the epoch.
nb::object stored_value(nb::object value) {
  if (nb::isinstance(value, pandas().attr("Timestamp"))) return value.attr("value");
  return value;
}

}  // namespace

nb::dict pandas_metrics(nb::handle column, const std::vector<std::string>& names);

std::vector<std::string> wanted_metrics(FeatureType type, nb::handle only_metrics) {
  // Any entry (a text or not) makes a filter; only the texts name metrics.
  std::optional<std::vector<std::string>> only;
  if (!only_metrics.is_none()) {
    for (nb::handle name : only_metrics) {
      if (!only) only.emplace();
      if (nb::isinstance<nb::str>(name)) only->push_back(nb::cast<std::string>(name));
    }
  }
  return fingerprint::wanted_metrics(type, only);
}

std::optional<NativeColumn> number_column(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return std::nullopt;
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  const int itemsize = nb::cast<int>(dtype.attr("itemsize"));
  // Date-times of any unit are read as their nanoseconds, as those of datetime64[ns] are.
  const bool native = (kind == "f" && itemsize == 8) || kind == "i" || kind == "u" || kind == "b" || kind == "M";
  if (!native) return std::nullopt;
  nb::object owner;
  std::optional<datasets::TableColumn> column = datasets::py::numeric_table_column(series, owner);
  if (!column) return std::nullopt;
  return NativeColumn{std::move(*column), std::move(owner)};
}

std::optional<NativeColumn> text_column(nb::handle series) {
  if (!is_text_storage(series)) return std::nullopt;
  std::optional<datasets::TableColumn> column = pipelines::py::coded_texts(series);
  if (!column) return std::nullopt;
  return NativeColumn{std::move(*column), nb::object()};
}

std::optional<NativeColumn> native_column(nb::handle series, FeatureType type, bool grouped) {
  if (type == FeatureType::kCategorical) return text_column(series);
  std::optional<NativeColumn> native = number_column(series);
  if (native && !native_kind_allowed(native->kind(), type, grouped)) native.reset();
  return native;
}

FeatureType identify_featuretype(nb::handle feature) {
  if (!is_text_storage(feature)) return FeatureType::kContinuous;
  nb::object head = feature.attr("head")(50);
  try {
    without_warnings([&] { return pandas().attr("to_datetime")(head); });
  } catch (nb::python_error& error) {
    // Texts that are no dates, and objects that are none (times of day, bytes).
    if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError)) return FeatureType::kCategorical;
    throw;
  }
  return FeatureType::kDate;
}

FeatureType compared_featuretype(nb::handle feature) {
  if (storage_class(dtype_name(feature)) == StorageClass::kCategories) return FeatureType::kCategorical;
  return identify_featuretype(feature);
}

nb::object date_converted(nb::handle feature, FeatureType type) {
  if (type != FeatureType::kDate || !is_series(feature) || !is_text_storage(feature)) return nb::borrow(feature);
  // Texts written with their offsets from UTC (a zone's summer and winter times, as a CSV
  // file holds zoned date-times) are read as their instants in UTC; pandas would answer
  // them as objects, one offset each, which it then cannot read as date-times (or refuses).
  std::optional<nb::object> dates;
  try {
    dates = without_warnings([&] { return pandas().attr("to_datetime")(feature); });
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError)) throw;
  }
  if (dates && datasets::py::is_datetime_type(dates->attr("dtype"))) return *dates;
  return pandas().attr("to_datetime")(feature, "utc"_a = true);
}

nb::object reducible_truths(nb::handle feature) {
  if (!is_series(feature)) return nb::borrow(feature);
  nb::object dtype = feature.attr("dtype");
  if (!nb::isinstance(dtype, pandas().attr("ArrowDtype"))) return nb::borrow(feature);
  if (!common::py::truth(common::py::cached_module("pandas.api.types").attr("is_bool_dtype")(dtype))) {
    return nb::borrow(feature);
  }
  return feature.attr("astype")("boolean");
}

nb::object metric_value(const ColumnStatistics& stats, NumberKind kind, const std::string& name) {
  const MetricCell cell = metric_cell(stats, kind, name);
  switch (cell.kind) {
    case MetricCell::Kind::kInteger:
      return nb::int_(cell.integer);
    case MetricCell::Kind::kUnsigned:
      return nb::int_(cell.unsigned_value);
    case MetricCell::Kind::kBool:
      return nb::bool_(cell.integer != 0);
    case MetricCell::Kind::kMissingTime:
      return pandas().attr("NaT");
    case MetricCell::Kind::kDuration:
      return pandas().attr("Timedelta")(nb::int_(cell.integer));
    case MetricCell::Kind::kFloat:
      break;
  }
  return nb::float_(cell.number);
}

nb::dict metrics_from_statistics(const ColumnStatistics& stats, NumberKind kind,
                                 const std::vector<std::string>& names) {
  nb::dict out;
  for (const std::string& name : names) out[name.c_str()] = metric_value(stats, kind, name);
  return out;
}

GroupCodes group_codes(nb::handle grouped) {
  GroupCodes out;
  // Rows of no group (a missing key) are numbered NaN, so the numbers are read as floats.
  nb::object numbers = grouped.attr("ngroup")().attr("to_numpy")("dtype"_a = "float64");
  const auto codes = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(numbers);
  nb::object sizes = grouped.attr("size")();
  out.keys = sizes.attr("index");
  out.groups = static_cast<std::int64_t>(nb::len(out.keys));
  out.codes.resize(codes.shape(0));
  for (std::size_t i = 0; i < codes.shape(0); ++i) {
    out.codes[i] = std::isnan(codes(i)) ? -1 : static_cast<std::int64_t>(codes(i));
  }
  return out;
}

namespace {

// Per-group metric series of `column` under `codes`, computed natively.
nb::dict grouped_metrics_native(const datasets::TableColumn& column, const GroupCodes& codes, nb::handle name,
                                const std::vector<std::string>& names) {
  std::vector<ColumnStatistics> stats;
  {
    nb::gil_scoped_release release;
    stats = grouped_statistics_of(column, codes.codes, codes.groups);
  }
  nb::object series_type = pandas().attr("Series");
  nb::dict out;
  for (const std::string& metric : names) {
    nb::list values;
    for (const ColumnStatistics& group : stats) values.append(metric_value(group, number_kind(column), metric));
    nb::object dtype = nb::none();
    if (metric_storage(metric) == MetricStorage::kInteger) dtype = nb::str("int64");
    if (metric_storage(metric) == MetricStorage::kFloat) dtype = nb::str("float64");
    out[metric.c_str()] = series_type(values, "index"_a = codes.keys, "name"_a = name, "dtype"_a = dtype);
  }
  return out;
}

}  // namespace

nb::dict generate_feature_metrics(FeatureType type, nb::handle feature, nb::handle only_metrics) {
  const std::vector<std::string> names = wanted_metrics(type, only_metrics);
  nb::object column = date_converted(reducible_truths(feature), type);
  // Stored date-times typed continuous are summarised as the numbers of their nanoseconds
  // since 1970, the numbers every scan compares dates by (pandas cannot sum time stamps).
  auto stored_datetimes = [&](nb::handle series) {
    return type == FeatureType::kContinuous && is_series(series) &&
           datasets::py::is_datetime_type(series.attr("dtype"));
  };
  if (stored_datetimes(column)) column = datasets::py::datetime_numbers(column);
  if (is_series(column)) {
    if (auto native = native_column(column, type, false)) {
      ColumnStatistics stats;
      {
        nb::gil_scoped_release release;
        stats = statistics_of(native->column);
      }
      return metrics_from_statistics(stats, native->kind(), names);
    }
  } else if (nb::hasattr(column, "ngroup") && nb::hasattr(column, "obj")) {
    nb::object grouped_series = column.attr("obj");
    if (is_series(grouped_series)) {
      nb::object values =
          stored_datetimes(grouped_series) ? datasets::py::datetime_numbers(grouped_series) : grouped_series;
      if (auto native = native_column(values, type, true)) {
        const GroupCodes codes = group_codes(column);
        return grouped_metrics_native(native->column, codes, grouped_series.attr("name"), names);
      }
    }
  }
  // pandas' own reductions, as the metric table states them; NumPy's warnings about
  // empty slices say nothing the missing values do not.
  return without_warnings([&] { return pandas_metrics(column, names); });
}

nb::object pandas_metric(nb::handle column, const std::string& name) {
  // A column's size is its length; a grouped column's, the Series of its groups' sizes.
  auto size = [&] { return is_series(column) ? nb::object(nb::int_(nb::len(column))) : column.attr("size")(); };
  if (name == "count") return size();
  if (name == "missing") return size() - column.attr("count")();
  if (name == "unique") return column.attr("nunique")();
  return column.attr(name.c_str())();
}

nb::dict pandas_metrics(nb::handle column, const std::vector<std::string>& names) {
  nb::dict out;
  for (const std::string& name : names) out[name.c_str()] = stored_value(pandas_metric(column, name));
  return out;
}

}  // namespace pellar::core::pipelines::fingerprint::py
