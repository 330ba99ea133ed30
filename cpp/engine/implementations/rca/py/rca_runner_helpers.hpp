#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "engine/entities/rca_config/rca_graph.hpp"
#include "engine/implementations/rca/rca_transitions.hpp"

namespace pellar::engine::implementations::rca::py {

using entities::rca_config::LineageTransitionOption;
using entities::rca_config::RcaGraph;

// Where an RCA walk goes after a node's tests, and how a pool test is bound to the data
// of one RCA context. Free functions over the RCA entities; they change none of their
// arguments except `update_parameter_and_metadata`, which edits its test in place.

using rca::NodeOutcome;

/// The parents of the dataset's state that qualify under the filters, in the order the
/// scan recorded them, as new dataset references. A parent's columns are all its
/// features without a filter, else the filter and the required base features that it has.
nb::list get_valid_parent_datastates(nb::handle dataset, nb::handle feature_filter, nb::handle required_base_features);

/// The option named by `value` (a member of `LineageTransitionOption` or its text);
/// NotImplementedError for any other value.
LineageTransitionOption lineage_option_of(nb::handle value);

/// The contexts one step up the lineage of the context's dataset that `option` follows;
/// each new context replaces that dataset, its entry point, child context and parents.
nb::list get_valid_parent_contexts(nb::handle rcacontext, nb::handle feature_filter, nb::handle entrypoint,
                                   LineageTransitionOption option, bool maintain_base_comparison_linkage);

/// `get_valid_parent_contexts`, where `repeated_records` says that the context's issues are
/// repeated records: a parent the walk does not follow, that a merge repeated them through,
/// is reached through its key (`lookup_keys`) and tested on it.
nb::list parent_contexts(nb::handle rcacontext, nb::handle feature_filter, nb::handle entrypoint,
                         LineageTransitionOption option, bool maintain_base_comparison_linkage, bool repeated_records);

/// The Python form: `current_node_has_issues` is True, False, or None for not tested.
bool is_valid_transition(const RcaGraph& agraph, nb::handle anedge, nb::handle current_node_has_issues);

/// The outcome of a node from its per-test flags (True, False, or None for a test that
/// did not run); an empty list counts as clean.
NodeOutcome node_outcome(nb::handle node_issues_stack);

/// The (target label, context) pairs to continue with after `node`: edges in the order
/// they were added, and per edge its contexts in order.
nb::list get_candidate_transitions(const RcaGraph& rca_graph, const std::string& node, nb::handle context,
                                   nb::handle issue_features, nb::handle node_issues_stack);
/// `get_candidate_transitions` for a node whose tests found repeated records or not (see
/// `parent_contexts`).
nb::list candidate_transitions(const RcaGraph& rca_graph, const std::string& node, nb::handle context,
                               nb::handle issue_features, nb::handle node_issues_stack, bool repeated_records);

/// Sets one parameter of the test and the entry `asubkey` of its metadata record.
void update_parameter_and_metadata(nb::handle test_config, nb::handle akey, nb::handle asubkey,
                                   nb::handle parameter_value, nb::handle metadata_value);

/// A deep copy of the test bound to the context's model, base features and datasets; the
/// label datasets only to a test that takes them.
nb::object update_config_with_context(nb::handle test_config, nb::handle current_context);

}  // namespace pellar::engine::implementations::rca::py
