/*
 * Decides whether a scan's metrics can be fed columns straight from a dataset's source frame, and
 * fetches those columns. Both entry points start from an empty result and fill in dataset states
 * only after the extra arguments and the metric list pass their tests. A null state therefore
 * means the shortcut does not apply, and it has to be tested before columns are requested.
 */
#include "core/snapshots/py/metric_scans_in_place.hpp"

#include <optional>

#include "common/py/conversions.hpp"
#include "core/snapshots/py/data_quality_columns_internal.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::snapshots::py {

namespace {

// The source column of `feature` (a feature or the target) of a dataset read in place.
nb::object source_column(const datasets::py::BasePandasDatasetMixin& state, nb::handle feature) {
  using datasets::py::BasePandasDatasetMixin;
  // The target is held in a part of its own, so its name is matched before the feature frame is
  // searched.
  if (feature.equal(state.target_name)) return state.source(BasePandasDatasetMixin::kTargetPart);
  nb::object source = state.source(BasePandasDatasetMixin::kFeaturesPart);
  // An unknown feature gives an invalid object instead of a lookup error, which
  // InPlaceSides::columns tests for.
  if (!common::py::sequence_contains(source.attr("columns"), feature)) return nb::object();
  return source[feature];
}

// The state of a dataset whose columns a metric would be given as its source frame holds
// them (in another order), or nothing.
const datasets::py::BasePandasDatasetMixin* read_in_place(nb::handle dataset) {
  if (dataset.is_none()) return nullptr;
  const datasets::py::BasePandasDatasetMixin* state = source_backed(dataset);
  if (state == nullptr) return nullptr;
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  // A dataset class that overrides either method could hand metrics different data from the source
  // frame, so both attributes must be the mixin's own objects.
  for (const char* read : {"get_segment_data", "feature"}) {
    if (!nb::getattr(dataset.type(), read).is(nb::getattr(mixin, read))) return nullptr;
  }
  return state;
}

}  // namespace

nb::object InPlaceChecks::column(nb::handle feature) const { return source_column(*state, feature); }

InPlaceChecks in_place_checks(bool base_only, nb::handle snapshot, nb::handle functions, const nb::kwargs& extra) {
  InPlaceChecks checks;
  if (!base_only || PyDict_Size(extra.ptr()) > 0) return checks;
  for (nb::handle metric : functions) {
    const std::optional<metrics::py::TypedColumnAnswer> answer = metrics::py::builtin_typed_answer(metric);
    if (!answer) return checks;
    checks.metrics.push_back(nb::borrow(metric));
    checks.answers.push_back(*answer);
  }
  // Set last: an early return above can leave metrics and answers partly filled, but state is then
  // still null.
  checks.state = read_in_place(snapshot_dataset(snapshot));
  return checks;
}

std::optional<std::pair<nb::object, nb::object>> InPlaceSides::columns(nb::handle feature) const {
  if (base == nullptr || comparison == nullptr) return std::nullopt;
  nb::object first = source_column(*base, feature);
  nb::object second = source_column(*comparison, feature);
  if (!first.is_valid() || !second.is_valid()) return std::nullopt;
  return std::pair{std::move(first), std::move(second)};
}

InPlaceSides in_place_sides(nb::handle snapshot, nb::handle functions, nb::handle missing_categories,
                            const nb::kwargs& extra) {
  InPlaceSides sides;
  // Without the length test, an empty metric list would pass the loop below and switch the
  // shortcut on.
  if (PyDict_Size(extra.ptr()) > 0 || !missing_categories.is_valid() || nb::len(functions) == 0) return sides;
  for (nb::handle metric : functions) {
    if (!metric.is(missing_categories)) return sides;
  }
  sides.base = read_in_place(snapshot_dataset(snapshot));
  sides.comparison = read_in_place(snapshot_comparison_dataset(snapshot));
  return sides;
}

}  // namespace pellar::core::snapshots::py
