#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/py/class_members.hpp"
#include "core/algorithms/py/split_statistics.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/bias_spark_dataset.hpp"
#include "spark/datasets/py/simple_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/py/accuracy_bias_handlers.hpp"

namespace pellar::spark::calculation_handlers::py {

// The rows of the sides of a dataset tree's candidates over a Spark dataset, all sides of a
// node in one aggregate; and the sides of a drift tree's candidates over two Spark datasets, all sides of a node in two
// passes of one job per dataset: the rows, present values and extremes of the score feature
// under every side's condition, then the bucket counts of every side on its own edges (the
// histogram handler's equal widths between the side's extremes over both datasets).

namespace algorithms = core::algorithms::py;
namespace kernels = core::calculation_handlers;
using core::datasets::DatasetSegment;
using datasets::py::column_of;
using datasets::py::column_type;
using datasets::py::condition_column;
using datasets::py::functions;
using datasets::py::lit;
using datasets::py::spark_state;

namespace {

// The dataset members whose answers the batch replaces; a class replacing one is asked itself.
constexpr const char* kReadMembers[] = {"get_segment_data", "filter_count", "feature", "data_backend"};

bool plain_spark_dataset(nb::handle dataset) {
  if (!nb::isinstance<datasets::py::BaseSparkDatasetMixin>(dataset)) return false;
  nb::handle type = dataset.type();
  for (nb::handle cls : type.attr("__mro__")) {
    if (cls.is(nb::type<datasets::py::SimpleSparkDataset>()) || cls.is(nb::type<datasets::py::BiasSparkDataset>())) {
      return common::py::keeps_members(type, cls, kReadMembers);
    }
  }
  return false;
}

bool claims_drift(nb::handle base, nb::handle comparison) {
  if (!plain_spark_dataset(base) || !plain_spark_dataset(comparison)) return false;
  return default_spark_histogram(spark_state(base).all_data.type()) &&
         default_spark_histogram(spark_state(comparison).all_data.type());
}

struct SideSummary {
  std::int64_t rows = 0;
  std::int64_t present = 0;
  double low = NAN;
  double high = NAN;
};

nb::list shares_of(const std::vector<std::int64_t>& counts, std::int64_t total) {
  nb::list out;
  if (total <= 0) return out;
  for (std::int64_t count : counts) out.append(static_cast<double>(count) / static_cast<double>(total));
  return out;
}

std::vector<algorithms::DriftSideShares> answer_drift_sides(const algorithms::DriftSidesRequest& request) {
  nb::module_ f = functions();
  const DatasetSegment segment = nb::cast<DatasetSegment>(request.segment);
  nb::str name(request.score_feature.c_str(), request.score_feature.size());
  const nb::handle datasets[] = {request.base, request.comparison};
  const std::size_t sides = request.conditions.size();

  // The score feature as the handler reads it: a double, present when neither null nor NaN.
  std::vector<nb::object> frames, values;
  for (nb::handle dataset : datasets) {
    nb::object frame = spark_state(dataset).split_frame(segment);
    if (!datasets::py::is_numeric_type(column_type(frame, name))) return {};
    frames.push_back(frame);
    values.push_back(column_of(name).attr("cast")("double"));
  }

  // Pass one: every side's rows, present values and extremes.
  std::vector<std::vector<nb::object>> conditions(2);
  std::vector<nb::object> actions;
  for (std::size_t k = 0; k < 2; ++k) {
    nb::object column = column_of(name);
    nb::object kept = column.attr("isNotNull")();
    if (datasets::py::is_floating_type(column_type(frames[k], name))) {
      kept = kept.attr("__and__")(f.attr("isnan")(column).attr("__invert__")());
    }
    nb::list aggregates;
    for (const std::string& text : request.conditions) {
      nb::object condition = condition_column(frames[k], text);
      nb::object side_value = f.attr("when")(condition.attr("__and__")(kept), values[k]);
      aggregates.append(f.attr("count")(f.attr("when")(condition, lit(nb::int_(1)))));
      aggregates.append(f.attr("count")(side_value));
      aggregates.append(f.attr("min")(side_value));
      aggregates.append(f.attr("max")(side_value));
      conditions[k].push_back(std::move(condition));
    }
    actions.push_back(frames[k].attr("agg")(*aggregates).attr("first"));
  }
  nb::object session = frames[0].attr("sparkSession");
  const std::vector<nb::object> summaries = run_together(session, actions);
  std::vector<std::vector<SideSummary>> summary(2, std::vector<SideSummary>(sides));
  for (std::size_t k = 0; k < 2; ++k) {
    for (std::size_t s = 0; s < sides; ++s) {
      const auto at = [&](std::size_t i) {
        return nb::object(summaries[k][nb::int_(static_cast<std::int64_t>(4 * s + i))]);
      };
      summary[k][s] = {nb::cast<std::int64_t>(at(0)), nb::cast<std::int64_t>(at(1)), value_or_nan(at(2)),
                       value_or_nan(at(3))};
    }
  }

  // The edges of every side measured (rows on both datasets), as the handler makes them.
  std::vector<algorithms::DriftSideShares> out(sides);
  std::vector<std::vector<double>> edges(sides);
  std::vector<bool> measured(sides, false);
  for (std::size_t s = 0; s < sides; ++s) {
    const SideSummary& first = summary[0][s];
    const SideSummary& second = summary[1][s];
    out[s].base_rows = first.rows;
    out[s].comparison_rows = second.rows;
    if (first.rows == 0 || second.rows == 0) continue;
    const int bins = request.number_of_bins.is_none() ? kernels::default_bucket_count(first.rows + second.rows)
                                                      : nb::cast<int>(request.number_of_bins);
    const double lo = std::isnan(first.low)    ? second.low
                      : std::isnan(second.low) ? first.low
                                               : std::fmin(first.low, second.low);
    const double hi = std::isnan(first.high)    ? second.high
                      : std::isnan(second.high) ? first.high
                                                : std::fmax(first.high, second.high);
    edges[s] = kernels::equal_width_edges(bins, lo, hi);
    bool increasing = true;
    for (std::size_t i = 1; i < edges[s].size(); ++i) increasing = increasing && !(edges[s][i - 1] > edges[s][i]);
    measured[s] = increasing;  // else the handler's own error, should the search ask
  }

  // Pass two: the bucket counts of each measured side with present values, per dataset.
  std::vector<std::vector<std::vector<std::int64_t>>> counts(2, std::vector<std::vector<std::int64_t>>(sides));
  actions.clear();
  std::vector<std::size_t> counted;
  for (std::size_t k = 0; k < 2; ++k) {
    nb::list items;
    for (std::size_t s = 0; s < sides; ++s) {
      if (!measured[s] || summary[k][s].present == 0) continue;
      counts[k][s].assign(edges[s].size() - 1, 0);
      nb::object bucket = bucket_column(values[k], edges[s]);
      items.append(f.attr("when")(
          conditions[k][s],
          f.attr("struct")(lit(nb::int_(static_cast<std::int64_t>(s))).attr("alias")("s"), bucket.attr("alias")("b"))));
    }
    if (nb::len(items) == 0) continue;
    nb::object stacked_sides = frames[k].attr("select")(f.attr("explode")(f.attr("array")(*items)).attr("alias")("e"));
    nb::object grouped =
        stacked_sides.attr("filter")(f.attr("col")("e").attr("isNotNull")())
            .attr("select")(f.attr("col")("e.s").attr("alias")("s"), f.attr("col")("e.b").attr("alias")("b"))
            .attr("filter")(f.attr("col")("b").attr("isNotNull")())
            .attr("groupBy")("s", "b")
            .attr("count")();
    actions.push_back(grouped.attr("collect"));
    counted.push_back(k);
  }
  const std::vector<nb::object> collected =
      actions.empty() ? std::vector<nb::object>() : run_together(session, actions);
  for (std::size_t a = 0; a < collected.size(); ++a) {
    const std::size_t k = counted[a];
    for (nb::handle row : collected[a]) {
      const auto s = nb::cast<std::size_t>(row[nb::int_(0)]);
      const auto b = nb::cast<std::size_t>(row[nb::int_(1)]);
      if (s < sides && b < counts[k][s].size()) counts[k][s][b] = nb::cast<std::int64_t>(row[nb::int_(2)]);
    }
  }
  for (std::size_t s = 0; s < sides; ++s) {
    if (!measured[s]) continue;
    // A side without present values has no shares (the handler's empty list).
    out[s].base_shares = summary[0][s].present == 0 ? nb::list() : shares_of(counts[0][s], summary[0][s].present);
    out[s].comparison_shares = summary[1][s].present == 0 ? nb::list() : shares_of(counts[1][s], summary[1][s].present);
  }
  return out;
}

bool claims_counts(nb::handle dataset) { return plain_spark_dataset(dataset); }

std::vector<std::int64_t> count_conditions(nb::handle dataset, nb::handle segment,
                                           const std::vector<std::string>& conditions) {
  try {
    nb::module_ f = functions();
    nb::object frame = spark_state(dataset).split_frame(nb::cast<DatasetSegment>(segment));
    nb::list aggregates;
    for (const std::string& text : conditions) {
      aggregates.append(f.attr("count")(f.attr("when")(condition_column(frame, text), lit(nb::int_(1)))));
    }
    nb::object row = frame.attr("agg")(*aggregates).attr("first")();
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      out.push_back(nb::cast<std::int64_t>(row[nb::int_(static_cast<std::int64_t>(i))]));
    }
    return out;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<algorithms::DriftSideShares> drift_sides(const algorithms::DriftSidesRequest& request) {
  try {
    return answer_drift_sides(request);
  } catch (nb::python_error& error) {
    // The hooks ask the datasets themselves and meet a real fault there; an interruption ends
    // the search.
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

void install_spark_split_statistics() {
  algorithms::set_split_statistics({&claims_counts, &count_conditions, &claims_drift, &drift_sides});
}

}  // namespace pellar::spark::calculation_handlers::py
