#include "engine/implementations/rca/py/rca_runner_helpers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/duplicate_candidates.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_dataset.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/implementations/rca/lookup_keys.hpp"

namespace pellar::engine::implementations::rca::py {
namespace {

using entities::rca_config::TransitionOptions;
using entities::rca_config::py::PellarDataset;
using entities::rca_config::py::PellarTestContext;

using ContextMember = nb::object PellarTestContext::*;

/// The member of a context that an option follows to its parents, and replaces.
ContextMember followed_member(LineageTransitionOption option) {
  switch (option) {
    case LineageTransitionOption::kBase:
      return &PellarTestContext::dataset;
    case LineageTransitionOption::kComparison:
      return &PellarTestContext::comparison_dataset;
    case LineageTransitionOption::kComparisonLabel:
      return &PellarTestContext::comparison_dataset_labels;
    case LineageTransitionOption::kBaseLabel:
      return &PellarTestContext::dataset_labels;
  }
  throw common::NotSupported("Unknown data lineage transition specified.");
}

bool has_feature(nb::handle state, nb::handle feature) {
  return common::py::truth(state.attr("feature_present_in_datastate")(feature));
}

/// A test's flag: True, False, or None for a test that did not run.
std::optional<bool> issue_flag(nb::handle flag) {
  if (flag.is_none()) return std::nullopt;
  return common::py::truth(flag);
}

/// The column names of a data state, as the walk compares them.
std::vector<std::string> column_texts(nb::handle state) {
  std::vector<std::string> texts;
  for (nb::handle feature : state.attr("features")) texts.push_back(common::py::text_of(feature));
  return texts;
}

/// The names of a pandas frame's index levels, a name that is no text as an empty name.
std::vector<std::string> index_levels(nb::handle frame) {
  std::vector<std::string> levels;
  for (nb::handle name : nb::object(frame.attr("index").attr("names"))) {
    levels.push_back(nb::isinstance<nb::str>(name) ? common::py::text_of(name) : std::string());
  }
  return levels;
}

/// The pandas frame of a scanned state, or an invalid object for other data.
nb::object frame_of(nb::handle state) {
  // A dataset's state is whatever the caller set; only a scanned one holds a frame.
  const entities::scanner::py::State* scanned = entities::scanner::py::as_state(state);
  if (scanned == nullptr) return nb::object();
  nb::object value = scanned->value();
  if (!value.is_valid() || !nb::isinstance(value, common::py::cached_module("pandas").attr("DataFrame")))
    return nb::object();
  return value;
}

/// Whether two rows of `key` (a frame of the key's columns, each a name) may hold one value of
/// it: they share its values' hash.
bool may_repeat(nb::handle key, std::size_t columns) {
  core::datasets::py::FrameTable table;
  try {
    table = core::datasets::py::frame_table(key);
  } catch (const nb::python_error&) {
    return false;  // columns the frame does not hold as one column a name: no key is read
  }
  std::vector<const core::datasets::TableColumn*> read;
  for (const core::datasets::TableColumn& column : table.table->columns()) read.push_back(&column);
  if (read.size() != columns) return false;
  const auto rows = static_cast<std::int64_t>(nb::len(key));
  nb::gil_scoped_release release;
  return !core::datasets::duplicate_candidates(read, rows).empty();
}

nb::list names_of(const std::vector<std::string>& key) {
  nb::list names;
  for (const std::string& column : key) names.append(nb::str(column.c_str(), column.size()));
  return names;
}

/// The table a lookup holding the merge's key only as its index was made from: the nearest
/// ancestor that holds the key as columns, reached through tables that hold it as their index
/// (`set_index` and the steps after it); none where the lineage holds no such table.
nb::object key_columns_holder(nb::handle lookup, const entities::scanner::MergeKeys& merge) {
  std::vector<nb::object> reached{nb::borrow(lookup)};
  for (std::size_t next = 0; next < reached.size(); ++next) {
    for (const nb::object& parent : entities::scanner::py::ordered_parents(reached[next])) {
      if (std::any_of(reached.begin(), reached.end(), [&](const nb::object& known) { return known.is(parent); }))
        continue;
      const std::vector<std::string> columns = column_texts(parent);
      if (!entities::scanner::right_key_in(merge, columns).empty()) return parent;
      nb::object frame = frame_of(parent);
      if (frame.is_valid() && !entities::scanner::right_key_in_index(merge, columns, index_levels(frame)).empty())
        reached.push_back(parent);
    }
  }
  return nb::object();
}

/// A parent that the walk may reach through the merge's key: the table tested on the key (the
/// parent, or the table a lookup keyed by its index was made from), and the key.
struct KeyedParent {
  nb::object table;
  std::vector<std::string> key;
};

/// The merge's right key, where the parent's pandas frame holds it and two of its rows may
/// repeat it (they share its values' hash), with the table that holds it as columns; no key
/// otherwise. A key the parent holds only as its index is read from the index's levels.
KeyedParent repeated_key(nb::handle parent, const entities::scanner::MergeKeys& merge,
                         const std::vector<std::string>& columns) {
  nb::object frame = frame_of(parent);
  if (!frame.is_valid()) return {};
  std::vector<std::string> key = entities::scanner::right_key_in(merge, columns);
  if (!key.empty()) {
    nb::object values;
    try {
      values = frame[names_of(key)];
    } catch (const nb::python_error&) {
      return {};  // a name the frame holds twice, or not as a column
    }
    return may_repeat(values, key.size()) ? KeyedParent{nb::borrow(parent), key} : KeyedParent{};
  }
  key = entities::scanner::right_key_in_index(merge, columns, index_levels(frame));
  if (key.empty()) return {};
  nb::object levels;
  try {
    levels = frame.attr("index").attr("to_frame")(nb::arg("index") = false)[names_of(key)];
  } catch (const nb::python_error&) {
    return {};  // levels of one name: no key is read
  }
  if (!may_repeat(levels, key.size())) return {};
  nb::object holder = key_columns_holder(parent, merge);
  return holder.is_valid() ? KeyedParent{holder, key} : KeyedParent{};
}

/// A parent the walk does not follow, as it reaches it: the table tested (the parent, or the
/// table its key's columns were made from) and the key, a list of that table's own column
/// objects; no key for a parent the walk does not reach.
struct LookupReach {
  nb::object table;
  nb::list key;
};

/// Per parent of `state`, how the walk reaches a parent it does not follow; see `lookup_keys`.
std::vector<LookupReach> lookup_keys_of(nb::handle state, const std::vector<nb::object>& parents,
                                        const std::vector<bool>& followed) {
  std::vector<LookupReach> reaches(parents.size());
  for (std::size_t i = 0; i < parents.size(); ++i) reaches[i].table = parents[i];
  const bool some_followed = std::find(followed.begin(), followed.end(), true) != followed.end();
  const bool some_not = std::find(followed.begin(), followed.end(), false) != followed.end();
  if (parents.size() < 2 || !some_followed || !some_not) return reaches;
  const std::optional<entities::scanner::MergeKeys> merge = entities::scanner::py::merge_keys_of_state(state);
  std::vector<ParentTable> tables;
  std::vector<std::vector<std::string>> repeated(parents.size());
  for (std::size_t i = 0; i < parents.size(); ++i) {
    tables.push_back({column_texts(parents[i]), nb::len(parents[i]), followed[i]});
    if (!merge || followed[i]) continue;
    KeyedParent keyed = repeated_key(parents[i], *merge, tables.back().columns);
    if (keyed.key.empty()) continue;
    repeated[i] = std::move(keyed.key);
    reaches[i].table = std::move(keyed.table);
  }
  const std::vector<std::vector<std::string>> texts =
      lookup_keys(column_texts(state), nb::len(state), tables, repeated);
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (texts[i].empty()) continue;
    for (nb::handle feature : nb::object(reaches[i].table.attr("features"))) {
      if (std::find(texts[i].begin(), texts[i].end(), common::py::text_of(feature)) != texts[i].end())
        reaches[i].key.append(feature);
    }
  }
  return reaches;
}

}  // namespace

