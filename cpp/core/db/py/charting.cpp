#include "core/db/py/charting.hpp"

#include <nanobind/ndarray.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/db/py/events.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/datasets/histogram_bins.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

using namespace nanobind::literals;

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

const common::py::Logger kLog("pellar_navlet.core.db.handlers");
const common::py::Logger kChartLog("pellar_navlet.core.charting");

}  // namespace

nb::list create_data_profile_records(nb::handle adata_profile) {
  nb::list rows;
  nb::object hash = attr(adata_profile, "hash");
  nb::handle profile_class = cls("datafeatureprofile");
  for (nb::handle feature : attr(adata_profile, "feature_profiles")) {
    nb::object type = attr(feature, "type");
    nb::dict values;
    values["hash"] = hash;
    values["feature"] = attr(feature, "feature");
    values["type"] = nb::hasattr(type, "value") ? attr(type, "value") : nb::int_(type);
    values["distinct_values"] = attr(feature, "distinct_values");
    values["maximum_value"] = attr(feature, "maximum");
    values["minimum_value"] = attr(feature, "minimum");
    values["num_missing_values"] = attr(feature, "missing_values");
    values["percentage_missing_values"] = attr(feature, "missing_values_percentage");
    rows.append(profile_class(**values));
  }
  return rows;
}

namespace {
constexpr std::size_t kMaximumEncodedValues = 100;
using datasets::bin_counts;
using datasets::ColumnSummary;
using datasets::summarise_column;

// The summary histograms of a dataset's columns. Plain numeric columns of a plain pandas
// dataset are counted natively, column-parallel with the interpreter lock released, on the
// bins and labels that the dataset's own `histogram` gives (pandas' cut of the column's
// extremes); every other column is asked of the dataset's `histogram`.
struct NumericColumn {
  nb::object values;  // float64, contiguous
  std::span<const double> span;
  ColumnSummary summary;
  bool encoded = false;
  std::vector<double> edges;
  nb::list labels;
  bool floating = false;  // read from floats (whose zero may be -0.0)
  std::vector<std::int64_t> counts;
};

bool charts_natively(nb::handle dataset, nb::handle bins) {
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  nb::handle type = dataset.type();
  return nb::isinstance<nb::int_>(bins) && nb::getattr(type, "histogram").is(nb::getattr(mixin, "histogram")) &&
         nb::getattr(type, "to_dataframe").is(nb::getattr(mixin, "to_dataframe"));
}

// The column's values as float64, or nothing when it is not a plain numeric column.
std::optional<NumericColumn> numeric_series(nb::handle column) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object dtype = column.attr("dtype");
  if (!nb::isinstance(dtype, numpy.attr("dtype"))) return std::nullopt;
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind != "f" && kind != "i" && kind != "u") return std::nullopt;
  NumericColumn out;
  out.floating = kind == "f";
  out.values = numpy.attr("ascontiguousarray")(column.attr("to_numpy")(), "dtype"_a = "float64");
  auto array = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(out.values);
  out.span = std::span<const double>(array.data(), array.shape(0));
  return out;
}

std::optional<NumericColumn> numeric_column(nb::handle data, nb::handle name) {
  if (!common::py::sequence_contains(data.attr("columns"), name)) return std::nullopt;
  return numeric_series(data[name]);
}

// The column `name` of a dataset cut from one frame whose splits hold each of its rows once,
// read in the source frame's order (the summary and the counts do not depend on the order),
// or nothing when it is not one of the source's features.
std::optional<NumericColumn> source_column(const datasets::py::BasePandasDatasetMixin& state, nb::handle name) {
  nb::handle source = state.source(datasets::py::BasePandasDatasetMixin::kFeaturesPart);
  if (!common::py::sequence_contains(source.attr("columns"), name)) return std::nullopt;
  return numeric_series(source[name]);
}

// The key of a column in the stored summary, which is written as JSON: NumPy integers
// become Python integers and any other label that JSON cannot key by becomes its text.
nb::object summary_key(nb::handle name) {
  if (PyUnicode_Check(name.ptr()) || PyLong_Check(name.ptr()) || PyFloat_Check(name.ptr()) || name.is_none()) {
    return nb::borrow(name);
  }
  if (nb::isinstance(name, common::py::cached_module("numpy").attr("integer"))) {
    return nb::steal(PyNumber_Long(name.ptr()));
  }
  return nb::str(name);
}

