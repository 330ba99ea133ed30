/*
 * Exposes the anomaly tests and feature detectors to Python through nanobind. Most tests form a
 * hierarchy under BaseTest, which supplies pickling and the abstract interface, while each
 * concrete test gets its run and column functions from bind_operations. MahalanobisTest and the
 * two feature detectors stand outside that hierarchy and bind their own methods. The entry point
 * at the end looks up modules that must already exist and binds the base classes before their
 * subclasses.
 */
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/feature_detectors.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"

namespace pellar::bindings::engine_anomaly_detection_tests_bind {
namespace {

namespace det = engine::anomaly_detection::detectors::py;
using common::py::gc_slots;

// These paths are plain strings passed to set_public_module and are not checked against the
// modules the classes are added to, so moving a class means updating both places.
constexpr const char* kUnivariate = "pellar_navlet.engine.anomaly_detection.detectors.univariate_tests";
constexpr const char* kMultivariate = "pellar_navlet.engine.anomaly_detection.detectors.multivariate_tests";
constexpr const char* kFeature = "pellar_navlet.engine.anomaly_detection.detectors.feature_anomaly_detector";

template <typename T>
using Runner = nb::dict (*)(nb::handle, nb::handle);

/// A concrete test's two operations: `run_test` through the object, so a subclass's
/// column rule applies, and its own column rule.
template <typename Class>
void bind_operations(Class& cls, nb::dict (*run)(nb::handle, nb::handle), nb::list (*columns)(nb::handle),
                     const char* module) {
  // run is a free function whose first parameter receives self. The column function does not
  // depend on the instance, so its lambda discards self. Unlike the BaseTest versions, neither
  // method accepts None for data.
  cls.def("run_test", run, "data"_a, "The test's result mapping for the frame `data`.")
      .def(
          "get_relevant_columns", [columns](nb::handle, nb::handle data) { return columns(data); }, "data"_a,
          "The labels of the columns the test examines, in frame order.");
  // Done here, so a class bound through this helper needs no separate set_public_module call.
  set_public_module(cls, module);
}

// Fixes _UnivariateTest as the base of each class it creates, so bind_base_test has to run first.
// The class is returned without a constructor; the caller adds one and then calls bind_operations.
template <typename T>
nb::class_<T, det::UnivariateTest> univariate(nb::module_& m, const char* name, const char* doc) {
  return nb::class_<T, det::UnivariateTest>(m, name, nb::type_slots(gc_slots<T>), doc);
}

// Gives bind_operations a function of exactly the pointer type it takes, a list from a single
// handle.
nb::list numeric_columns(nb::handle data) { return det::numeric_dtype_columns(data); }

void bind_base_test(nb::module_& base_test, nb::module_& univariate_module) {
  // PyBaseTest, the second type, is what gets constructed for Python subclasses, so that calls
  // made from C++ can reach methods overridden in Python.
  nb::class_<det::BaseTest, engine::anomaly_detection::core::py::PyBaseTest> base(
      base_test, "BaseTest", "The abstract base of the anomaly and regularity tests.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<det::BaseTest> self, std::string test_type) {
            // Runs before the placement new, so if it throws, no C++ object has been built in the
            // instance.
            common::py::ensure_concrete(self.h);
            new (self.p) engine::anomaly_detection::core::py::PyBaseTest(std::move(test_type));
          },
          "test_type"_a)
      .def_ro("test_type", &det::BaseTest::test_type)
      .def("run_test", &det::BaseTest::run_test, "data"_a.none(), "The test's result mapping for the frame `data`.")
      .def("get_relevant_columns", &det::BaseTest::get_relevant_columns, "data"_a.none(),
           "The labels of the columns the test examines, in frame order.");
  // A test pickles and copies by its settings: the class, rebuilt with its defaults, then every
  // writable setting of the class and its bases set again.
  base.def("__reduce__",
           [](nb::handle self) {
             // The runtime type is used rather than BaseTest, so a subclass instance is rebuilt as
             // its own class.
             nb::handle cls = self.type();
             nb::object property = common::py::cached_module("builtins").attr("property");
             nb::dict state;
             // Walks from the most derived class to the root. For a ZScoreTest with threshold 2.5
             // it collects threshold, then _test_name from _UnivariateTest, and skips test_type on
             // BaseTest because that has no setter.
             for (nb::handle klass : cls.attr("__mro__")) {
               // A class's __dict__ is a read-only proxy, not a dict. Its copy() gives a real
               // dict, which nb::dict needs and which stays stable if reading a property changes
               // the class meanwhile.
               for (auto [name, member] : nb::borrow<nb::dict>(klass.attr("__dict__").attr("copy")())) {
                 // Keeps properties that have a setter, since __setstate__ must be able to assign
                 // them again. A name already collected from a more derived class is not read
                 // twice.
                 if (!nb::isinstance(member, property) || member.attr("fset").is_none() || state.contains(name))
                   continue;
                 state[name] = nb::getattr(self, name);
               }
             }
             // The empty tuple means the class is called without arguments on rebuild, so each
             // subclass needs defaults throughout its constructor. ZScoreTest() first comes back
             // with threshold 3.0, and the state then sets it to 2.5.
             return nb::make_tuple(cls, nb::tuple(), state);
           })
      .def("__setstate__", [](nb::handle self, nb::dict state) {
        // Assigns through the property setters, so restored values pass the same type and None
        // checks as an ordinary assignment.
        for (auto [name, value] : state) nb::setattr(self, name, value);
      });
  // Names the same two operations that bind_operations defines on each concrete test; the list and
  // that helper have to stay in step.
  common::py::declare_abstract(base, {"run_test", "get_relevant_columns"});
  set_public_module(base, "pellar_navlet.engine.anomaly_detection.core.base_test");