namespace {

/// A parent the walk goes on to: its reference, and the key it is reached through (none
/// for a parent that holds the columns the walk follows).
struct ParentReference {
  nb::object reference;
  nb::object key;
};

std::vector<ParentReference> parent_references(nb::handle dataset, nb::handle feature_filter,
                                               nb::handle required_base_features, bool repeated_records) {
  bool required = !required_base_features.is_none() && nb::len(required_base_features) > 0;
  // A parent tested for the issue features keeps the base features too, so that the
  // tests that need them still find them.
  nb::object column_filter = nb::none();
  if (!feature_filter.is_none()) {
    nb::set wanted = entities::py::new_set(feature_filter);
    if (required) {
      for (nb::handle feature : required_base_features) wanted.add(feature);
    }
    column_filter = wanted;
  }
  // A table melted long holds the sought columns' values under a measure: the walk goes on
  // to the table it melted.
  const auto lacking = [&](nb::handle parent) {
    std::vector<nb::object> names;
    if (feature_filter.is_none()) return names;
    if (required) {
      for (nb::handle feature : required_base_features) {
        if (!has_feature(parent, feature)) names.push_back(nb::borrow(feature));
      }
      return names;
    }
    for (nb::handle feature : feature_filter) {
      if (has_feature(parent, feature)) return std::vector<nb::object>();
    }
    for (nb::handle feature : feature_filter) names.push_back(nb::borrow(feature));
    return names;
  };
  const auto qualifies = [&](nb::handle parent) {
    if (feature_filter.is_none()) return true;
    if (!required) {
      for (nb::handle feature : feature_filter) {
        if (has_feature(parent, feature)) return true;
      }
      return false;
    }
    for (nb::handle feature : required_base_features) {
      if (!has_feature(parent, feature)) return false;
    }
    return true;
  };
  nb::object state = dataset.attr("state");
  const std::vector<nb::object> parents = entities::scanner::py::parents_through_long_tables(state, lacking);
  std::vector<bool> followed;
  for (const nb::object& parent : parents) followed.push_back(qualifies(parent));
  if (repeated_records) {
    // A table that a step combined from a parent's rows repeats its key as that step made it.
    const std::vector<std::string> columns = column_texts(state);
    for (std::size_t i = 0; i < parents.size(); ++i) {
      if (followed[i] && combined_from(columns, nb::len(state), {column_texts(parents[i]), nb::len(parents[i]), true}))
        followed[i] = false;
    }
  }
  const std::vector<LookupReach> reaches =
      repeated_records ? lookup_keys_of(state, parents, followed) : std::vector<LookupReach>(parents.size());
  std::vector<ParentReference> references;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (followed[i]) {
      references.push_back(
          {nb::cast(PellarDataset::from_scanned_state(parents[i], nb::bool_(false), column_filter)), nb::none()});
    } else if (nb::len(reaches[i].key) > 0) {
      const LookupReach& reach = reaches[i];
      references.push_back(
          {nb::cast(PellarDataset::from_scanned_state(reach.table, nb::bool_(false), reach.key)), reach.key});
    }
  }
  return references;
}

}  // namespace

