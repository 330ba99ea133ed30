#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/histogram_bins.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/data_profile.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/datasets/histogram_plans.hpp"
#include "spark/datasets/profile_plans.hpp"
#include "spark/datasets/statistic_plans.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;
using common::py::text_of;
using core::datasets::DataBackend;
using core::datasets::DatasetSegment;
using core::datasets::FeatureType;

namespace {

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

double nan() { return std::numeric_limits<double>::quiet_NaN(); }

bool is_empty_text(nb::handle value) { return value.is_none() || nb::len(nb::str(value)) == 0; }

// The selection a statistic starts from, through the dataset's memoised segment access.
nb::object selection(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  return self.attr("get_segment_data")(name, segment, mask);
}

// The one value of the one-row aggregate `plan` over `frame` (and the further `inputs`), as
// one job: adaptive execution would run the partial aggregate's shuffle as a job of its own.
nb::object aggregate(const plans::Expr& plan, nb::handle frame, nb::handle input = nb::handle()) {
  nb::handle inputs[] = {frame, input};
  nb::object query = plans::py::realize(plan, inputs);
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  nb::object row = query.attr("first")();
  return row.is_none() ? nb::none() : nb::object(row[nb::int_(0)]);
}

// The statistic of column `name` over `frame`.
nb::object statistic(Statistic kind, nb::handle frame, nb::handle name) {
  return aggregate(statistic_plan(kind, core::datasets::py::object_text(name), column_type(frame, name)), frame);
}

nb::object feature_type(FeatureType kind) { return nb::cast(kind); }

}  // namespace

namespace {

nb::object optional_float(const std::optional<double>& value) {
  return value ? nb::object(nb::float_(*value)) : nb::none();
}

// The profile record of one column from its numbers.
nb::object profile_record(nb::handle feature, FeatureType kind, const ProfileNumbers& numbers) {
  return common::py::held_object(core::datasets::py::kFeatureDataProfileKey)(
      "feature"_a = feature, "type"_a = feature_type(kind), "distinct_values"_a = nb::int_(numbers.distinct),
      "minimum"_a = optional_float(numbers.minimum), "maximum"_a = optional_float(numbers.maximum),
      "missing_values"_a = numbers.missing, "missing_values_percentage"_a = numbers.missing_share);
}

std::vector<NamedColumn> numeric_columns(nb::handle frame) {
  std::vector<NamedColumn> numeric;
  for (nb::handle field : nb::object(frame.attr("schema").attr("fields"))) {
    NamedColumn column{core::datasets::py::object_text(field.attr("name")),
                       nb::cast<std::string>(field.attr("dataType").attr("typeName")())};
    if (is_numeric_type(column.type)) numeric.push_back(std::move(column));
  }
  return numeric;
}

// Keeps the (least, greatest, any fraction) cells of each of `numeric`, three a column in
// `row`, for the dataset's histograms.
void keep_chart_bounds(BaseSparkDatasetMixin& d, const std::vector<NamedColumn>& numeric, nb::handle row) {
  auto cell = [&](std::size_t at) -> nb::object { return row[nb::int_(static_cast<std::int64_t>(at))]; };
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    d.chart_bounds[nb::str(numeric[i].name.c_str(), numeric[i].name.size())] =
        nb::make_tuple(cell(3 * i), cell(3 * i + 1), cell(3 * i + 2));
  }
}

// The profiles of `columns` over `frame`, from one aggregate. (The histograms' bounds are a
// job of their own: in this aggregate the distinct counts would expand every row first.)
std::vector<ProfileNumbers> profiled(nb::handle frame, const std::vector<std::pair<nb::object, FeatureType>>& columns,
                                     std::optional<std::int64_t> rows) {
  std::vector<ProfiledColumn> plain;
  for (const auto& [name, kind] : columns) {
    plain.push_back({core::datasets::py::object_text(name), column_type(frame, name), kind});
  }
  nb::handle frames[] = {frame};
  nb::object query = plans::py::realize(profile_plan(plain), frames);
  // The distinct counts are a second aggregate: adaptive execution would run each stage as a
  // job of its own.
  const calculation_handlers::py::AggregateJobSettings one_job(frame.attr("sparkSession"));
  const plans::Row row = plans::py::row_cells(query.attr("first")());
  return profiles_from(row, plain, rows ? *rows : plans::cell_at(row, 0).as_int());
}

