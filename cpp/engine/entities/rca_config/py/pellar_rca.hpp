#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/rca_graph.hpp"

namespace pellar::engine::entities::rca_config::py {

using entities::py::Issues;
using entities::py::Loc;

/// The graph of an RCA plan: its stored edges (written ones, then those to "T") and the
/// node where a walk starts.
struct PellarRCA {
  std::vector<RcaEdge> graph;
  std::string default_entrypoint;
};

/// Validates transition options from a mapping (or takes options as they are).
std::optional<TransitionOptions> read_transition_options(nb::handle value, const Loc& loc, Issues& issues);
TransitionOptions validate_transition_options(nb::handle value);
/// The options as a map of their five fields (enumeration members, or their texts).
nb::dict dump_transition_options(const TransitionOptions& options, bool json_values);

/// A written edge read into a stored edge; labels are not checked here.
struct ProcessedEdge {
  nb::object source;
  nb::object target;
  std::optional<TransitionOptions> options;
};
/// Reads the third member of a written edge (the edge has at least two members).
ProcessedEdge process_edge(const std::vector<nb::object>& members, const Loc& loc, Issues& issues);
/// `process_edge` for Python callers: a tuple (source, target, options or None).
nb::tuple process_edge_py(nb::handle edge);

/// Validates a PellarRCA from a mapping, with every graph rule and the entry-point rule.
std::optional<PellarRCA> read_pellar_rca(nb::handle value, const Loc& loc, Issues& issues);
PellarRCA validate_pellar_rca(nb::handle value);
nb::dict dump_pellar_rca(const PellarRCA& rca, bool json_values);
/// The stored edges as (source, target, options or None) tuples.
nb::list graph_edges(const PellarRCA& rca);

/// Validating setters of the two enumerated options.
void set_condition(TransitionOptions& options, nb::handle value);
void set_lineage_transition_option(TransitionOptions& options, nb::handle value);

/// Equal plans: the same edges with the same options, and the same entry point.
bool pellar_rca_equals(const PellarRCA& rca, nb::handle other);

/// The graph queries of the Python view: the out-edges of `node` as (node, target) tuples,
/// or (node, target, options) with `data`; empty for an unknown node.
nb::list graph_out_edges(const RcaGraph& graph, const std::string& node, bool data);
/// Every edge as a (source, target) tuple.
nb::list graph_edge_list(const RcaGraph& graph);
/// The options of the edge u -> v as a mapping, or None.
nb::object graph_edge_data(const RcaGraph& graph, const std::string& u, const std::string& v);

/// Enumeration members by text, for the Python side.
nb::object transition_condition_member(TransitionCondition condition);
nb::object lineage_option_member(LineageTransitionOption option);

}  // namespace pellar::engine::entities::rca_config::py
