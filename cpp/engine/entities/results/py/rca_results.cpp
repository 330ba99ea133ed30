#include "engine/entities/results/py/rca_results.hpp"

#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"

namespace pellar::engine::entities::results::py {
namespace {

constexpr const char* kLineageModule = "pellar_navlet.engine.utils.lineage_utils";

std::size_t issues_of(nb::handle result) { return nb::cast<const EntityTestResult&>(result).number_of_issues(); }

nb::object features_of(nb::handle result) { return nb::cast<const EntityTestResult&>(result).get_results_features(); }

}  // namespace

RCAResults RCAResults::validate(nb::handle value) {
  entities::py::Issues issues;
  entities::py::FieldReader reader(value, {}, issues);
  RCAResults record;
  nb::object results = reader.raw("results");  // a null object also when the input was no mapping
  if (results.is_valid()) {
    if (!nb::isinstance<nb::dict>(results)) {
      issues.push_back({{"results"}, "Input should be a valid dictionary"});
    } else {
      nb::dict copy;
      for (auto [key, item] : nb::borrow<nb::dict>(results)) {
        bool pair = nb::isinstance<nb::tuple>(key) && nb::len(key) == 2 && nb::isinstance<nb::str>(key[0]) &&
                    nb::isinstance<rca_config::py::PellarTestContext>(key[1]);
        if (!pair) {
          issues.push_back({{"results", entities::py::py_repr(key)},
                            "Keys should be pairs of a node label and a PellarTestContext"});
        } else if (!nb::isinstance<EntityTestResult>(item)) {
          issues.push_back(
              {{"results", entities::py::py_repr(key[0])}, "Input should be an instance of EntityTestResult"});
        } else {
          copy[key] = item;
        }
      }
      record.results = copy;
    }
  }
  entities::py::raise_if_failed("RCAResults", issues);
  return record;
}

nb::list RCAResults::get_terminal_node_context() const {
  nb::dict context_to_results;
  for (auto [key, result] : results) context_to_results[key[1]] = result;
  nb::list terminal;
  for (auto [context, result] : context_to_results) {
    nb::object features = features_of(result);
    std::size_t issues = issues_of(result);
    nb::object parents = context.attr("parent_contexts");
    auto base_features = [&] { return entities::py::new_set(context.attr("base_features")); };
    if (issues == 0) continue;
    if (nb::len(parents) == 0) {
      terminal.append(nb::make_tuple(context, result, nb::len(features) == 0 ? nb::object(base_features()) : features));
      continue;
    }
    nb::set parent_issue_features;
    std::size_t max_parent_issues = 0;
    for (nb::handle parent : parents) {
      nb::object parent_result = context_to_results[parent];  // a parent without an entry is a missing key
      std::size_t parent_issues = issues_of(parent_result);
      max_parent_issues = std::max(max_parent_issues, parent_issues);
      if (parent_issues > 0) {
        for (nb::handle feature : features_of(parent_result)) parent_issue_features.add(feature);
      }
    }
    if (nb::len(features) == 0) {
      if (max_parent_issues < issues) terminal.append(nb::make_tuple(context, result, base_features()));
    } else {
      nb::object own = features.attr("difference")(parent_issue_features);
      if (nb::len(own) > 0) terminal.append(nb::make_tuple(context, result, own));
    }
  }
  return terminal;
}

nb::object RCAResults::get_rca_data_lineage_subgraph(nb::handle lineage_format) const {
  std::vector<std::pair<nb::object, nb::object>> stack;
  for (auto [key, result] : results) {
    if (issues_of(result) > 0 && key[1].attr("child_context").is_none()) {
      stack.emplace_back(nb::borrow(key[1]), nb::borrow(result));
    }
  }
  nb::set node_set;
  nb::set walked;  // a context reached again, along another path or a loop, adds nothing new
  while (!stack.empty()) {
    auto [context, result] = std::move(stack.back());
    stack.pop_back();
    if (issues_of(result) == 0 || walked.contains(context)) continue;
    walked.add(context);
    node_set.add(context.attr("dataset").attr("state"));
    for (nb::handle parent : context.attr("parent_contexts")) {
      nb::object found;
      for (auto [key, entry] : results) {
        if (key[1].equal(parent)) {
          found = nb::borrow(entry);
          break;
        }
      }
      if (!found.is_valid()) {
        throw common::NotFound("No result is recorded for the parent context " +
                               nb::cast<std::string>(entities::py::to_str(parent)));
      }
      stack.emplace_back(nb::borrow(parent), found);
    }
  }
  // Looked up at each call: a host or test may replace the lineage module that draws the graph.
  nb::object draw = common::py::import_module(kLineageModule).attr("create_lineage_graph_from_nodes");
  return draw(node_set, lineage_format);
}

int RCAResults::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, results); }

void RCAResults::clear() { results = nb::dict(); }

}  // namespace pellar::engine::entities::results::py
