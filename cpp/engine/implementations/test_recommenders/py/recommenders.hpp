#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/interfaces/py/base_test_recommender.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

using interfaces::py::BaseTestRecommender;

// The recommenders of the daemon: each takes the pool entries of its category, decides which
// fit a scanned state and binds copies of them to it. Each reads a state's data at most once
// per call; a state whose data cannot be read is logged and answers nothing.

/// Univariate tests for a data state with at least one numeric column.
class UnivariateTestRecommender : public BaseTestRecommender {
 public:
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
};

/// General one-dataset tests under their feature and identifier-feature conditions.
class GenericDatasetTestRecommender : public BaseTestRecommender {
 public:
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
};

/// Categorical-data tests comparing a dataset with each parent sharing a categorical feature.
class CategoricalDataTestRecommender : public BaseTestRecommender {
 public:
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
};

/// Distribution tests comparing a dataset with the ancestors that cover its numeric features.
class DistributionChangesTestRecommender : public BaseTestRecommender {
 public:
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
  /// Every distribution entry bound to (`state`, `comparison_state`, `features`).
  nb::list get_test_configs(nb::handle state, nb::handle comparison_state, nb::handle features);
};

/// Model tests bound to a model and its training and validation data.
class ModelTestRecommender : public BaseTestRecommender {
 public:
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
};

/// Mixed-datatype tests chosen by probes over a bounded, seeded sample of the state's data.
class MixedDatatypesTestRecommender : public BaseTestRecommender {
 public:
  static constexpr long kInputStateSampleSize = 1000;
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
  /// The sample: the whole view below the sample size, else that many rows drawn with `seed`.
  static nb::object sample_of(nb::handle view, long seed);
};

/// Logic tests mined as association rules from a data state of enough rows and columns,
/// each marked with a language model's verdict; outside the daemon's set of recommenders.
class AnomalyDetectionTestRecommender : public BaseTestRecommender {
 public:
  static constexpr long kMinimumSampleSize = 1000;
  static constexpr double kMinimumSupport = 0.05;
  using BaseTestRecommender::BaseTestRecommender;
  nb::list recommend(nb::handle state, nb::handle target_state);
};

// The columns of one mixed-datatype sample: its object columns in column order, each with
// its cells as texts read once, when the native probes can read them.
struct SampleColumns {
  struct Column {
    nb::object name;
    nb::object column;
    bool read = false;
    nb::object values;
    std::optional<std::vector<std::optional<std::string>>> texts;
    /// The cells as Python values (`tolist`), read once.
    const nb::object& cell_values();
    /// The cells as texts, or nothing for a column the pandas string methods must probe.
    const std::optional<std::vector<std::optional<std::string>>>& cells();
  };
  explicit SampleColumns(nb::handle sample);
  nb::object sample;
  std::vector<Column> objects;
};

// The mixed-datatype probes over one sample (mixed_datatype_detectors.cpp); each answers
// the bound entries in pool order.
nb::list recommend_datetime_tests(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_tests_for_numerics(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_uuid_test(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_mixed_capitalisation_test(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_separators_test(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_encodings_tests(nb::handle pool, nb::handle state, SampleColumns& sample);
nb::list recommend_emails_tests(nb::handle pool, nb::handle state, SampleColumns& sample);
/// Whether the text form of `value` is a UUID (any version, any of the usual spellings).
bool is_valid_uuid(nb::handle value);

}  // namespace pellar::engine::implementations::test_recommenders::py
