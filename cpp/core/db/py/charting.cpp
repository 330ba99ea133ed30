/*
 * Computes a dataset's data profile and summary histograms and stores each under the dataset's
 * checksum. Both generators follow one path: look the hash up, compute before taking the table
 * lock, take `TableLocks`, look the hash up again, then add and commit. Histograms go through
 * `chart_columns`, which reads plain numeric columns as float64 spans, counts them with the GIL
 * released, and asks the dataset's own `histogram` for the rest. The two `record_` functions apply
 * the generators to a snapshot's base dataset and, when there is one, its comparison dataset.
 */
#include "core/db/py/charting.hpp"

#include <nanobind/ndarray.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "common/py/event_bus.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/summary_histograms.hpp"

using namespace nanobind::literals;

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

const common::py::Logger kLog("pellar_navlet.core.db.handlers");
const common::py::Logger kChartLog("pellar_navlet.core.charting");

}  // namespace

// Builds one record per feature profile without storing it. All records carry the same hash, which
// is what `first_with_hash` later finds them by.
nb::list create_data_profile_records(nb::handle adata_profile) {
  nb::list rows;
  nb::object hash = attr(adata_profile, "hash");
  nb::handle profile_class = cls("datafeatureprofile");
  for (nb::handle feature : attr(adata_profile, "feature_profiles")) {
    nb::object type = attr(feature, "type");
    nb::dict values;
    values["hash"] = hash;
    values["feature"] = attr(feature, "feature");
    // An enum member is stored by its `value`; a type without that attribute must convert to an
    // integer.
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

// The summary histograms of a dataset's columns. Plain numeric columns of a plain pandas
// dataset (histogram bins given as a number) are read as float64 and counted natively; every
// other column is asked of the dataset's `histogram`.
struct NumericColumn {
  // Keeps alive the memory `span` points into, so it must outlive every use of the span, also
  // while the GIL is released.
  nb::object values;  // float64, contiguous
  std::span<const double> span;
  bool floating = false;  // read from floats (whose zero may be -0.0)
};

// The bin count if the native path may stand in for the dataset's `histogram`: `bins` must be a
// Python integer, and the dataset's class must override neither `histogram` nor `to_dataframe`,
// since an override could give other numbers.
std::optional<std::int64_t> native_bins(nb::handle dataset, nb::handle bins) {
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  nb::handle type = dataset.type();
  if (!nb::isinstance<nb::int_>(bins) || !nb::getattr(type, "histogram").is(nb::getattr(mixin, "histogram")) ||
      !nb::getattr(type, "to_dataframe").is(nb::getattr(mixin, "to_dataframe"))) {
    return std::nullopt;
  }
  // Overflow is reported through the flag, with no Python error left pending, so an integer beyond
  // 64 bits simply falls back to the dataset's `histogram`.
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(bins.ptr(), &overflow);
  if (overflow != 0) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

// The column's values as float64, or nothing when it is not a plain numeric column.
std::optional<NumericColumn> numeric_series(nb::handle column) {
  nb::module_ numpy = common::py::cached_module("numpy");
  nb::object dtype = column.attr("dtype");
  // Pandas extension types, such as the nullable integers and categories, are not NumPy dtypes and
  // end here.
  if (!nb::isinstance(dtype, numpy.attr("dtype"))) return std::nullopt;
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  // Booleans (kind "b") and date-times (kind "M") are not taken as numbers.
  if (kind != "f" && kind != "i" && kind != "u") return std::nullopt;
  NumericColumn out;
  out.floating = kind == "f";
  // A contiguous float64 array is used without a copy; anything else is converted, and integers
  // beyond 2^53 may be rounded.
  out.values = numpy.attr("ascontiguousarray")(column.attr("to_numpy")(), "dtype"_a = "float64");
  auto array = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(out.values);
  out.span = std::span<const double>(array.data(), array.shape(0));
  return out;
}

// The label is looked for first, so that a name absent from the frame gives nothing instead of a
// KeyError.
std::optional<NumericColumn> numeric_column(nb::handle data, nb::handle name) {
  if (!common::py::sequence_contains(data.attr("columns"), name)) return std::nullopt;
  return numeric_series(data[name]);
}

// The key of a column in the stored summary, which is written as JSON: NumPy integers
// become Python integers and any other label that JSON cannot key by becomes its text.
nb::object summary_key(nb::handle name) {
  // A NumPy integer is no Python int and passes on to the next test: int64(3) becomes 3, while a
  // tuple label ("a", 1) ends as the text "('a', 1)".
  if (PyUnicode_Check(name.ptr()) || PyLong_Check(name.ptr()) || PyFloat_Check(name.ptr()) || name.is_none()) {
    return nb::borrow(name);
  }
  if (nb::isinstance(name, common::py::cached_module("numpy").attr("integer"))) {
    return nb::steal(PyNumber_Long(name.ptr()));
  }
  return nb::str(name);
}

// The numeric columns among `names`, read in place where the dataset's splits hold each row
// of one source frame once (the summary and the counts do not depend on the order); the
// flags tell which were read in the source's order.
std::vector<std::optional<NumericColumn>> read_numeric(nb::handle dataset, const nb::list& names,
                                                       std::vector<bool>& in_source_order) {
  std::vector<std::optional<NumericColumn>> numeric(nb::len(names));
  in_source_order.assign(numeric.size(), false);
  const datasets::py::BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  // Without full cover of the source, the columns come from `all_data` and their flags stay false,
  // so `chart_columns` never reads them a second time. With no data at all, every slot stays
  // empty.
  if (!state.covers_source()) {
    nb::object data = state.all_data();
    if (data.is_valid() && !data.is_none()) {
      for (std::size_t i = 0; i < numeric.size(); ++i) numeric[i] = numeric_column(data, names[i]);
    }
    return numeric;
  }
  // The feature columns are read in place; the target and prediction alone.
  nb::handle source = state.source(datasets::py::BasePandasDatasetMixin::kFeaturesPart);
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    numeric[i] = numeric_column(source, names[i]);
    // Set before the target and prediction are tried, so that a column found there stays
    // unflagged.
    in_source_order[i] = numeric[i].has_value();
    for (nb::object part : {state.all_target(), state.all_prediction()}) {
      // A feature column of the same name wins, and the target wins over the prediction.
      if (!numeric[i] && !part.attr("name").is_none() && part.attr("name").equal(names[i])) {
        numeric[i] = numeric_series(part);
      }
    }
  }
  return numeric;
}

// Two indexes run through this function: `i` counts the names, `k` the columns read natively, and
// `read[k]` is the `i` of column `k`. With names a, b, c and b a text column, `read` is {0, 2}, so
// c has i = 2 and k = 1. `spans`, `summaries` and `charts` all go by `k`.
nb::dict chart_columns(nb::handle dataset, const nb::list& names, nb::handle bins) {
  const std::optional<std::int64_t> bin_count = native_bins(dataset, bins);
  std::vector<bool> in_source_order;
  std::vector<std::optional<NumericColumn>> numeric;
  if (bin_count) numeric = read_numeric(dataset, names, in_source_order);
  // Without a bin count nothing was read; the resize gives each name an empty slot, which sends it
  // to the dataset's `histogram`.
  numeric.resize(nb::len(names));
  std::vector<std::size_t> read;  // the positions of the numeric columns
  std::vector<std::span<const double>> spans;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    if (!numeric[i]) continue;
    read.push_back(i);
    spans.push_back(numeric[i]->span);
  }
  std::vector<datasets::ColumnSummary> summaries;
  {
    // The GIL can be released because the work sees plain doubles only, while `numeric` holds the
    // arrays they lie in.
    nb::gil_scoped_release release;
    summaries = summarise_chart_columns(spans);
  }
  // A zero extreme of floats may be 0.0 or -0.0 depending on which comes first: such a
  // column is read again in the stacked order (and asked of the dataset's `histogram` when
  // it is no plain numeric column there).
  std::vector<std::size_t> again;
  for (std::size_t k = 0; k < read.size(); ++k) {
    const std::size_t i = read[k];
    if (!in_source_order[i] || !numeric[i]->floating || !has_zero_extreme(summaries[k])) continue;
    std::optional<NumericColumn> stacked =
        numeric_series(datasets::py::dataset_state(dataset).stacked_column(names[i]));
    // An empty span keeps place `k` when the stacked column is not numeric, so later columns stay
    // aligned. The span is copied before the move, which hands over the array without moving its
    // data.
    spans[k] = stacked ? stacked->span : std::span<const double>();
    numeric[i] = std::move(stacked);
    again.push_back(k);
  }
  std::vector<ChartHistogram> charts;
  {
    nb::gil_scoped_release release;
    std::vector<std::span<const double>> reread;
    for (std::size_t k : again) reread.push_back(spans[k]);
    const std::vector<datasets::ColumnSummary> resummarised = summarise_chart_columns(reread);
    // The new summaries must be in place before the histograms are counted, as `chart_histograms`
    // takes spans and summaries pairwise.
    for (std::size_t j = 0; j < again.size(); ++j) summaries[again[j]] = resummarised[j];
    if (bin_count) charts = chart_histograms(spans, summaries, *bin_count);
  }
  // Bins whose edges repeat are refused with pandas' own message.
  for (std::size_t k = 0; k < charts.size(); ++k) {
    if (charts[k].repeated_edges) datasets::py::histogram_bins(summaries[k], bins);
  }
  nb::dict members;
  for (std::size_t i = 0, k = 0; i < numeric.size(); ++i) {
    nb::handle name = names[i];
    // `read` is ascending, so one running `k` is enough. A column whose second reading gave
    // nothing still uses up its `k`, though it gets no chart.
    const bool was_read = k < read.size() && read[k] == i;
    const ChartHistogram* chart = was_read && numeric[i] ? &charts[k] : nullptr;
    if (was_read) ++k;
    nb::list pair;
    if (chart != nullptr && chart->counted) {
      nb::list labels;
      for (const std::string& label : chart->labels) labels.append(nb::str(label.c_str(), label.size()));
      nb::list numbers;
      for (std::int64_t c : chart->counts) numbers.append(nb::int_(c));
      pair.append(labels);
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
  return first_where(session, table, {{"hash", nb::borrow(hash)}});
}
}  // namespace

// Stores the profile of a dataset once per checksum and raises one event per new record.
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
    // A profile without features stores nothing, so the next call computes it again.
    if (nb::len(rows) == 0) return;
    // Checked again under the table's lock: another writer may have stored it meanwhile.
    TableLocks locks(session, {"datafeatureprofile"});
    if (!first_with_hash(session, "datafeatureprofile", hash).is_none()) {
      // Nothing was added, but the commit ends the write transaction that `TableLocks` began.
      session_commit(session);
      return;
    }
    session_add_all(session, rows);
    session_commit(session);
    // Set only after the commit, so that no event announces records that were not written.
    stored = true;
  });
  if (!stored) return;
  // Raised after the lambda has ended, outside the scope of the session work and of `locks`.
  for (nb::handle row : rows) common::py::raise_event("DATA_PROFILE_CREATED", row);
}