// The (least, greatest, any fraction) cells of the numeric column `name` of the union; the
// first call measures every numeric column in one aggregate, and the dataset keeps them.
nb::object chart_bounds_of(BaseSparkDatasetMixin& d, const std::string& name) {
  nb::str key(name.c_str(), name.size());
  if (!d.chart_bounds.contains(key)) {
    const std::vector<NamedColumn> numeric = numeric_columns(d.all_data);
    nb::handle frames[] = {d.all_data};
    keep_chart_bounds(d, numeric, plans::py::realize(extremes_and_fractions_plan(numeric), frames).attr("first")());
  }
  return d.chart_bounds[key];
}

}  // namespace

nb::object get_feature_profile(nb::handle self, nb::handle feature, nb::handle feature_vals, nb::handle atype) {
  // The profile record's own check, before any Spark job reads the column.
  if (nb::isinstance<nb::str>(feature) && nb::len(feature.attr("strip")()) == 0) {
    throw common::InvalidArgument("The feature data profile must have a non-empty feature name");
  }
  const std::int64_t rows = nb::cast<std::int64_t>(self.attr("number_of_samples"));
  const FeatureType kind = nb::cast<FeatureType>(atype);
  const std::vector<std::pair<nb::object, FeatureType>> columns = {{nb::borrow(feature), kind}};
  return profile_record(feature, kind, profiled(feature_vals, columns, rows).front());
}

nb::object generate_data_profile(nb::handle self, nb::handle group_by) {
  if (!group_by.is_none()) throw common::NotSupported("Group By not implemented for Spark");
  const BaseSparkDatasetMixin& d = spark_state(self);
  std::vector<std::pair<nb::object, FeatureType>> columns;
  for (nb::handle name : all_feature_names(self)) {
    columns.emplace_back(nb::borrow(name), core::datasets::py::feature_kind(self, name));
  }
  columns.emplace_back(d.target_name, d.target_categorical ? FeatureType::Categorical : FeatureType::Continuous);
  if (d.has_predictions()) {
    columns.emplace_back(d.prediction_name,
                         d.prediction_categorical ? FeatureType::Categorical : FeatureType::Continuous);
  }
  // Every column's profile comes from one aggregate over the union.
  const std::vector<ProfileNumbers> numbers = profiled(d.all_data, columns, std::nullopt);
  nb::object profile =
      common::py::held_object(core::datasets::py::kDataProfileKey)("name"_a = d.name, "hash"_a = d.overall_checksum);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    profile.attr("add_feature_profile")(profile_record(columns[i].first, columns[i].second, numbers[i]));
  }
  return profile;
}