nb::list get_valid_parent_datastates(nb::handle dataset, nb::handle feature_filter, nb::handle required_base_features) {
  nb::list references;
  for (const ParentReference& parent : parent_references(dataset, feature_filter, required_base_features, false))
    references.append(parent.reference);
  return references;
}

LineageTransitionOption lineage_option_of(nb::handle value) {
  // The enumeration's members are texts, so a member and its text read alike.
  if (nb::isinstance<nb::str>(value)) {
    const char* text = PyUnicode_AsUTF8(value.ptr());
    if (text == nullptr) throw nb::python_error();
    auto option = entities::enum_from_text<LineageTransitionOption>(
        entities::rca_config::kLineageTransitionOptionMembers, std::string_view(text));
    if (option) return *option;
  }
  throw common::NotSupported("Unknown data lineage transition specified.");
}

nb::list get_valid_parent_contexts(nb::handle rcacontext, nb::handle feature_filter, nb::handle entrypoint,
                                   LineageTransitionOption option, bool maintain_base_comparison_linkage) {
  return parent_contexts(rcacontext, feature_filter, entrypoint, option, maintain_base_comparison_linkage, false);
}

nb::list parent_contexts(nb::handle rcacontext, nb::handle feature_filter, nb::handle entrypoint,
                         LineageTransitionOption option, bool maintain_base_comparison_linkage, bool repeated_records) {
  const PellarTestContext& current = nb::cast<const PellarTestContext&>(rcacontext);
  ContextMember member = followed_member(option);
  nb::object entry = entrypoint.is_none() ? current.entrypoint : nb::borrow(entrypoint);
  nb::list contexts;
  nb::object followed = current.*member;
  if (!followed.is_none()) {
    nb::set base_features = entities::py::new_set(current.base_features);
    for (const ParentReference& parent : parent_references(followed, feature_filter, base_features, repeated_records)) {
      PellarTestContext context = current;  // every other member is shared
      context.*member = parent.reference;
      // A lookup reached through its key is tested on the key.
      if (!parent.key.is_none()) context.base_features = parent.key;
      context.entrypoint = entry;
      context.child_context = nb::borrow(rcacontext);
      context.parent_contexts = nb::set();
      contexts.append(nb::cast(std::move(context)));
    }
  }
  bool filtered = option == LineageTransitionOption::kBase || option == LineageTransitionOption::kComparison;
  if (!maintain_base_comparison_linkage || current.comparison_dataset.is_none() || !filtered) return contexts;

  // Keep the parents that stay on the lineage between the base and the comparison data.
  nb::object base_state = current.dataset.attr("state");
  nb::object comparison_state = current.comparison_dataset.attr("state");
  nb::object nodes_in_path = base_state.attr("get_all_states_between")(nb::arg("parent_state") = comparison_state);
  nb::handle other_end = option == LineageTransitionOption::kBase ? comparison_state : base_state;
  nb::list kept;
  for (nb::handle context : contexts) {
    nb::object state = (nb::cast<const PellarTestContext&>(context).*member).attr("state");
    if (common::py::sequence_contains(nodes_in_path, state) || state.equal(other_end)) kept.append(context);
  }
  return kept;
}