nb::dict chart_columns(nb::handle dataset, const nb::list& names, nb::handle bins) {
  std::vector<std::optional<NumericColumn>> numeric(nb::len(names));
  std::vector<bool> in_source_order(numeric.size(), false);
  if (charts_natively(dataset, bins)) {
    const datasets::py::BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
    if (state.covers_source()) {
      // The feature columns are read in place; the target and prediction alone.
      for (std::size_t i = 0; i < numeric.size(); ++i) {
        numeric[i] = source_column(state, names[i]);
        in_source_order[i] = numeric[i].has_value();
        if (numeric[i]) continue;
        for (nb::object part : {state.all_target(), state.all_prediction()}) {
          if (!numeric[i] && !part.attr("name").is_none() && part.attr("name").equal(names[i])) {
            numeric[i] = numeric_series(part);
          }
        }
      }
    } else {
      nb::object data = state.all_data();
      if (data.is_valid() && !data.is_none()) {
        for (std::size_t i = 0; i < numeric.size(); ++i) numeric[i] = numeric_column(data, names[i]);
      }
    }
  }
  std::vector<NumericColumn*> work;
  for (auto& column : numeric) {
    if (column) work.push_back(&*column);
  }
  auto summarise = [](const std::vector<NumericColumn*>& columns) {
    nb::gil_scoped_release release;
    common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        columns[i]->summary = summarise_column(columns[i]->span, kMaximumEncodedValues);
      }
    });
  };
  summarise(work);
  // A zero extreme of floats may be 0.0 or -0.0 depending on which comes first: such a
  // column is read again in the stacked order.
  std::vector<NumericColumn*> again;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    if (!numeric[i] || !in_source_order[i]) continue;
    const ColumnSummary& summary = numeric[i]->summary;
    if (numeric[i]->floating && summary.in_range > 0 && (summary.minimum == 0.0 || summary.maximum == 0.0)) {
      numeric[i] = numeric_series(datasets::py::dataset_state(dataset).stacked_column(names[i]));
      if (numeric[i]) again.push_back(&*numeric[i]);
    }
  }
  if (!again.empty()) {
    summarise(again);
    work.clear();
    for (auto& column : numeric) {
      if (column) work.push_back(&*column);
    }
  }
  std::vector<NumericColumn*> counted;
  for (NumericColumn* column : work) {
    const ColumnSummary& summary = column->summary;
    // Nothing to form edges from (no value, or only infinite or huge ones): the dataset's
    // own histogram decides.
    if (summary.in_range == 0) continue;
    datasets::py::HistogramBins binned = datasets::py::histogram_bins(summary, bins);
    column->encoded = binned.encoded;
    column->edges = std::move(binned.edges);
    column->labels = binned.labels;
    counted.push_back(column);
  }
  {
    nb::gil_scoped_release release;
    common::parallel_blocks(counted.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) counted[i]->counts = bin_counts(counted[i]->span, counted[i]->edges);
    });
  }
  nb::dict members;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    nb::handle name = names[i];
    nb::list pair;
    if (numeric[i] && numeric[i]->summary.in_range > 0) {
      nb::list numbers;
      for (std::int64_t c : numeric[i]->counts) numbers.append(nb::int_(c));
      pair.append(numeric[i]->labels);
      pair.append(numbers);
    } else {
      nb::object histogram = attr(dataset, "histogram")(name, bins);
      pair.append(nb::list(histogram[0]));
      pair.append(nb::list(histogram[1]));
    }
    members[summary_key(name)] = pair;
  }
  return members;
}

nb::object first_with_hash(nb::handle session, const char* table, nb::handle hash) {
  return session_query(session, cls(table)).attr("filter_by")("hash"_a = hash).attr("first")();
}
}  // namespace