nb::tuple histogram(nb::handle self, nb::handle feature_name, std::int64_t bins) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  if (!common::py::sequence_contains(common::py::as_list(d.all_data.attr("columns")), feature_name)) {
    throw common::InvalidArgument("No feature, protected feature or target " +
                                  nb::cast<std::string>(nb::str(feature_name)) + " in dataset.");
  }
  const std::string type = column_type(d.all_data, feature_name);
  const std::string name = core::datasets::py::object_text(feature_name);
  nb::handle frames[] = {d.all_data};
  auto run = [&](const plans::Expr& plan) { return plans::py::realize(plan, frames); };
  nb::list labels, counts;
  // Adaptive execution would run each shuffle below as a job of its own.
  const calculation_handlers::py::AggregateJobSettings one_job(d.all_data.attr("sparkSession"));
  if (!is_numeric_type(type)) {
    for (nb::handle row : run(counts_by_frequency_plan(name, type)).attr("collect")()) {
      // The value is read out first: a label is its text (a date's as pandas writes it), not
      // the cell itself, which a date would keep as a datetime the JSON summary cannot hold.
      nb::object value = row[nb::int_(0)];
      labels.append(nb::str(value));
      counts.append(row[nb::int_(1)]);
    }
    return nb::make_tuple(labels, counts);
  }
  // One aggregate gives the extremes and whether any value is not whole (of every numeric
  // column at once); only a column of whole values is counted per value, at most 101 of its
  // smallest values coming back: a column with no more than 100 is encoded, each bucket
  // labelled by its value.
  nb::object row = chart_bounds_of(spark_state(self), name);
  if (whole_values(plans::py::row_cells(row))) {
    nb::list counted = common::py::as_list(run(encoded_counts_plan(name, type)).attr("collect")());
    // An infinity is no value of its own: it is counted in the outer bucket on its side.
    nb::list finite;
    nb::object below = nb::int_(0), above = nb::int_(0);
    for (nb::handle counted_row : counted) {
      nb::handle value = counted_row[nb::int_(0)];
      const bool infinite = nb::isinstance<nb::float_>(value) && std::isinf(nb::cast<double>(value));
      if (!infinite) {
        finite.append(counted_row);
      } else if (nb::cast<double>(value) < 0.0) {
        below = counted_row[nb::int_(1)];
      } else {
        above = counted_row[nb::int_(1)];
      }
    }
    if (few_distinct(nb::len(finite))) {
      for (nb::handle counted_row : finite) {
        labels.append(nb::str(builtin("int")(counted_row[nb::int_(0)])));
        counts.append(counted_row[nb::int_(1)]);
      }
      const std::size_t last = nb::len(counts) - 1;
      counts[0] = nb::int_(nb::cast<std::int64_t>(counts[0]) + nb::cast<std::int64_t>(below));
      counts[last] = nb::int_(nb::cast<std::int64_t>(counts[last]) + nb::cast<std::int64_t>(above));
      return nb::make_tuple(labels, counts);
    }
  }
  if (row[nb::int_(0)].is_none()) {
    // No finite value forms edges: each present value (an infinity) is counted on its own,
    // labelled by its text, in the order the rows first hold it, as the pandas histogram counts.
    std::vector<std::pair<std::int64_t, nb::object>> found;
    for (nb::handle counted_row : run(counts_by_appearance_plan(name, type)).attr("collect")()) {
      found.emplace_back(nb::cast<std::int64_t>(counted_row[nb::int_(2)]), nb::borrow(counted_row));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, counted_row] : found) {
      labels.append(nb::str(builtin("float")(counted_row[nb::int_(0)])));
      counts.append(counted_row[nb::int_(1)]);
    }
    return nb::make_tuple(labels, counts);
  }
  // The pandas histogram's bins over the finite extremes, with its labels: (e_i, e_i+1], the first
  // closed below and its edge lowered by a thousandth of the range, each labelled by its left break.
  const std::optional<core::datasets::CutBins> cut = core::datasets::cut_extremes(
      nb::cast<double>(builtin("float")(row[nb::int_(0)])), nb::cast<double>(builtin("float")(row[nb::int_(1)])), bins);
  if (!cut) throw common::InvalidArgument("Bin edges must be unique.");
  std::vector<std::int64_t> counted(static_cast<std::size_t>(bins), 0);
  for (nb::handle bucket_row : run(right_closed_counts_plan(name, type, cut->edges)).attr("collect")()) {
    nb::handle mirrored = bucket_row[nb::int_(0)];
    if (mirrored.is_none()) continue;
    const std::int64_t at = bins - 1 - nb::cast<std::int64_t>(mirrored);
    if (at >= 0 && at < bins) counted[static_cast<std::size_t>(at)] = nb::cast<std::int64_t>(bucket_row[nb::int_(1)]);
  }
  for (std::size_t i = 0; i + 1 < cut->breaks.size(); ++i) {
    const std::string label = core::datasets::bin_label(cut->breaks[i], cut->breaks[i + 1], false);
    labels.append(nb::str(label.c_str(), label.size()));
    counts.append(counted[i]);
  }
  return nb::make_tuple(labels, counts);
}

nb::object get_segment_data(nb::handle self, nb::handle name, DatasetSegment segment, nb::handle mask) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  if (segment == DatasetSegment::ALL && !name.equal(d.target_name)) return feature(self, name, mask);
  return feature_of_split(d, segment, name, mask);
}

std::int64_t filter_count(nb::handle self, nb::handle condition, DatasetSegment segment) {
  return row_count(filtered(spark_state(self).split_frame(segment), condition));
}

namespace {

// Whether a statistic asks for a feature over all of the dataset's rows, unmasked: the
// selection a drift scan's aggregates were computed ahead for.
bool whole_feature(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  if (kept_aggregates() == nullptr) return false;
  if (!mask.is_none() && !text_of(mask).empty()) return false;
  DatasetSegment kind{};
  if (!nb::try_cast<DatasetSegment>(segment, kind) || kind != DatasetSegment::ALL) return false;
  return nb::isinstance<nb::str>(name) && !name.equal(spark_state(self).target_name);
}

}  // namespace

nb::tuple feature_extremes(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  nb::object selected = selection(self, name, segment, mask);
  nb::handle frames[] = {selected};
  nb::object query =
      plans::py::realize(extremes_plan(core::datasets::py::object_text(name), column_type(selected, name)), frames);
  const calculation_handlers::py::AggregateJobSettings one_job(selected.attr("sparkSession"));
  nb::object row = query.attr("first")();
  if (row.is_none()) return nb::make_tuple(nb::none(), nb::none(), nb::none());
  return nb::make_tuple(row[nb::int_(0)], row[nb::int_(1)],
                        nb::len(row) > 2 ? nb::object(row[nb::int_(2)]) : nb::none());
}

namespace {

// The extremes of a selection, through their memo: a caller asking for the smallest value
// and then the largest (a histogram's bounds, a finding's range), or for a whole or floating
// column's largest value and then its mean (a split search's cut), waits for one job.
nb::object remembered_extremes(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  return common::py::held_object(kExtremesMemo)(self, name, segment, mask);
}

}  // namespace