  nb::class_<det::UnivariateTest, det::BaseTest> shared(univariate_module, "_UnivariateTest",
                                                        nb::type_slots(gc_slots<det::UnivariateTest>),
                                                        "What the univariate tests share: their display name.");
  // Being writable, this name is part of the pickled state of each univariate test, and it may be
  // None.
  shared.def_rw("_test_name", &det::UnivariateTest::test_name, nb::arg("value").none());
  set_public_module(shared, kUnivariate);
}

void bind_univariate(nb::module_& m) {
  // The constructor takes years but the property is in days. Pickling stores the days value and
  // assigns it directly, so a restored test does not convert it again.
  auto date_range = univariate<det::DateRangeTest>(m, "DateRangeTest", "Timestamps far from the column's median.");
  date_range
      .def(
          "__init__",
          [](det::DateRangeTest* self, nb::handle, nb::handle years) { new (self) det::DateRangeTest(years); },
          "test_type"_a.none() = "anomaly", "date_range_threshold_years"_a.none() = 30)
      .def_rw("date_range_threshold_days", &det::DateRangeTest::date_range_threshold_days, nb::arg("value").none());
  bind_operations(date_range, &det::run_date_range_test, &det::datetime_columns, kUnivariate);

  // Runs on all columns rather than numeric ones, as the mix of value types can be asked of a
  // column of whatever dtype.
  auto dominant =
      univariate<det::DominantTypeTest>(m, "DominantTypeTest", "Whether one value type dominates a column.");
  dominant.def(nb::init<nb::object>(), "mostly_threshold"_a.none() = 0.8)
      .def_rw("mostly_threshold", &det::DominantTypeTest::mostly_threshold, nb::arg("value").none());
  bind_operations(dominant, &det::run_dominant_type_test, &det::all_columns, kUnivariate);

  auto type_check =
      univariate<det::TypeCheckTest>(m, "TypeCheckTest", "The value classes of object and categorical columns.");
  type_check.def(nb::init<>());
  bind_operations(type_check, &det::run_type_check_test, &det::object_or_category_columns, kUnivariate);

  auto median_mad = univariate<det::MedianMADTest>(m, "MedianMADTest", "A band of one scaled MAD around the median.");
  median_mad.def(nb::init<>());
  bind_operations(median_mad, &det::run_median_mad_test, &numeric_columns, kUnivariate);

  auto zscore =
      univariate<det::ZScoreTest>(m, "ZScoreTest", "Values more than `threshold` standard deviations from the mean.");
  // test_type is accepted so that callers can pass it, but its value is dropped; the object is
  // built from threshold alone. The same holds for DateRangeTest, IQRTest and MADTest.
  zscore
      .def(
          "__init__",
          [](det::ZScoreTest* self, nb::handle, nb::object threshold) {
            new (self) det::ZScoreTest(std::move(threshold));
          },
          "test_type"_a.none() = "anomaly", "threshold"_a.none() = 3.0)
      .def_rw("threshold", &det::ZScoreTest::threshold, nb::arg("value").none());
  bind_operations(zscore, &det::run_zscore_test, &numeric_columns, kUnivariate);

  auto positive =
      univariate<det::PositiveValueTest>(m, "PositiveValueTest", "Whether a column's values are mostly positive.");
  positive.def(nb::init<nb::object>(), "pattern_threshold"_a.none() = 0.95)
      .def_rw("pattern_threshold", &det::PositiveValueTest::pattern_threshold, nb::arg("value").none());
  bind_operations(positive, &det::run_positive_value_test, &numeric_columns, kUnivariate);

  auto iqr = univariate<det::IQRTest>(m, "IQRTest", "Values beyond 1.5 interquartile ranges from the quartiles.");
  // The quartile multiplier is not an argument here. IsolationForestFeatureDetector, by contrast,
  // takes it as iqr_multiplier.
  iqr.def(
      "__init__", [](det::IQRTest* self, nb::handle) { new (self) det::IQRTest(); }, "test_type"_a.none() = "anomaly");
  bind_operations(iqr, &det::run_iqr_test, &numeric_columns, kUnivariate);

  auto mad = univariate<det::MADTest>(m, "MADTest", "Values more than `threshold` MADs from the median.");
  mad.def(
         "__init__",
         [](det::MADTest* self, nb::handle, nb::object threshold) { new (self) det::MADTest(std::move(threshold)); },
         "test_type"_a.none() = "anomaly", "threshold"_a.none() = 3.0)
      .def_rw("threshold", &det::MADTest::threshold, nb::arg("value").none());
  bind_operations(mad, &det::run_mad_test, &numeric_columns, kUnivariate);

  auto missing = univariate<det::MissingValuesTest>(m, "MissingValuesTest", "Whether a column has no missing value.");
  missing.def(nb::init<>());
  bind_operations(missing, &det::run_missing_values_test, &det::all_columns, kUnivariate);
}

void bind_multivariate(nb::module_& m) {
  // Derives straight from BaseTest, so it inherits pickling but has no _test_name property.
  nb::class_<det::CorrelationTest, det::BaseTest> correlation(
      m, "CorrelationTest", nb::type_slots(gc_slots<det::CorrelationTest>),
      "Pearson or Spearman correlation of every pair of numeric columns.");
  correlation.def(nb::init<nb::object, nb::object>(), "corr_threshold"_a.none() = 0.9, "method"_a.none() = "spearman")
      .def_rw("corr_threshold", &det::CorrelationTest::corr_threshold, nb::arg("value").none())
      .def_rw("method", &det::CorrelationTest::method, nb::arg("value").none());
  bind_operations(correlation, &det::run_correlation_test, &numeric_columns, kMultivariate);

  // Has no BaseTest parent: the frame is given to the constructor and run_test takes no data. That
  // is why bind_operations is not used and the module path is set by hand.
  nb::class_<det::MahalanobisTest> mahalanobis(m, "MahalanobisTest", nb::type_slots(gc_slots<det::MahalanobisTest>),
                                               "Rows far from the robust centre of the chosen columns.");
  // data must be passed, though None is accepted for it; features may be left out. Both can be
  // replaced before run_test is called.
  mahalanobis.def(nb::init<nb::object, nb::handle>(), "data"_a.none(), "features"_a.none() = nb::none())
      .def_rw("data", &det::MahalanobisTest::data, nb::arg("value").none())
      .def_rw("features", &det::MahalanobisTest::features, nb::arg("value").none())
      .def("run_test", &det::MahalanobisTest::run_test, "The outlier rows of the stored frame.");
  set_public_module(mahalanobis, kMultivariate);

  nb::class_<det::IsolationForestTest, det::BaseTest> forest(m, "IsolationForestTest",
                                                             nb::type_slots(gc_slots<det::IsolationForestTest>),
                                                             "Rows an Isolation Forest predicts as outliers.");
  forest.def(nb::init<nb::object, nb::object>(), "contamination"_a.none() = "auto", "n_estimators"_a.none() = 100)
      .def_rw("contamination", &det::IsolationForestTest::contamination, nb::arg("value").none())
      .def_rw("n_estimators", &det::IsolationForestTest::n_estimators, nb::arg("value").none());
  bind_operations(forest, &det::run_isolation_forest_test, &numeric_columns, kMultivariate);
}

void bind_feature_detectors(nb::module_& m) {
  nb::class_<det::IsolationForestFeatureDetector> forest(
      m, "IsolationForestFeatureDetector", nb::type_slots(gc_slots<det::IsolationForestFeatureDetector>),
      "Outlier rows by an Isolation Forest, reported per numeric column.");
  // Here test_type is a real setting, stored and writable with "IQR" as its default, unlike the
  // ignored argument of the same name on the univariate tests.
  forest
      .def(nb::init<nb::handle, nb::object, nb::object>(), "isolation_forest_params"_a.none() = nb::none(),
           "test_type"_a.none() = "IQR", "iqr_multiplier"_a.none() = 1.5)
      .def_rw("isolation_forest_params", &det::IsolationForestFeatureDetector::isolation_forest_params,
              nb::arg("value").none())
      .def_rw("test_type", &det::IsolationForestFeatureDetector::test_type, nb::arg("value").none())
      .def_rw("iqr_multiplier", &det::IsolationForestFeatureDetector::iqr_multiplier, nb::arg("value").none())
      .def("run_test", &det::IsolationForestFeatureDetector::run_test, "data"_a,
           "The outlier record of every numeric column.");
  set_public_module(forest, kFeature);

  nb::class_<det::MahalanobisFeatureDetector> mahalanobis(
      m, "MahalanobisFeatureDetector", nb::type_slots(gc_slots<det::MahalanobisFeatureDetector>),
      "Outlier rows by Mahalanobis distance, reported per numeric column.");
  // The two underscored helpers ignore the instance and forward to free functions, so changing
  // threshold or mad_threshold has no effect on them.
  mahalanobis
      .def(nb::init<nb::object, nb::object, nb::object>(), "threshold"_a.none() = 0.05, "test_type"_a.none() = "MAD",
           "mad_threshold"_a.none() = 3.0)
      .def_rw("threshold", &det::MahalanobisFeatureDetector::threshold, nb::arg("value").none())
      .def_rw("test_type", &det::MahalanobisFeatureDetector::test_type, nb::arg("value").none())
      .def_rw("mad_threshold", &det::MahalanobisFeatureDetector::mad_threshold, nb::arg("value").none())
      .def(
          "_validate_numeric_features",
          [](nb::handle, nb::handle data) { return det::validate_numeric_features(data); }, "data"_a)
      .def(
          "_compute_mahalanobis_distance",
          [](nb::handle, nb::handle data, nb::handle means, nb::handle inverse) {
            return det::compute_mahalanobis_distance(data, means, inverse);
          },
          "data"_a, "mean_vals"_a, "inv_cov_matrix"_a)
      .def("run_test", &det::MahalanobisFeatureDetector::run_test, "data"_a,
           "The outlier record of every numeric column.");
  set_public_module(mahalanobis, kFeature);
}

}  // namespace

// Looks up all target modules before binding anything, so a missing one raises AttributeError
// while no class has been added yet.
void bind_anomaly_tests(nb::module_& anomaly_detection) {
  nb::module_ core = nb::borrow<nb::module_>(anomaly_detection.attr("core"));
  nb::module_ detectors = nb::borrow<nb::module_>(anomaly_detection.attr("detectors"));
  nb::module_ base_test = nb::borrow<nb::module_>(core.attr("base_test"));
  nb::module_ univariate_module = nb::borrow<nb::module_>(detectors.attr("univariate_tests"));
  nb::module_ multivariate_module = nb::borrow<nb::module_>(detectors.attr("multivariate_tests"));
  nb::module_ feature_module = nb::borrow<nb::module_>(detectors.attr("feature_anomaly_detector"));
  // Must come first: it registers BaseTest and _UnivariateTest, which the univariate and
  // multivariate classes name as bases.
  bind_base_test(base_test, univariate_module);
  bind_univariate(univariate_module);
  bind_multivariate(multivariate_module);
  bind_feature_detectors(feature_module);
}

}  // namespace pellar::bindings::engine_anomaly_detection_tests_bind
