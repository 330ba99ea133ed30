#pragma once

#include "common/py/nb.hpp"
#include "core/config/py/config_records.hpp"
#include "core/pipelines/py/native_fields.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// The baseline steps of the data pipeline. Their configuration is kept in members named
// after their constructor's arguments.

/// Trains the running pipeline's model on the frames it was given.
class FitModelStep : public Step {
 public:
  static void init(nb::handle self, nb::object x, nb::object y, nb::object refit);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object x = nb::none(), y = nb::none(), refit = nb::none();
  static constexpr auto fields() {
    using F = Field<FitModelStep>;
    return std::array{F{"x", &FitModelStep::x}, F{"y", &FitModelStep::y}, F{"refit", &FitModelStep::refit}};
  }
};

/// Scores the model on one split: over all rows, per protected group and as the difference.
class CalculateMetricsStep : public Step {
 public:
  static void init(nb::handle self, nb::object x, nb::object pred, nb::object label, nb::object protected_,
                   nb::object bias_params, nb::object metrics);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object x = nb::none(), pred = nb::none(), label = nb::none(), protected_ = nb::none(), bias_params = nb::none(),
             metrics = nb::none();
  static constexpr auto fields() {
    using F = Field<CalculateMetricsStep>;
    return std::array{F{"x", &CalculateMetricsStep::x},
                      F{"pred", &CalculateMetricsStep::pred},
                      F{"label", &CalculateMetricsStep::label},
                      F{"protected", &CalculateMetricsStep::protected_},
                      F{"bias_params", &CalculateMetricsStep::bias_params},
                      F{"metrics", &CalculateMetricsStep::metrics}};
  }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  // The predictions this step made itself (None when `pred` came from the caller): they are
  // made again on every run, so that a refitted model is scored.
  nb::object own_pred_ = nb::none();
};

/// The three metric lists of a scored split: each metric's own value, its value per
/// protected group and its group difference, each where the metric's kind calls for it.
struct MetricLists {
  nb::list computed, protected_list, diff;
};
MetricLists metric_lists(nb::handle metrics, nb::handle pred, nb::handle label, nb::handle protected_values,
                         nb::handle data, nb::handle params);

/// Bins the continuous features of the store's dataset by quantiles of the training column.
class BinningStep : public Step {
 public:
  static void init(nb::handle self, nb::object binning_quantiles);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object binning_quantiles = nb::none();
  static constexpr auto fields() {
    return std::array{Field<BinningStep>{"binning_quantiles", &BinningStep::binning_quantiles}};
  }
};

/// The false-negative KPIs of a baseline data pipeline, per protected group.
class DataPipelineKPIsStep : public Step {
 public:
  static void init(nb::handle self);
  static void run(nb::handle self, nb::handle log, nb::handle pipeline);

  nb::object type = nb::none();
  static constexpr auto fields() {
    return std::array{Field<DataPipelineKPIsStep>{"type", &DataPipelineKPIsStep::type}};
  }
};

/// The false-negative KPIs of a model's predictions on a validation split, per protected
/// group: the two percentages, their difference and what follows from it, clamped at 0.
struct FalseNegativeKpis {
  double fn_privileged = 0.0;
  double fn_unprivileged = 0.0;
  double difference = 0.0;
  double mislabeled = 0.0;
  double gain = 0.0;

  /// Writes the five values into a KPI mapping under their names, in order.
  void write(nb::handle kpis) const;
};
FalseNegativeKpis false_negative_kpis(nb::handle target, nb::handle pred, nb::handle protected_values,
                                      nb::handle params, nb::handle log);

/// A bias dataset built from binned split tables, with its parent's history.
nb::object make_binned_dataset(nb::handle parent_dataset, nb::handle x_train_b, nb::handle y_train_b,
                               nb::handle protected_train_b, nb::handle x_valid_b, nb::handle y_valid_b,
                               nb::handle protected_valid_b, nb::handle x_test_b, nb::handle y_test_b,
                               nb::handle protected_test_b, nb::handle col, nb::handle name);

/// The bias parameters a pipeline was given, as the native record (read from the attributes of
/// any other object that stands in for one).
config::py::BiasParams bias_params_of(nb::handle params);

/// The default metric list of the steps and the data pipeline: [true_pos_rate].
nb::list default_metrics();

}  // namespace pellar::core::pipelines::py
