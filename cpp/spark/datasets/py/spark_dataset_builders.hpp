#pragma once

#include "common/py/gc_slots.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/py/builder_kinds.hpp"

namespace pellar::spark::datasets::py {

// The fluent builders of the Spark datasets. The target, prediction and protected columns
// live inside the same frames as the features, so a builder holds frames and names only.
// Refusals of the user's input raise the Spark builders' own `DatasetError`.

class SimpleSparkDatasetBuilder : public core::datasets::py::BuilderKinds {
 public:
  SimpleSparkDatasetBuilder();
  SimpleSparkDatasetBuilder(SimpleSparkDatasetBuilder&&) = default;
  SimpleSparkDatasetBuilder& operator=(SimpleSparkDatasetBuilder&&) = default;
  ~SimpleSparkDatasetBuilder() override = default;

  /// No frames, names or kinds; the random seed is kept.
  virtual void reset();

  /// Splits the whole frame at random when proportions are set, then refuses a builder whose
  /// three splits are all absent or empty (counting them in order, up to the first with rows).
  void prepare_splits();

  virtual int traverse(visitproc visit, void* arg) const;
  virtual void clear();
};

class BiasSparkDatasetBuilder : public SimpleSparkDatasetBuilder {
 public:
  BiasSparkDatasetBuilder();
  void reset() override;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;

  nb::object protected_name = nb::none();
  bool retain_protected_feature = false;
};

/// `build()` of each builder.
nb::object build_simple_spark(SimpleSparkDatasetBuilder& builder);
nb::object build_bias_spark(BiasSparkDatasetBuilder& builder);

/// The arguments the factories share, by name.
struct SparkFactoryOptions {
  nb::object splits = nb::none(), target_feature = nb::none(), prediction_feature = nb::none();
  nb::object cat_features = nb::none(), cont_features = nb::none(), id_features = nb::none();
  nb::object date_features = nb::none(), dataset_name = nb::none(), datetime_format = nb::str("");
  nb::object random_seed = nb::int_(2);
  nb::object kept_feature = nb::none();  ///< the bias builders' protected column: never an id
  bool convert_date_cols = false;
};

/// `convert_date_columns(df, date_features, convert_date_cols, datetime_format)`: the named
/// date columns as lazy `to_timestamp` columns.
nb::object convert_date_columns(nb::handle df, nb::handle date_features, bool convert_date_cols,
                                nb::handle datetime_format);

/// The factories for a builder of class `cls`: one frame to split at random, or split frames.
nb::object spark_builder_from_dataframe(nb::handle cls, nb::handle spark_df, const SparkFactoryOptions& options);
nb::object spark_builder_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation,
                                               nb::handle testing, const SparkFactoryOptions& options);

/// The bias factories: the protected checks, then the simple factories on a copy of the
/// categorical list without the protected name (unless retained).
nb::object bias_spark_builder_from_dataframe(nb::handle cls, nb::handle spark_df, SparkFactoryOptions options,
                                             nb::handle protected_feature, bool retain_protected_feature);
nb::object bias_spark_builder_from_split_dataframes(nb::handle cls, nb::handle training, nb::handle validation,
                                                    nb::handle testing, SparkFactoryOptions options,
                                                    nb::handle protected_feature, bool retain_protected_feature);

/// The entry points' own checks and calls, after the configuration filled their arguments.
nb::object simple_spark_dataset(nb::handle features, nb::handle target, const SparkFactoryOptions& options,
                                bool register_creation);
nb::object simple_spark_datasets(nb::handle training, nb::handle training_target, nb::handle validation,
                                 nb::handle validation_target, nb::handle testing, nb::handle testing_target,
                                 const SparkFactoryOptions& options, bool register_creation);
nb::object bias_spark_dataset(nb::handle features, const SparkFactoryOptions& options, nb::handle bias_params,
                              bool remove_protected_from_features, bool register_creation);
nb::object bias_spark_datasets(nb::handle training, nb::handle validation, nb::handle testing,
                               const SparkFactoryOptions& options, nb::handle bias_params,
                               bool remove_protected_from_features, bool register_creation);

}  // namespace pellar::spark::datasets::py