bool is_valid_transition(const RcaGraph& agraph, nb::handle anedge, nb::handle current_node_has_issues) {
  std::string source = nb::cast<std::string>(entities::py::to_str(anedge[0]));
  std::string target = nb::cast<std::string>(entities::py::to_str(anedge[1]));
  return transition_followed(agraph, source, target, outcome_of_flag(issue_flag(current_node_has_issues)));
}

NodeOutcome node_outcome(nb::handle node_issues_stack) {
  std::vector<std::optional<bool>> flags;
  for (nb::handle flag : node_issues_stack) flags.push_back(issue_flag(flag));
  return rca::node_outcome(flags);
}

nb::list get_candidate_transitions(const RcaGraph& rca_graph, const std::string& node, nb::handle context,
                                   nb::handle issue_features, nb::handle node_issues_stack) {
  return candidate_transitions(rca_graph, node, context, issue_features, node_issues_stack, false);
}

nb::list candidate_transitions(const RcaGraph& rca_graph, const std::string& node, nb::handle context,
                               nb::handle issue_features, nb::handle node_issues_stack, bool repeated_records) {
  NodeOutcome outcome = node_outcome(node_issues_stack);
  nb::list candidates;
  auto index = rca_graph.index(node);
  if (!index) return candidates;
  for (const RcaGraph::OutEdge& edge : rca_graph.out_edges(*index)) {
    const TransitionOptions& options = edge.options;
    nb::list contexts;
    if (!options.switch_to_parent_context) {
      contexts.append(context);
    } else {
      // Made before the condition is tested, so that a bad edge fails whatever the outcome.
      contexts = parent_contexts(context, options.feature_filter ? issue_features : nb::none(), nb::none(),
                                 options.lineage_transition_option, options.maintain_base_comparison_linkage,
                                 repeated_records);
    }
    if (!condition_holds(options.condition, outcome)) continue;
    nb::str target(rca_graph.labels()[edge.target].c_str());
    for (nb::handle candidate : contexts) candidates.append(nb::make_tuple(target, candidate));
  }
  return candidates;
}

void update_parameter_and_metadata(nb::handle test_config, nb::handle akey, nb::handle asubkey,
                                   nb::handle parameter_value, nb::handle metadata_value) {
  test_config.attr("parameters")[akey] = parameter_value;
  nb::object metadata = test_config.attr("metadata");
  nb::str parameters_key("parameters");
  if (!common::py::sequence_contains(metadata, parameters_key)) metadata[parameters_key] = nb::dict();
  nb::object records = metadata[parameters_key];
  if (!common::py::sequence_contains(records, akey)) records[akey] = nb::dict();
  records[akey][asubkey] = metadata_value;
}

nb::object update_config_with_context(nb::handle test_config, nb::handle current_context) {
  nb::object copy = common::py::cached_module("copy").attr("deepcopy")(test_config);
  const PellarTestContext& context = nb::cast<const PellarTestContext&>(current_context);
  nb::object parameters = copy.attr("parameters");
  if (!context.model.is_none()) parameters["model"] = context.model.attr("state").attr("object_id");
  if (common::py::sequence_contains(parameters, nb::str("features")) && nb::len(context.base_features) > 0) {
    parameters["features"] = entities::py::new_list(context.base_features);
  }
  struct Binding {
    const char* key;
    const nb::object* reference;
    bool labels;
  };
  const Binding bindings[] = {
      {"dataset", &context.dataset, false},
      {"dataset_label", &context.dataset_labels, true},
      {"comparison_dataset", &context.comparison_dataset, false},
      {"comparison_dataset_label", &context.comparison_dataset_labels, true},
  };
  nb::str features_key("features");
  for (const Binding& binding : bindings) {
    if (binding.reference->is_none()) continue;
    nb::str key(binding.key);
    // Labels join the rows of their dataset. Once the walk has moved a dataset up the
    // lineage they no longer fit it, so only a test that takes labels gets them.
    if (binding.labels && !common::py::sequence_contains(parameters, key)) continue;
    update_parameter_and_metadata(copy, key, features_key, binding.reference->attr("state").attr("object_id"),
                                  entities::py::new_list(binding.reference->attr("columns")));
  }
  return copy;
}

}  // namespace pellar::engine::implementations::rca::py
