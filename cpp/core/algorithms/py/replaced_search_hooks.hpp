/*
 * Names the overridable tree operations as shared character arrays and brings GrowthHooksScope and
 * ReplacedSearchHooks into the py namespace. The names serve more than one tree family: some match
 * the virtual hooks of RecursiveTree, others the methods of BaseDecisionTree.
 */
#pragma once

#include "core/algorithms/trees/replaced_hooks.hpp"

namespace pellar::core::algorithms::py {

// The names of the overridable operations of segment trees. One address per name across
// the whole extension: the trampolines cache their lookups by that address.
namespace hook {
// `inline` is what gives each array its single address. A plain constexpr array at namespace scope
// has internal linkage, so each translation unit would hold its own copy and a lookup cached under
// one address would be missed from another. For the same reason pass these constants, not a string
// literal of equal text.
inline constexpr char is_categorical[] = "is_categorical";
inline constexpr char is_continuous[] = "is_continuous";
inline constexpr char is_split_feature[] = "is_split_feature";
inline constexpr char calculate_score[] = "calculate_score";
inline constexpr char better_split_score[] = "better_split_score";
inline constexpr char score_split_categorical[] = "score_split_categorical";
inline constexpr char score_split_continuous[] = "score_split_continuous";
inline constexpr char find_best_split[] = "find_best_split";
inline constexpr char stop_split[] = "stop_split";
inline constexpr char get_real_name[] = "get_real_name";
// Asked of the tree with the node as argument, while RecursiveTree's is_valid_segment is asked of
// the node itself, so the two names cannot stand in for each other.
inline constexpr char is_node_segment_valid[] = "is_node_segment_valid";
inline constexpr char simplify_segment_name[] = "simplify_segment_name";
inline constexpr char get_title[] = "get_title";
inline constexpr char create_split_node[] = "create_split_node";
inline constexpr char build_decision_tree[] = "build_decision_tree";
inline constexpr char get_segments[] = "get_segments";
inline constexpr char get_all_segments[] = "get_all_segments";
inline constexpr char as_dot[] = "as_dot";
inline constexpr char get_x_masked_feature[] = "get_x_masked_feature";
inline constexpr char get_x_masked[] = "get_x_masked";
inline constexpr char get_y_masked_feature[] = "get_y_masked_feature";
inline constexpr char get_y_masked[] = "get_y_masked";
inline constexpr char exceeds_threshold[] = "exceeds_threshold";
inline constexpr char score_split[] = "score_split";
inline constexpr char has_valid_children[] = "has_valid_children";
inline constexpr char score_condition[] = "score_condition";
inline constexpr char score_from_cache[] = "score_from_cache";
inline constexpr char initialize_score_measure[] = "initialize_score_measure";
inline constexpr char isleaf[] = "isleaf";
inline constexpr char is_valid_segment[] = "is_valid_segment";
inline constexpr char score_segment[] = "score_segment";
inline constexpr char get_measure[] = "get_measure";
inline constexpr char get_issue_segments_by_feature[] = "get_issue_segments_by_feature";
}  // namespace hook

using trees::GrowthHooksScope;
using trees::ReplacedSearchHooks;

}  // namespace pellar::core::algorithms::py
