/*
 * Runs the tests that judge each numeric column on its own: z-score, interquartile range, MAD,
 * median band and positive share. Each runner builds a NumericRun while it holds the GIL, computes
 * plain C++ statistics without it, and then turns them into one record per column, keyed by the
 * column label. The z-score runner makes the records of early columns while later ones are still
 * being computed; the others go through per_column, which finishes all columns first. Records that
 * list outliers get them from add_outliers, so labels, values and count describe the same rows.
 */
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"
#include "core/datasets/column_statistics.hpp"
#include "engine/anomaly_detection/detectors/columns_in_background.hpp"
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {
namespace {

/// The relevant columns of `self` over `data`, their Series, and their values as doubles
/// read without the GIL.
struct NumericRun {
  // Index c means the same column in `labels`, `series` and `numbers`; the constructor fills them
  // in one order and the runners rely on it.
  nb::list labels;
  std::vector<nb::object> series;
  NumberColumns numbers;

  NumericRun(nb::handle self, nb::handle data) : labels(core::py::relevant_columns(self, data)) {
    for (nb::handle label : labels) {
      // The run keeps its own reference to the Series, because the outlier values are taken from
      // it after the numbers have been computed.
      series.push_back(column_of(data, label));
      numbers.add(series.back());
    }
  }
  std::size_t size() const { return series.size(); }
};

// `flagged` holds row positions. With row labels a, a, b and flagged = {1}, the record gets the
// label a and the second row's value alone, where a lookup by label would find two rows.
void add_outliers(nb::dict& record, nb::handle data, nb::handle series, const std::vector<std::int64_t>& flagged) {
  // Values are taken by position: one per flagged row, also when row labels repeat.
  record["outlier_indices"] = labels_at(data, flagged);
  record["outlier_values"] = values_at(series, flagged);
  record["outlier_count"] = flagged.size();
}

/// `compute` over every relevant column's values, columns in parallel and without the GIL.
template <typename Compute>
auto per_column(NumericRun& run, Compute compute) {
  // One slot per column, and each block writes only the slots of its own range, so no lock is
  // needed. `compute` must not touch Python objects, and its result must be default constructible.
  // A bool result would not do: vector<bool> packs neighbouring slots into shared words.
  std::vector<decltype(compute(std::span<const double>()))> out(run.size());
  nb::gil_scoped_release release;
  // All columns are read before the blocks start, so the threads share only finished values.
  run.numbers.read_all();
  common::parallel_blocks(run.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) out[c] = compute(run.numbers.values(c));
  });
  return out;
}

/// The bounds and outliers that close a band record of the run's column `c`.
void close_band(nb::dict& record, nb::handle data, const NumericRun& run, std::size_t c, BandColumn& band) {
  // Comes before the bounds and flagged rows are copied, so that its effect on the band of a
  // truth-value column reaches the record.
  if (run.numbers.truth(c)) admit_truth_values(band);
  nb::handle series = run.series[c];
  record["lower_bound"] = band.lower;
  record["upper_bound"] = band.upper;
  add_outliers(record, data, series, band.flagged);
}

}  // namespace

// PyFloat_AsDouble reports failure as -1.0, which is also a possible setting, so the error flag
// decides between the two. A value that cannot become a float, such as None, ends as a Python
// TypeError. The caller must hold the GIL.
double setting_number(nb::handle value) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return number;
}

