#pragma once

#include <cstddef>
#include <string_view>

#include "core/datasets/condition.hpp"

namespace pellar::core::datasets {

// A conjunction whose leading part was evaluated before (a decision tree's parent node, for
// one) needs only its last clause evaluated, joined with the remembered rows.

/// Where `text` (parsed as `tree`) splits into its leading conjunction and its last clause:
/// the position of its last " and " outside quotes, backticks and parentheses, or npos when
/// there is none or the condition holds a disjunction (whose " and " binds more tightly).
/// The clause starts five characters after the position.
std::size_t last_conjunct_cut(std::string_view text, const ConditionTree& tree);

}  // namespace pellar::core::datasets
