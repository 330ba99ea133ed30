#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/dataset_interface_specs.hpp"

namespace pellar::core::datasets::py {

// The abstract dataset interfaces (`AbstractDataset`, `SimpleDataset`, `BiasDataset`,
// `PredictionCache` and the domain-dataset interfaces): abstract generic classes whose
// members are all abstract, so that only a class implementing every one is instantiable.

/// A placeholder for an abstract member: marked abstract, and failing when called.
class AbstractMember {
 public:
  explicit AbstractMember(std::string name) : name_(std::move(name)) {}
  nb::object call(nb::args args, nb::kwargs kwargs) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

/// The key under which the binder holds the `BiasDataset` interface (common/py/held_objects).
inline constexpr const char* kBiasDatasetKey = "datasets.BiasDataset";

/// Whether `dataset` is a `BiasDataset` (derived from the interface or registered with it).
bool is_bias_dataset(nb::handle dataset);

/// The key under which the binder holds the `AbstractDataset` interface.
inline constexpr const char* kAbstractDatasetKey = "datasets.AbstractDataset";

/// The keys under which the binder holds the other interfaces, which the pandas and Spark
/// binders register their classes with.
inline constexpr const char* kPredictionCacheKey = "datasets.PredictionCache";
inline constexpr const char* kSimpleDatasetKey = "datasets.SimpleDataset";
inline constexpr const char* kEmbeddingsDatasetKey = "datasets.AbstractEmbeddingsDataset";
inline constexpr const char* kRecommenderDatasetKey = "datasets.AbstractRecommenderDataset";
inline constexpr const char* kTimeseriesDatasetKey = "datasets.AbstractTimeseriesDataset";

/// Whether `dataset` is an `AbstractDataset` (any dataset).
bool is_dataset(nb::handle dataset);

/// Makes an abstract generic class over `type_parameters` deriving from `bases`.
nb::object make_interface(const InterfaceSpec& spec, nb::tuple bases, const char* module);

/// The kind assignment every dataset runs when `categorical_features` or
/// `continuous_features` is assigned: checks `value` against the stored features and the
/// restricted columns (ValueError "Feature(s) {...} not in dataset features."), drops the
/// restricted names, and returns (assigned kind, complementary kind); the assigned names
/// are removed from `id_list` and `date_list` in place.
nb::tuple assign_feature_kind(nb::handle value, nb::handle stored_features, nb::handle restricted, nb::list id_list,
                              nb::list date_list);

}  // namespace pellar::core::datasets::py
