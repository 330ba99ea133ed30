/*
 * Runs two tests that look at several columns of a frame together, pairwise correlation and an
 * isolation forest, and returns each result as a Python dict. Both runners take the test object
 * and the frame, ask relevant_columns which columns take part, and read their settings off the
 * test object. The correlation runner does its numeric work without the GIL and then builds one
 * record per column pair; the forest runner leaves fitting and scoring to scikit-learn. The
 * settings are Python objects, so traverse and clear expose them to Python's cycle collector.
 */
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/detectors/correlation_matrix.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {
namespace {

using namespace nb::literals;

// The type is tested first, so a setting that is not text, such as None, counts as unequal instead
// of failing in the cast.
bool is_text(nb::handle value, const char* expected) {
  return nb::isinstance<nb::str>(value) && nb::cast<std::string>(value) == expected;
}

}  // namespace

int CorrelationTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, corr_threshold, method);
}
void CorrelationTest::clear() {
  corr_threshold = nb::object();
  method = nb::object();
}
int IsolationForestTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, contamination, n_estimators);
}
void IsolationForestTest::clear() {
  contamination = nb::object();
  n_estimators = nb::object();
}

nb::dict run_correlation_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<CorrelationTest>(self);
  nb::list labels = core::py::relevant_columns(self, data);
  nb::dict record;
  record["test"] = "Correlation";
  record["method"] = test.method;
  nb::list pairs;
  record["correlations"] = pairs;
  const bool pearson = is_text(test.method, "pearson");
  if (!pearson && !is_text(test.method, "spearman")) {
    throw common::InvalidArgument("Invalid method. Choose either 'pearson' or 'spearman'.");
  }
  NumberColumns numbers;
  for (nb::handle label : labels) numbers.add(column_of(data, label));
  const std::size_t k = numbers.size();
  std::vector<double> coefficients;
  {
    // Labels and Series are Python objects and must stay untouched in this block; the columns were
    // registered with `numbers` beforehand for that reason.
    nb::gil_scoped_release release;
    numbers.read_all();
    std::vector<std::span<const double>> series(k);
    for (std::size_t c = 0; c < k; ++c) series[c] = numbers.values(c);
    coefficients = column_pair_correlations(series, !pearson);
  }
  // `p` follows the order of the two loops: with k = 3 the pairs (0,1), (0,2), (1,2) take p = 0,
  // 1, 2. The coefficients must come in that same order.
  std::size_t p = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = i + 1; j < k; ++j, ++p) {
      nb::dict pair;
      pair["columns"] = nb::make_tuple(labels[i], labels[j]);
      nb::object value = nb::float_(coefficients[p]);
      pair["correlation_value"] = value;
      // A NaN coefficient gives no warning. The comparison is Python's and strict: with a
      // threshold of 0.8, a coefficient of -0.8 gives no warning and -0.81 does.
      pair["warning"] = !std::isnan(coefficients[p]) && nb::float_(std::abs(coefficients[p])) > test.corr_threshold;
      pairs.append(pair);
    }
  }
  return record;
}

nb::dict run_isolation_forest_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<IsolationForestTest>(self);
  nb::list labels = core::py::relevant_columns(self, data);
  nb::object matrix = data[labels].attr("to_numpy")();
  nb::object forest =
      common::py::cached_module("sklearn.ensemble")
          .attr("IsolationForest")("n_estimators"_a = test.n_estimators, "contamination"_a = test.contamination);
  // The forest scores the rows it was fitted on, so a position in `scores` is also a row position
  // in `data`.
  forest.attr("fit")(matrix);
  // predict() labels a row -1 exactly when its decision score is below 0: one scoring pass.
  nb::object scores = forest.attr("decision_function")(matrix);
  const std::vector<std::int64_t> outliers = negative_positions(scores);
  nb::dict record;
  record["test"] = "Isolation Forest";
  record["contamination"] = test.contamination;
  record["n_estimators"] = test.n_estimators;
  record["outliers"] = labels_at(data, outliers);
  record["outlier_count"] = outliers.size();
  record["anomaly_scores"] = scores.attr("tolist")();
  return record;
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
