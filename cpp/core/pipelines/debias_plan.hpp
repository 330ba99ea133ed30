#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/pipelines/false_negative_kpis.hpp"

namespace pellar::core::pipelines {

// The shape of a debias run: which stages it runs around the pipelines it is handed, and how
// the KPIs it reports are drawn from the repaired model's and the baseline's.

/// A stage of a debias run, in the order a run lists them.
enum class DebiasStage {
  kIdentify,          // the identification pipeline handed in
  kRepair,            // the repair pipeline handed in
  kFitRepairedModel,  // the model refitted on the newest repaired dataset
  kRepairedMetrics,   // its metrics on the repaired validation split
  kChangeStats,       // its predictions against the baseline model's
  kFitModel,          // the model fitted on the unrepaired training split
  kMetrics,           // its metrics on the unrepaired validation split
  kKpis,              // the run's KPIs against the baseline's
};

/// The stages of a debias run handed an identification and/or a repair pipeline: with a
/// repair, the identification (when given), the repair, the refit, its metrics, the
/// comparison and, after an identification, the KPIs; with an identification only, the
/// identification, the fit, the metrics and the KPIs. Nothing when it is handed neither:
/// the run's own steps are then the ones given to it.
std::optional<std::vector<DebiasStage>> debias_stages(bool identifies, bool repairs);

/// One KPI of a debias run measured against the baseline: the percentage by which the
/// figure fell, or nothing where the baseline's figure is 0 (the KPI then reads 0).
struct KpiChange {
  std::string_view key;
  std::optional<double> decrease;
};

/// The run's changes against the baseline, one per figure, in the order the KPIs list them.
/// Only the difference, the number mislabeled and the gain of each are read.
std::array<KpiChange, 3> kpi_changes(const FalseNegativeSummary& baseline, const FalseNegativeSummary& current);

}  // namespace pellar::core::pipelines
