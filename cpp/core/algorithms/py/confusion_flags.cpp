/*
 * Works out one byte of flag bits per row from a prediction column, a label column and, where
 * given, protected values. The pairs are compared first, then the outcome and group bits are added
 * on top. An empty result tells the caller that no flags could be made, so it needs another way to
 * its answer.
 */
#include "core/algorithms/py/confusion_flags.hpp"

#include <exception>
#include <utility>

#include "core/algorithms/confusion_counts.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/metrics/py/group_metrics.hpp"
#include "core/metrics/py/label_columns.hpp"

namespace pellar::core::algorithms::py {

std::optional<std::vector<std::uint8_t>> confusion_row_flags(nb::handle predictions, nb::handle labels,
                                                             const FlagSettings& settings) {
  metrics::py::LabelColumn pred = metrics::py::read_labels(predictions);
  metrics::py::LabelColumn label = metrics::py::read_labels(labels);
  if (pred.size() != label.size()) return std::nullopt;
  std::vector<std::uint8_t> flags(pred.size(), 0);
  if (pred.numeric && label.numeric) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      // The pair is compared as two columns of length one, so the metrics' own kernel decides what
      // counts as equal. The value 1 is assigned, not added with OR, so this pass must run before
      // the marks.
      flags[i] = metrics::count_equal(pred.values.subspan(i, 1), label.values.subspan(i, 1)) != 0 ? 1 : 0;
    }
  } else {
    nb::list left = metrics::py::column_objects(pred);
    nb::list right = metrics::py::column_objects(label);
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = metrics::py::python_equal(left[i], right[i]) ? 1 : 0;
  }
  // Adds one bit to the marked rows and leaves their other bits alone. It reads one entry per row,
  // so `marked` must be at least as long as `flags`.
  auto mark = [&](const std::vector<std::uint8_t>& marked, std::uint8_t flag) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (marked[i] != 0) flags[i] |= flag;
    }
  };
  // The rates compare labels with an outcome as they compare the pair: natively when both
  // columns are numeric, else as Python objects; the selection rate reads predictions alone.
  auto outcome_labels = [&](nb::handle outcome) {
    if (pred.numeric && label.numeric) return metrics::py::flags_equal(label, outcome);
    nb::list objects = metrics::py::column_objects(label);
    std::vector<std::uint8_t> equal(objects.size(), 0);
    for (std::size_t i = 0; i < equal.size(); ++i) equal[i] = metrics::py::python_equal(objects[i], outcome) ? 1 : 0;
    return equal;
  };
  mark(outcome_labels(settings.positive), row_flag::kPositiveLabel);
  mark(outcome_labels(settings.negative), row_flag::kNegativeLabel);
  mark(metrics::py::flags_equal(pred, settings.positive), row_flag::kPositivePrediction);
  if (!settings.protected_values.is_valid() || settings.protected_values.is_none()) return flags;
  // The groups as the difference selects them, over all rows at once.
  try {
    // If the second group fails after the first was marked, the whole result is dropped, so no
    // caller sees flags with half the groups.
    for (auto [group, flag] : {std::pair{&settings.privileged, row_flag::kPrivileged},
                               std::pair{&settings.unprivileged, row_flag::kUnprivileged}}) {
      nb::object members = metrics::py::group_mask(settings.protected_values, *group);
      metrics::py::LabelColumn chosen = metrics::py::read_labels(members);
      // Keeps the marking below from reading past the end of a shorter mask.
      if (chosen.size() != flags.size()) return std::nullopt;
      mark(metrics::py::flags_equal(chosen, nb::bool_(true)), flag);
    }
  } catch (nb::python_error&) {
    return std::nullopt;
  } catch (std::exception&) {
    return std::nullopt;
  }
  return flags;
}

}  // namespace pellar::core::algorithms::py
