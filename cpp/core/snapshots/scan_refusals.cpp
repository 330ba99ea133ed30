#include "core/snapshots/scan_refusals.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace pellar::core::snapshots {

std::optional<std::string> threshold_refusal(std::string_view where, bool real, double value, bool share,
                                             std::string_view shown) {
  std::string said = "threshold ";
  said.append(where);
  if (!real || !(value >= 0.0)) return said.append(" must be a number of at least 0; got ").append(shown).append(".");
  if (share && !(value <= 1.0)) {
    return said.append(" is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got ")
        .append(shown)
        .append(".");
  }
  return std::nullopt;
}

bool threshold_is_share(std::string_view scan_name) {
  return scan_name == "scan_missing_data" || scan_name == "scan_sparsity";
}

bool scan_is_pandas_only(std::string_view scan_class) {
  static constexpr std::array<std::string_view, 5> kPandasOnly = {
      "MixedDatatypesMetricScan", "DistributionChangeMetricScan", "ConceptDriftMetricScan", "TargetLeakageScan",
      "DemographicLeakageScan"};
  return std::find(kPandasOnly.begin(), kPandasOnly.end(), scan_class) != kPandasOnly.end();
}

std::string pandas_only_refusal(std::string_view operation, std::string_view backend) {
  std::string said(operation);
  return said.append(" runs on pandas datasets only, and this snapshot holds a ")
      .append(backend)
      .append(" dataset; build pandas datasets of the same rows (toPandas() of each split) to run it.");
}

std::string spark_predictions_refusal(std::string_view operation) {
  std::string said(operation);
  return said.append(
      " needs the model's predictions of Spark rows, which the Spark predictions handler makes: "
      "`import pellar_navlet.spark.models` registers it (importing pellar_navlet.spark alone does not), "
      "or give the dataset stored predictions.");
}

std::string untested_reason(const UntestedFeature& feature) {
  if (feature.target) return "it is the target, which is categorical; the z-score test takes numbers only";
  if (!feature.column) return "it is not a column of the dataset";
  if (feature.categorical) {
    return "it is typed categorical, and the z-score test takes continuous features only (name it in cont_col "
           "when its values are numbers)";
  }
  return "it is not a continuous feature (an id or date feature), and the z-score test takes continuous features only";
}

Unjudged unjudged_kind(bool absent, double value, bool within_chance) {
  if (absent) return Unjudged::kNoValue;
  if (std::isnan(value)) return Unjudged::kNaN;
  return within_chance ? Unjudged::kWithinChance : Unjudged::kJudged;
}

std::string unjudged_line(Unjudged kind, std::string_view measure, std::string_view feature, std::string_view measured,
                          std::string_view p_value) {
  std::string said(kind == Unjudged::kWithinChance ? "Concept drift measure '" : "Drift measure '");
  said.append(measure).append("' for ").append(feature);
  if (kind == Unjudged::kWithinChance) {
    said.append(" = ")
        .append(measured)
        .append(" crosses its threshold, but the change of the target's distribution is within chance (p = ")
        .append(p_value)
        .append(")");
  } else {
    said.append(kind == Unjudged::kNoValue ? " has no value" : " is NaN");
  }
  return said.append("; it is counted as tested without an issue.");
}

}  // namespace pellar::core::snapshots