int UnivariateTest::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, test_name); }
// ZScoreTest and MADTest call this from their own clear and name test_name again in their
// traverse, so that both hooks cover the same fields.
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
  // Converted while the GIL is held, because the background work needs a plain double. The record
  // below still carries the original object, so an int threshold comes back as an int.
  const double threshold = setting_number(test.threshold);
  // The per-row lists are Python floats, made with the GIL one by one; the columns are
  // computed meanwhile on other threads, and each column's lists are made once it is ready.
  std::vector<ZScoreRows> stats(run.size());
  {
    nb::gil_scoped_release release;
    run.numbers.read_all();
  }
  // The task refers to `stats`, `run` and `threshold`, so `ready` is declared after them and is
  // destroyed before them.
  ColumnsInBackground ready(run.size(),
                            [&](std::size_t c) { stats[c] = zscore_rows(run.numbers.values(c), threshold); });
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    {
      // The GIL is given up while waiting, so other Python threads can go on. Once wait(c)
      // returns, stats[c] may be read, but later slots may still be in the making.
      nb::gil_scoped_release release;
      ready.wait(c);
    }
    ZScoreColumn& column = stats[c].column;
    if (run.numbers.truth(c)) admit_truth_values(column);
    nb::dict record;
    record["test"] = test.test_name;
    record["mean"] = column.mean;
    record["std"] = column.std;
    record["threshold"] = test.threshold;
    record["lower_bound"] = column.lower;
    record["upper_bound"] = column.upper;
    add_outliers(record, data, run.series[c], column.flagged);
    record["z_scores"] = float_list(stats[c].z);
    // Swapping with an empty vector gives the memory back at once, which clear() need not do.
    // Otherwise the doubles of finished columns would stay beside their Python lists until the
    // whole run ends.
    std::vector<double>().swap(stats[c].z);
    record["p_values"] = float_list(stats[c].p);
    std::vector<double>().swap(stats[c].p);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_iqr_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<IQRTest>(self);
  NumericRun run(self, data);
  std::vector<BandColumn> stats = per_column(run, [](std::span<const double> values) { return iqr_column(values); });
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::dict record;
    record["test"] = test.test_name;
    // For this test the two centres of the band are the quartiles, and the spread is the distance
    // between them.
    record["q1"] = stats[c].centre;
    record["q3"] = stats[c].upper_centre;
    record["iqr"] = stats[c].spread;
    close_band(record, data, run, c, stats[c]);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_mad_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<MADTest>(self);
  NumericRun run(self, data);
  // Read before per_column gives up the GIL; the lambda copies the double and has no need of the
  // test object.
  const double threshold = setting_number(test.threshold);
  std::vector<BandColumn> stats =
      per_column(run, [threshold](std::span<const double> values) { return mad_column(values, threshold); });
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::dict record;
    record["test"] = test.test_name;
    record["median"] = stats[c].centre;
    record["mad"] = stats[c].spread;
    close_band(record, data, run, c, stats[c]);
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_median_mad_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<MedianMADTest>(self);
  NumericRun run(self, data);
  const std::vector<MedianBand> stats =
      per_column(run, [](std::span<const double> values) { return scaled_median_band(values, kNormalMadScale); });
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    const MedianBand& median = stats[c];
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    record["median"] = median.median;
    record["mad"] = median.band.spread;
    // This test describes a column rather than judging it, so detection and occurrence are fixed
    // and only the figures vary.
    record["pattern_detected"] = true;
    // The band is widened by one spread on either side: low = 8, high = 12 and spread = 1.5 give
    // the bounds 6.5 and 13.5.
    record["lower_bound"] = median.band.low - median.band.spread;
    record["upper_bound"] = median.band.high + median.band.spread;
    record["occurence"] = 1.0;
    result[run.labels[c]] = record;
  }
  return result;
}

nb::dict run_positive_value_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<PositiveValueTest>(self);
  NumericRun run(self, data);
  const std::vector<double> shares =
      per_column(run, [](std::span<const double> values) { return positive_share(values); });
  nb::dict result;
  for (std::size_t c = 0; c < run.size(); ++c) {
    nb::object share = nb::float_(shares[c]);
    // A NaN share counts as not detected. The comparison is Python's and inclusive, so a share of
    // 0.95 meets a threshold of 0.95.
    const bool detected = !std::isnan(shares[c]) && share >= test.pattern_threshold;
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    record["percentage_positive"] = share;
    record["pattern_detected"] = detected;
    // The pattern has no upper limit, and the lower bound of 0 is given only when the pattern
    // holds; otherwise both bounds are None.
    record["lower_bound"] = detected ? nb::object(nb::int_(0)) : nb::none();
    record["upper_bound"] = nb::none();
    record["occurence"] = share;
    result[run.labels[c]] = record;
  }
  return result;
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
