#include "core/snapshots/py/metric_scans_in_place.hpp"

#include <optional>

#include "common/py/conversions.hpp"
#include "core/snapshots/py/data_quality_columns_internal.hpp"
#include "core/snapshots/py/scan_dataset.hpp"

namespace pellar::core::snapshots::py {

nb::object InPlaceChecks::column(nb::handle feature) const {
  using datasets::py::BasePandasDatasetMixin;
  if (feature.equal(state->target_name)) return state->source(BasePandasDatasetMixin::kTargetPart);
  nb::object source = state->source(BasePandasDatasetMixin::kFeaturesPart);
  if (!common::py::sequence_contains(source.attr("columns"), feature)) return nb::object();
  return source[feature];
}

InPlaceChecks in_place_checks(bool base_only, nb::handle snapshot, nb::handle functions, const nb::kwargs& extra) {
  InPlaceChecks checks;
  if (!base_only || PyDict_Size(extra.ptr()) > 0) return checks;
  for (nb::handle metric : functions) {
    const std::optional<metrics::py::TypedColumnAnswer> answer = metrics::py::builtin_typed_answer(metric);
    if (!answer) return checks;
    checks.metrics.push_back(nb::borrow(metric));
    checks.answers.push_back(*answer);
  }
  nb::object base = snapshot_dataset(snapshot);
  if (base.is_none()) return checks;
  const datasets::py::BasePandasDatasetMixin* state = source_backed(base);
  if (state == nullptr) return checks;
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  for (const char* read : {"get_segment_data", "feature"}) {
    if (!nb::getattr(base.type(), read).is(nb::getattr(mixin, read))) return checks;
  }
  checks.state = state;
  return checks;
}

}  // namespace pellar::core::snapshots::py
