#pragma once

#include <string_view>

namespace pellar::core::pipelines {

// Which of a scored split's three metric lists a metric enters, by its name: its own value
// (not for the group-gap metrics, which only have a meaning between groups), its value per
// protected group (not for the counterfactual fairness check) and its group difference (not
// for the plain rates, whose gaps are the gap metrics themselves).

struct MetricListRoles {
  bool computed = true;
  bool per_group = true;
  bool difference = true;
};

MetricListRoles metric_list_roles(std::string_view name);

}  // namespace pellar::core::pipelines
