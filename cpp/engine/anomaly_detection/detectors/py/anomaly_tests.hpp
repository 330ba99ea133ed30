#pragma once

#include <utility>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/core/py/base_test.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {

using core::py::BaseTest;

// The concrete tests. Settings are kept exactly as given (any Python value, read again at
// every run); each test's `run_test` asks the object for its columns and builds one record
// per column (univariate) or one for the frame (multivariate).

/// A univariate test: a display name written under "test".
struct UnivariateTest : BaseTest {
  UnivariateTest(const char* test_type_, const char* name) : BaseTest(test_type_), test_name(nb::str(name)) {}
  nb::object test_name;  // `_test_name`
  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();
};

/// Z-Score, IQR and MAD outliers of every numeric column.
struct ZScoreTest : UnivariateTest {
  explicit ZScoreTest(nb::object threshold_) : UnivariateTest("anomaly", "Z-Score"), threshold(std::move(threshold_)) {}
  nb::object threshold;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};
struct IQRTest : UnivariateTest {
  IQRTest() : UnivariateTest("anomaly", "IQR Test") {}
};
struct MADTest : UnivariateTest {
  explicit MADTest(nb::object threshold_) : UnivariateTest("anomaly", "MAD Test"), threshold(std::move(threshold_)) {}
  nb::object threshold;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};

/// The regularity tests.
struct DominantTypeTest : UnivariateTest {
  explicit DominantTypeTest(nb::object mostly)
      : UnivariateTest("regularity", "Dominant Type Test"), mostly_threshold(std::move(mostly)) {}
  nb::object mostly_threshold;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};
struct MedianMADTest : UnivariateTest {
  MedianMADTest() : UnivariateTest("regularity", "Median MAD") {}
};
struct PositiveValueTest : UnivariateTest {
  /// Fails with ValueError unless 0 <= pattern_threshold <= 1.
  explicit PositiveValueTest(nb::object pattern);
  nb::object pattern_threshold;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};
struct MissingValuesTest : UnivariateTest {
  MissingValuesTest() : UnivariateTest("regularity", "Missing Values Test") {}
};

/// Dates far from the column's median and columns of mixed value types.
struct DateRangeTest : UnivariateTest {
  /// `date_range_threshold_days` = years x 365 (an integer stays an integer).
  explicit DateRangeTest(nb::handle years);
  nb::object date_range_threshold_days;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;
};
struct TypeCheckTest : UnivariateTest {
  TypeCheckTest() : UnivariateTest("anomaly", "Type Check Mixed") {}
};

/// Pairwise correlation of the numeric columns.
struct CorrelationTest : BaseTest {
  CorrelationTest(nb::object threshold, nb::object method_)
      : BaseTest("anomaly"), corr_threshold(std::move(threshold)), method(std::move(method_)) {}
  nb::object corr_threshold;
  nb::object method;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Rows an Isolation Forest predicts as outliers.
struct IsolationForestTest : BaseTest {
  IsolationForestTest(nb::object contamination_, nb::object estimators)
      : BaseTest("anomaly"), contamination(std::move(contamination_)), n_estimators(std::move(estimators)) {}
  nb::object contamination;
  nb::object n_estimators;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// Runs, called with the test object (`self`) so that its own column rule applies.
nb::dict run_zscore_test(nb::handle self, nb::handle data);
nb::dict run_iqr_test(nb::handle self, nb::handle data);
nb::dict run_mad_test(nb::handle self, nb::handle data);
nb::dict run_dominant_type_test(nb::handle self, nb::handle data);
nb::dict run_median_mad_test(nb::handle self, nb::handle data);
nb::dict run_positive_value_test(nb::handle self, nb::handle data);
nb::dict run_missing_values_test(nb::handle self, nb::handle data);
nb::dict run_date_range_test(nb::handle self, nb::handle data);
nb::dict run_type_check_test(nb::handle self, nb::handle data);
nb::dict run_correlation_test(nb::handle self, nb::handle data);
nb::dict run_isolation_forest_test(nb::handle self, nb::handle data);

// Column rules.
nb::list all_columns(nb::handle data);
nb::list datetime_columns(nb::handle data);
nb::list object_or_category_columns(nb::handle data);

/// A setting read as a number (TypeError for a value that is none).
double setting_number(nb::handle value);

}  // namespace pellar::engine::anomaly_detection::detectors::py