void generate_data_profile(nb::handle dataset, nb::handle group_by) {
  nb::object hash = attr(dataset, "overall_checksum");
  nb::list rows;
  bool stored = false;
  guarded([&](nb::handle session) {
    if (!first_with_hash(session, "datafeatureprofile", hash).is_none()) {
      kChartLog.info("Data Profile already created for dataset");
      return;
    }
    nb::object profile = attr(dataset, "generate_data_profile")("group_by"_a = group_by);
    kChartLog.info("Generated data profile for dataset with hash " + std::string(nb::str(hash).c_str()));
    rows = create_data_profile_records(profile);
    if (nb::len(rows) == 0) return;
    // Checked again under the table's lock: another writer may have stored it meanwhile.
    TableLocks locks(session, {"datafeatureprofile"});
    if (!first_with_hash(session, "datafeatureprofile", hash).is_none()) {
      session_commit(session);
      return;
    }
    session_add_all(session, rows);
    session_commit(session);
    stored = true;
  });
  if (!stored) return;
  for (nb::handle row : rows) raise_event("DATA_PROFILE_CREATED", row);
}

nb::object generate_summary_histograms(nb::handle dataset, nb::handle bins) {
  nb::object hash = attr(dataset, "overall_checksum");
  nb::object row;
  nb::object summary;
  guarded([&](nb::handle session) {
    row = first_with_hash(session, "chartsubmission", hash);
    if (!row.is_none()) {
      kChartLog.info("Histogram summary already created for this data.");
      summary = attr(row, "summary");
      return;
    }
    nb::list names;
    for (nb::handle name : attr(dataset, "all_feature_names")) names.append(name);
    names.append(attr(dataset, "target_name"));
    if (common::py::truth(attr(dataset, "has_predictions"))) names.append(attr(dataset, "prediction_name"));
    nb::object date_names = attr(dataset, "date_feature_names");
    nb::object id_names = attr(dataset, "id_feature_names");
    nb::list charted;
    nb::set listed;
    for (nb::handle name : names) {
      if (common::py::sequence_contains(date_names, name) || common::py::sequence_contains(id_names, name)) continue;
      if (listed.contains(name)) continue;
      listed.add(name);
      charted.append(name);
    }
    nb::dict members = chart_columns(dataset, charted, bins);
    TableLocks locks(session, {"chartsubmission"});
    nb::object existing = first_with_hash(session, "chartsubmission", hash);
    if (!existing.is_none()) {
      session_commit(session);
      row = existing;
      summary = attr(row, "summary");
      return;
    }
    nb::dict values;
    values["hash"] = hash;
    values["summary"] = members;
    row = cls("chartsubmission")(**values);
    session_add(session, row);
    session_commit(session);
    kChartLog.info("Created histogram summary of data (" + std::to_string(nb::len(members)) + " fields)");
    summary = members;
  });
  raise_event("SUMMARY_CREATED", row);
  return summary;
}

std::string str_index(nb::handle index, bool use_int_bins) {
  nb::object interval = common::py::cached_module("pandas").attr("Interval");
  nb::object builtins = common::py::cached_module("builtins");
  if (nb::isinstance(index, interval)) {
    if (use_int_bins) {
      nb::object left = attr(index, "left");
      nb::object right = attr(index, "right");
      nb::object mid = left + (right - left) / nb::int_(2);
      return nb::cast<std::string>(nb::str(builtins.attr("round")(mid)));
    }
    return nb::cast<std::string>(nb::str(builtins.attr("round")(attr(index, "left"), 2)));
  }
  return nb::cast<std::string>(nb::str(index));
}

void record_dataprofile(nb::handle snapshot) {
  if (!common::py::truth(attr(snapshot, "generate_data_profiles"))) return;
  nb::object dataset = attr(snapshot, "dataset");
  if (dataset.is_none()) {
    kLog.warning("Snapshot has no base dataset");
    return;
  }
  generate_data_profile(dataset, nb::none());
  nb::object comparison = attr(snapshot, "comparison_dataset");
  if (!comparison.is_none()) {
    kLog.info("Generating profile for comparison dataset");
    generate_data_profile(comparison, nb::none());
  }
}

void record_distributions(nb::handle snapshot) {
  nb::object dataset = attr(snapshot, "dataset");
  if (dataset.is_none()) {
    kLog.warning("Dataset has no snapshot");
    return;
  }
  generate_summary_histograms(dataset, nb::int_(15));
  nb::object comparison = attr(snapshot, "comparison_dataset");
  if (!comparison.is_none()) generate_summary_histograms(comparison, nb::int_(15));
}

}  // namespace pellar::core::db::py