nb::object feature_min(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  if (whole_feature(self, name, segment, mask)) {
    if (auto kept = kept_aggregates()->extremes(self, text_of(name))) return kept->first;
  }
  return remembered_extremes(self, name, segment, mask)[0];
}

nb::object feature_max(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  if (whole_feature(self, name, segment, mask)) {
    if (auto kept = kept_aggregates()->extremes(self, text_of(name))) return kept->second;
  }
  return remembered_extremes(self, name, segment, mask)[1];
}

nb::object feature_combined_std(nb::handle self, nb::handle other, nb::handle name, nb::handle segment,
                                nb::handle mask) {
  if (!other.attr("data_backend").equal(nb::cast(DataBackend::SPARK))) {
    throw common::InvalidArgument("Incompatible dataset backends");
  }
  if (whole_feature(self, name, segment, mask)) {
    if (auto kept = kept_aggregates()->combined_std(self, other, text_of(name))) return *kept;
  }
  nb::object both = selection(self, name, segment, mask).attr("union")(selection(other, name, segment, mask));
  return statistic(Statistic::kDeviation, both, name);
}

nb::tuple get_feature_categories(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  nb::object selected = selection(self, name, segment, mask);
  // A missing value (null, or NaN in a floating column) is one category, listed last.
  nb::handle frames[] = {selected};
  nb::object values =
      plans::py::realize(categories_plan(core::datasets::py::object_text(name), column_type(selected, name)), frames);
  nb::list categories;
  // The distinct values are a shuffle: one job without adaptive execution (their order is
  // the sort's below).
  const calculation_handlers::py::AggregateJobSettings one_job(selected.attr("sparkSession"));
  for (nb::handle row : values.attr("collect")()) categories.append(row[nb::int_(0)]);
  return nb::tuple(core::datasets::py::sorted_missing_last(categories));
}

bool all_identical(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  nb::object selected = selection(self, name, segment, mask);
  nb::handle frames[] = {selected};
  nb::object query = plans::py::realize(two_distinct_rows_plan(), frames);
  const calculation_handlers::py::AggregateJobSettings one_job(selected.attr("sparkSession"));
  return nb::len(query.attr("collect")()) == 1;
}

nb::object median(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  nb::object value = statistic(Statistic::kMedian, selection(self, name, segment, mask), name);
  if (value.is_none() || nb::len(value) == 0 || value[nb::int_(0)].is_none()) return nb::float_(nan());
  return value[nb::int_(0)];
}

nb::object mean(nb::handle self, nb::handle name, nb::handle segment, nb::handle mask) {
  nb::object selected = selection(self, name, segment, mask);
  const std::string type = column_type(selected, name);
  // A number column's mean comes with its extremes; any other column's is asked alone, and so is
  // a decimal's whose sum overflowed beside its extremes: Spark's mean then fails under ANSI mode
  // (or gives null), as it would alone.
  nb::object value;
  if (mean_with_extremes(type)) {
    nb::object extremes = remembered_extremes(self, name, segment, mask);
    value = extremes[2];
    if (value.is_none() && !nb::object(extremes[0]).is_none() && mean_may_overflow(type)) {
      value = statistic(Statistic::kMean, selected, name);
    }
  } else {
    value = statistic(Statistic::kMean, selected, name);
  }
  return value.is_none() ? nb::object(nb::float_(nan())) : value;
}

nb::list quantiles(nb::handle self, nb::handle name, nb::handle quantile_vals, nb::handle segment, nb::handle mask) {
  nb::list wanted = common::py::as_list(quantile_vals);
  nb::object selected = selection(self, name, segment, mask);
  nb::object value =
      aggregate(quantiles_plan(core::datasets::py::object_text(name), column_type(selected, name)), selected, wanted);
  if (value.is_none()) {
    nb::list out;
    for (std::size_t i = 0; i < nb::len(wanted); ++i) out.append(nan());
    return out;
  }
  return common::py::as_list(value);
}

nb::tuple get_metric_calculation_params(nb::handle self, nb::handle condition) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::list columns = common::py::as_list(d.non_id_date_features);
  columns.append(d.target_name);
  if (d.has_predictions()) columns.append(d.prediction_name);
  nb::object rows = select_names(
      is_empty_text(condition) ? nb::object(d.validation_data) : filtered(d.validation_data, condition), columns);
  return nb::make_tuple(rows, d.has_predictions() ? d.prediction_name : nb::none(), d.target_name, nb::none());
}

}  // namespace pellar::spark::datasets::py
