/*
 * Turns Python values into checked RCA plans, and plans and graphs back into Python values. The
 * read functions add problems to an Issues list and return nullopt, while the validate functions
 * start with an empty list, call them and raise what was gathered. read_pellar_rca hands the graph
 * field to read_graph, which passes the written edges through process_edge and
 * read_transition_options, and then checks the entry point against the stored edges. The dump
 * functions go the other way, and plan equality is built on them.
 */
#include "engine/entities/rca_config/py/pellar_rca.hpp"

#include <unordered_map>
#include <utility>

#include "common/str_cat.hpp"
#include "engine/entities/names.hpp"

namespace pellar::engine::entities::rca_config::py {
namespace {

using entities::py::extend;
using entities::py::FieldReader;
using entities::py::py_repr;
using entities::py::to_boolean;
using entities::py::to_text;

// Rule messages, kept verbatim.
std::string invalid_edge_message(nb::handle edge) {
  // nb::list makes tuples and lists look alike in the message: the edge ("A",) is shown as ['A'].
  return common::str_cat("Invalid edge ", py_repr(nb::list(edge)), ". A valid edge must be a tuple with at least ",
                         kMinEdgeComponents, " members.");
}

// A key that keeps written labels of different kinds apart before labels are checked.
std::string label_key(nb::handle label) {
  // Text is its own key. The text "1" gets the key 1, while the number 1 gets the byte \x01
  // followed by 1, so the cycle search treats them as two nodes.
  if (nb::isinstance<nb::str>(label)) return nb::cast<std::string>(label);
  return std::string("\x01") + py_repr(label);
}

bool is_terminal(nb::handle label) {
  return nb::isinstance<nb::str>(label) && nb::cast<std::string_view>(label) == kTerminalLabel;
}

// Rules 1 to 8 on the written graph; the first failing rule ends the validation.
std::optional<std::vector<RcaEdge>> read_graph(nb::handle value, const Loc& loc, Issues& issues) {
  auto written = entities::py::to_items(value, loc, issues);
  if (!written) return std::nullopt;
  std::vector<std::vector<nb::object>> edges;
  for (const nb::object& edge : *written) {  // 1. edge shape
    if (!nb::isinstance<nb::list>(edge) && !nb::isinstance<nb::tuple>(edge)) {
      issues.push_back(
          {loc, common::str_cat("Invalid edge ", py_repr(edge), ". A valid edge must be a list of labels.")});
      return std::nullopt;
    }
    // This is only a lower limit: an edge of four members passes, and process_edge ignores the
    // fourth.
    if (nb::len(edge) < kMinEdgeComponents) {
      issues.push_back({loc, invalid_edge_message(edge)});
      return std::nullopt;
    }
    std::vector<nb::object> members;
    for (nb::handle member : edge) members.push_back(nb::borrow(member));
    edges.push_back(std::move(members));
  }

  {  // 2. cycles through two or more labels, by strongly connected components
    // This runs before options are read and labels are checked, so a cycle is reported ahead of a
    // bad third member or a label that is not text. Options play no part here and stay nullopt.
    std::vector<RcaEdge> labels_only;
    std::unordered_map<std::string, nb::object> written_label;
    for (const auto& members : edges) {
      std::string source = label_key(members[0]);
      std::string target = label_key(members[1]);
      // try_emplace keeps the first object written for a key, so the message can show the caller's
      // labels instead of the internal keys.
      written_label.try_emplace(source, members[0]);
      written_label.try_emplace(target, members[1]);
      labels_only.push_back({source, target, std::nullopt});
    }
    std::vector<std::string> cycle = RcaGraph(labels_only).find_cycle();
    if (!cycle.empty()) {
      nb::list shown;
      for (const std::string& key : cycle) shown.append(written_label.at(key));
      issues.push_back({loc, common::str_cat("Found one cycle for the nodes \"", py_repr(shown),
                                             "\". The RCA graph cannot contain cycles.")});
      return std::nullopt;
    }
  }

  std::vector<ProcessedEdge> processed;  // 3. reading
  // The list may already hold problems from elsewhere in the input, so growth since this point is
  // the test, not emptiness.
  std::size_t before = issues.size();
  for (std::size_t i = 0; i < edges.size(); ++i)
    processed.push_back(process_edge(edges[i], extend(loc, std::to_string(i)), issues));
  // The count is the only sign of failure here, because process_edge returns nullopt options both
  // for a written None and for options that could not be read. Checking after the loop lets one
  // pass report bad options in several edges.
  if (issues.size() != before) return std::nullopt;

  for (const ProcessedEdge& edge : processed) {  // 4. "T" is never a source
    if (is_terminal(edge.source)) {
      issues.push_back({loc, "The terminal node \"T\" canot be used as a non-terminal node."});
      return std::nullopt;
    }
  }

  if (processed.empty()) {  // 6. emptiness (only an empty written list reaches it)
    issues.push_back({loc, "Empty DAG for RCA graph."});
    return std::nullopt;
  }

  // RcaEdge holds strings, so this is where Python labels become C++ text. A bad target in the
  // third edge is reported at loc, "2", "1". An edge with a bad label is skipped for now, and the
  // count below then refuses the whole graph.
  std::vector<RcaEdge> stored;  // 7. labels must be text
  for (std::size_t i = 0; i < processed.size(); ++i) {
    auto source = to_text(processed[i].source, extend(extend(loc, std::to_string(i)), "0"), issues);
    auto target = to_text(processed[i].target, extend(extend(loc, std::to_string(i)), "1"), issues);
    if (source && target) stored.push_back({*source, *target, processed[i].options});
  }
  if (issues.size() != before) return std::nullopt;
  // The number 5 comes after 7 because the implicit edges are worked out from text labels. The
  // result is what the plan keeps, so it also holds edges the caller never wrote.
  stored = add_terminal_edges(std::move(stored));  // 5. implicit edges to "T"

  // Rule 2 leaves loops of a single label to this step. An edge ("A", "A", {}) reads
  // switch_to_parent_context as false and is refused, while the same edge with that option set to
  // true is kept.
  RcaGraph graph(stored);  // 8. self loops must switch to the parent context
  for (const std::string& label : graph.self_loops()) {
    // The label comes from this same graph, so the index is present and can be dereferenced.
    std::size_t node = *graph.index(label);
    for (const RcaGraph::OutEdge& edge : graph.out_edges(node)) {
      if (edge.target == node && !edge.options.switch_to_parent_context) {
        issues.push_back({loc, common::str_cat("Self loops with no context switch ",
                                               py_repr(nb::make_tuple(label, label)), " are not allowed.")});
        return std::nullopt;
      }
    }
  }
  return stored;
}

}  // namespace

// The lookup goes through the member's text, so the C++ table and the Python enumeration have to
// agree on the texts.
nb::object transition_condition_member(TransitionCondition condition) {
  return entities::py::enum_member("TransitionCondition", enum_text(kTransitionConditionMembers, condition));
}

nb::object lineage_option_member(LineageTransitionOption option) {
  return entities::py::enum_member("LineageTransitionOption", enum_text(kLineageTransitionOptionMembers, option));
}

std::optional<TransitionOptions> read_transition_options(nb::handle value, const Loc& loc, Issues& issues) {
  // Options that are already built are taken without reading their fields again.
  if (nb::isinstance<TransitionOptions>(value)) return nb::cast<TransitionOptions>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  // The two enumerated fields take their defaults from the struct, while the three flags below
  // default to a literal false.
  TransitionOptions defaults;
  auto condition = reader.with_default<TransitionCondition>(
      "condition", defaults.condition, [](nb::handle v, const Loc& at, Issues& out) {
        return entities::py::to_enum<TransitionCondition>(kTransitionConditionMembers, v, at, out);
      });
  auto switch_parent = reader.with_default<bool>("switch_to_parent_context", false, to_boolean);
  auto lineage = reader.with_default<LineageTransitionOption>(
      "lineage_transition_option", defaults.lineage_transition_option, [](nb::handle v, const Loc& at, Issues& out) {
        return entities::py::to_enum<LineageTransitionOption>(kLineageTransitionOptionMembers, v, at, out);
      });
  auto linkage = reader.with_default<bool>("maintain_base_comparison_linkage", false, to_boolean);
  auto feature_filter = reader.with_default<bool>("feature_filter", false, to_boolean);
  // All five fields are read before this check, so one call can report several bad fields. The
  // dereferences below rely on it.
  if (reader.failures() > 0) return std::nullopt;
  return TransitionOptions{*condition, *switch_parent, *lineage, *linkage, *feature_filter};
}

TransitionOptions validate_transition_options(nb::handle value) {
  Issues issues;
  auto options = read_transition_options(value, {}, issues);
  // This has to come before the dereference, since options is empty when reading failed.
  entities::py::raise_if_failed("PellarRCATransitionOptions", issues);
  return *options;
}

nb::dict dump_transition_options(const TransitionOptions& options, bool json_values) {
  nb::dict out;
  // Both arms are made nb::object because the conditional operator needs one common type.
  out["condition"] = json_values ? nb::object(nb::str(enum_text(kTransitionConditionMembers, options.condition)))
                                 : transition_condition_member(options.condition);
  out["switch_to_parent_context"] = options.switch_to_parent_context;
  out["lineage_transition_option"] =
      json_values ? nb::object(nb::str(enum_text(kLineageTransitionOptionMembers, options.lineage_transition_option)))
                  : lineage_option_member(options.lineage_transition_option);
  out["maintain_base_comparison_linkage"] = options.maintain_base_comparison_linkage;
  out["feature_filter"] = options.feature_filter;
  return out;
}

// Needs at least two members, which both callers check first. The labels pass through untouched,
// and members after the third are ignored.
ProcessedEdge process_edge(const std::vector<nb::object>& members, const Loc& loc, Issues& issues) {
  ProcessedEdge edge{members[0], members[1], std::nullopt};
  // A missing third member and a written None differ: ("A", "B") gets default options, while ("A",
  // "B", None) gets none at all.
  if (members.size() == kMinEdgeComponents) {
    edge.options = TransitionOptions{};
    return edge;
  }
  nb::handle third = members[2];
  // This is an identity test, so only the real booleans take the short form: True means a
  // transition on failure, False one on success. The numbers 1 and 0 go on to
  // read_transition_options instead.
  if (third.is(Py_True) || third.is(Py_False)) {
    TransitionOptions options;
    options.condition = third.is(Py_True) ? TransitionCondition::kFailure : TransitionCondition::kSuccess;
    edge.options = options;
  } else if (third.is_none()) {
    edge.options = std::nullopt;
  } else {
    // A failed read also leaves nullopt, so callers must look at issues to tell it from None.
    edge.options = read_transition_options(third, extend(loc, "2"), issues);
  }
  return edge;
}

nb::tuple process_edge_py(nb::handle edge) {
  Issues issues;
  auto members = entities::py::to_items(edge, {}, issues);
  // The size is checked here because process_edge indexes the first two members unconditionally.
  if (members && members->size() < kMinEdgeComponents) issues.push_back({{}, invalid_edge_message(edge)});
  entities::py::raise_if_failed("process_edge", issues);
  ProcessedEdge processed = process_edge(*members, {}, issues);
  // Shape problems were raised above under the name process_edge, so what is raised here comes
  // from reading the third member.
  entities::py::raise_if_failed("PellarRCATransitionOptions", issues);
  return nb::make_tuple(processed.source, processed.target,
                        processed.options ? nb::cast(*processed.options) : nb::none());
}

std::optional<PellarRCA> read_pellar_rca(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<PellarRCA>(value)) return nb::cast<PellarRCA>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  auto graph = reader.required("graph", read_graph);
  auto entrypoint = reader.required("default_entrypoint", to_text);
  if (reader.failures() > 0) return std::nullopt;
  // The search covers stored edges, so a label whose only outgoing edge is an implicit one to "T"
  // also qualifies. A label that is only ever a target does not.
  bool known = false;  // 9. the entry point is the source of some stored edge
  for (const RcaEdge& edge : *graph) known = known || edge.source == *entrypoint;
  if (!known) {
    issues.push_back({loc, common::str_cat("Unknown default entry point \"", *entrypoint, "\" for RCA graph.")});
    return std::nullopt;
  }
  return PellarRCA{std::move(*graph), std::move(*entrypoint)};
}