// Returns the summary stored for the dataset's checksum, or computes and stores it. The look-up
// goes by checksum alone: `bins` matters only when no row exists yet.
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
      // A name listed twice, such as a target that is also a feature, is charted once, at its
      // first place.
      if (listed.contains(name)) continue;
      listed.add(name);
      charted.append(name);
    }
    // Counted before the lock is taken, so that a long count does not hold up other writers of the
    // table.
    nb::dict members = chart_columns(dataset, charted, bins);
    TableLocks locks(session, {"chartsubmission"});
    // If another writer stored a row during the count, that row is returned and `members` is
    // dropped.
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
  // Also raised for a row that was found stored, unlike the profile event, which follows new
  // records only.
  common::py::raise_event("SUMMARY_CREATED", row);
  return summary;
}

std::string str_index(nb::handle index, bool use_int_bins) {
  return nb::cast<std::string>(datasets::py::str_index(index, nb::bool_(use_int_bins)));
}

void record_dataprofile(nb::handle snapshot) {
  if (!common::py::truth(attr(snapshot, "generate_data_profiles"))) return;
  nb::object dataset = attr(snapshot, "dataset");
  // Without a base dataset the comparison dataset is not profiled either.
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

// Does not depend on the snapshot's `generate_data_profiles`, which governs the profiles alone.
void record_distributions(nb::handle snapshot) {
  nb::object dataset = attr(snapshot, "dataset");
  if (dataset.is_none()) {
    kLog.warning("Dataset has no snapshot");
    return;
  }
  // A plain integer count is what allows the native path in `native_bins`.
  generate_summary_histograms(dataset, nb::int_(15));
  nb::object comparison = attr(snapshot, "comparison_dataset");
  if (!comparison.is_none()) generate_summary_histograms(comparison, nb::int_(15));
}

}  // namespace pellar::core::db::py
