#include "core/snapshots/scan_refusals.hpp"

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

std::string untested_reason(const UntestedFeature& feature) {
  if (feature.target) return "it is the target, which is categorical; the z-score test takes numbers only";
  if (!feature.column) return "it is not a column of the dataset";
  if (feature.categorical) {
    return "it is typed categorical, and the z-score test takes continuous features only (name it in cont_col "
           "when its values are numbers)";
  }
  return "it is not a continuous feature (an id or date feature), and the z-score test takes continuous features only";
}

}  // namespace pellar::core::snapshots