PellarRCA validate_pellar_rca(nb::handle value) {
  Issues issues;
  auto rca = read_pellar_rca(value, {}, issues);
  entities::py::raise_if_failed("PellarRCA", issues);
  return *rca;
}

// With json_values an edge is a list with its options as a plain map; without it, a tuple holding
// a copy of the options object. Missing options are None in both forms.
nb::dict dump_pellar_rca(const PellarRCA& rca, bool json_values) {
  nb::list graph;
  for (const RcaEdge& edge : rca.graph) {
    nb::object options = nb::none();
    if (edge.options)
      options = json_values ? nb::object(dump_transition_options(*edge.options, true)) : nb::cast(*edge.options);
    nb::list item;
    item.append(nb::str(edge.source.c_str()));
    item.append(nb::str(edge.target.c_str()));
    item.append(options);
    graph.append(json_values ? nb::object(item) : nb::object(nb::tuple(item)));
  }
  nb::dict out;
  out["graph"] = graph;
  out["default_entrypoint"] = rca.default_entrypoint;
  return out;
}

// The dict is a temporary that dies with this statement; borrow takes a reference of its own, so
// the list outlives it.
nb::list graph_edges(const PellarRCA& rca) { return nb::borrow<nb::list>(dump_pellar_rca(rca, false)["graph"]); }

