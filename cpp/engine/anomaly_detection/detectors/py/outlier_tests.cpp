#include <cmath>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"
#include "core/datasets/column_statistics.hpp"
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {
namespace {

/// The relevant columns of `self` over `data`, their Series, and their values as doubles
/// read without the GIL.
struct NumericRun {
  nb::list labels;
  std::vector<nb::object> series;
  NumberColumns numbers;

  NumericRun(nb::handle self, nb::handle data) : labels(core::py::relevant_columns(self, data)) {
    for (nb::handle label : labels) {
      series.push_back(column_of(data, label));
      numbers.add(series.back());
    }
  }
  std::size_t size() const { return series.size(); }
};

void add_outliers(nb::dict& record, nb::handle data, nb::handle series, const std::vector<std::int64_t>& flagged) {
  // Values are taken by position: one per flagged row, also when row labels repeat.
  record["outlier_indices"] = labels_at(data, flagged);
  record["outlier_values"] = values_at(series, flagged);
  record["outlier_count"] = flagged.size();
}

}  // namespace

double setting_number(nb::handle value) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return number;
}

int UnivariateTest::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, test_name); }
void UnivariateTest::clear() { test_name = nb::object(); }
int ZScoreTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, test_name, threshold);
}
void ZScoreTest::clear() {
  UnivariateTest::clear();
  threshold = nb::object();
}
int MADTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, test_name, threshold);
}
void MADTest::clear() {
  UnivariateTest::clear();
  threshold = nb::object();
}

nb::dict run_zscore_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<ZScoreTest>(self);
  NumericRun run(self, data);
  const double threshold = setting_number(test.threshold);
  std::vector<ZScoreColumn> stats(run.size());
  std::vector<std::vector<double>> z(run.size());
  std::vector<std::vector<double>> p(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
    common::parallel_blocks(run.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        const std::span<const double> values = run.numbers.values(c);
        stats[c] = zscore_column(values, threshold);
        z[c].resize(values.size());
        p[c].resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
          z[c][i] = (values[i] - stats[c].mean) / stats[c].std;
          p[c][i] = two_sided_p_value(z[c][i]);
        }
      }
    });
  }
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::dict record;
    record["test"] = test.test_name;
    record["mean"] = stats[c].mean;
    record["std"] = stats[c].std;
    record["threshold"] = test.threshold;
    record["lower_bound"] = stats[c].lower;
    record["upper_bound"] = stats[c].upper;
    add_outliers(record, data, run.series[c], stats[c].flagged);
    record["z_scores"] = float_list(z[c]);
    std::vector<double>().swap(z[c]);
    record["p_values"] = float_list(p[c]);
    std::vector<double>().swap(p[c]);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_iqr_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<IQRTest>(self);
  NumericRun run(self, data);
  std::vector<BandColumn> stats(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
    common::parallel_blocks(run.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) stats[c] = iqr_column(run.numbers.values(c));
    });
  }
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::dict record;
    record["test"] = test.test_name;
    record["q1"] = stats[c].centre;
    record["q3"] = stats[c].upper_centre;
    record["iqr"] = stats[c].spread;
    record["lower_bound"] = stats[c].lower;
    record["upper_bound"] = stats[c].upper;
    add_outliers(record, data, run.series[c], stats[c].flagged);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_mad_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<MADTest>(self);
  NumericRun run(self, data);
  const double threshold = setting_number(test.threshold);
  std::vector<BandColumn> stats(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
    common::parallel_blocks(run.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) stats[c] = mad_column(run.numbers.values(c), threshold);
    });
  }
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::dict record;
    record["test"] = test.test_name;
    record["median"] = stats[c].centre;
    record["mad"] = stats[c].spread;
    record["lower_bound"] = stats[c].lower;
    record["upper_bound"] = stats[c].upper;
    add_outliers(record, data, run.series[c], stats[c].flagged);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_median_mad_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<MedianMADTest>(self);
  NumericRun run(self, data);
  std::vector<std::pair<double, double>> stats(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
    common::parallel_blocks(run.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        const std::vector<double> present = pellar::core::datasets::present_numbers(run.numbers.values(c));
        const double median = pellar::core::datasets::median_of(present);
        stats[c] = {median, median_absolute_deviation(present, median, kNormalMadScale)};
      }
    });
  }
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    const auto [median, mad] = stats[c];
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    record["median"] = median;
    record["mad"] = mad;
    record["pattern_detected"] = true;
    record["lower_bound"] = median - mad;
    record["upper_bound"] = median + mad;
    record["occurence"] = 1.0;
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_positive_value_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<PositiveValueTest>(self);
  NumericRun run(self, data);
  std::vector<double> shares(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
    for (std::size_t c = 0; c < run.size(); ++c) shares[c] = positive_share(run.numbers.values(c));
  }
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::object share = nb::float_(shares[c]);
    const bool detected = !std::isnan(shares[c]) && share >= test.pattern_threshold;
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    record["percentage_positive"] = share;
    record["pattern_detected"] = detected;
    record["lower_bound"] = detected ? nb::object(nb::int_(0)) : nb::none();
    record["upper_bound"] = nb::none();
    record["occurence"] = share;
    result[run.labels[c]] = record;
  }
  return result;
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