void set_condition(TransitionOptions& options, nb::handle value) {
  Issues issues;
  auto member = entities::py::to_enum<TransitionCondition>(kTransitionConditionMembers, value, {"condition"}, issues);
  // Raising before the assignment leaves the old condition in place when the value is refused.
  entities::py::raise_if_failed("PellarRCATransitionOptions", issues);
  options.condition = *member;
}

void set_lineage_transition_option(TransitionOptions& options, nb::handle value) {
  Issues issues;
  auto member = entities::py::to_enum<LineageTransitionOption>(kLineageTransitionOptionMembers, value,
                                                               {"lineage_transition_option"}, issues);
  entities::py::raise_if_failed("PellarRCATransitionOptions", issues);
  options.lineage_transition_option = *member;
}

bool pellar_rca_equals(const PellarRCA& rca, nb::handle other) {
  if (!nb::isinstance<PellarRCA>(other)) return false;
  // Comparing plain lists and maps makes edge order count: A to B then A to C is not equal to the
  // same two edges in reverse.
  return dump_pellar_rca(rca, true).equal(dump_pellar_rca(nb::cast<const PellarRCA&>(other), true));
}

nb::list graph_out_edges(const RcaGraph& graph, const std::string& node, bool data) {
  nb::list edges;
  auto index = graph.index(node);
  if (!index) return edges;
  for (const RcaGraph::OutEdge& e : graph.out_edges(*index)) {
    // Out-edges store the target as an index, which labels() turns back into text.
    const std::string& target = graph.labels()[e.target];
    if (data) {
      edges.append(nb::make_tuple(node, target, dump_transition_options(e.options, false)));
    } else {
      edges.append(nb::make_tuple(node, target));
    }
  }
  return edges;
}

nb::list graph_edge_list(const RcaGraph& graph) {
  nb::list edges;
  for (const auto& [source, target] : graph.edges()) edges.append(nb::make_tuple(source, target));
  return edges;
}

nb::object graph_edge_data(const RcaGraph& graph, const std::string& u, const std::string& v) {
  const TransitionOptions* options = graph.edge_options(u, v);
  // A null pointer means the graph has no such edge, which Python callers see as None.
  if (options == nullptr) return nb::none();
  return dump_transition_options(*options, false);
}

}  // namespace pellar::engine::entities::rca_config::py
