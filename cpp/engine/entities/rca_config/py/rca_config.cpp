/*
 * Turns Python values into checked RCA plan records and back into dicts or JSON, and fills a plan
 * with a failed test's parameters. The `read` functions append problems to a shared issue list and
 * return nullopt, while the `validate` functions own such a list and raise from it at the end. A
 * plan reads its tests and its graph first and checks them against each other once both are valid.
 * The maps stay Python dicts held by reference, so copying a record shares them and `deep_copy`
 * separates them.
 */
#include "engine/entities/rca_config/py/rca_config.hpp"

#include <utility>

#include "common/py/gc_slots.hpp"
#include "common/str_cat.hpp"

namespace pellar::engine::entities::rca_config::py {
namespace {

using entities::py::extend;
using entities::py::FieldReader;
using entities::py::to_dict;
using entities::py::to_text;

// A map whose values pass `inner`, keys text.
template <typename Inner>
std::optional<nb::dict> to_map_of(nb::handle value, const Loc& loc, Issues& issues, Inner inner) {
  auto mapping = to_dict(value, loc, issues);
  if (!mapping) return std::nullopt;
  nb::dict out;
  // A failed item does not end the loop: the later ones are still checked, so one pass reports the
  // problems of the whole map, and the partial result is dropped afterwards.
  bool ok = true;
  for (auto [key, item] : *mapping) {
    auto converted = inner(item, extend(loc, nb::cast<std::string>(key)), issues);
    if (converted) {
      out[key] = *converted;
    } else {
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<nb::list> to_text_list_object(nb::handle value, const Loc& loc, Issues& issues) {
  auto texts = entities::py::to_text_list(value, loc, issues);
  if (!texts) return std::nullopt;
  nb::list out;
  for (const std::string& text : *texts) out.append(nb::str(text.c_str()));
  return out;
}

std::optional<nb::dict> to_parameter_map(nb::handle value, const Loc& loc, Issues& issues) {
  return to_dict(value, loc, issues);
}

std::optional<nb::dict> to_source_name_map(nb::handle value, const Loc& loc, Issues& issues) {
  return to_map_of(value, loc, issues, [](nb::handle v, const Loc& at, Issues& out) -> std::optional<nb::object> {
    auto text = to_text(v, at, out);
    if (!text) return std::nullopt;
    return nb::str(text->c_str());
  });
}

}  // namespace

std::optional<PellarTests> PellarTests::read(nb::handle value, const Loc& loc, Issues& issues) {
  // An existing record skips the checks, and the result refers to the same dicts: a later change
  // made inside `config` shows in both.
  if (nb::isinstance<PellarTests>(value)) return nb::cast<PellarTests>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  auto nodes = reader.required(
      "nodes", [](nb::handle v, const Loc& at, Issues& out) { return to_map_of(v, at, out, to_text_list_object); });
  auto config = reader.required("config", [](nb::handle v, const Loc& at, Issues& out) {
    return to_map_of(v, at, out, [](nb::handle tests, const Loc& at2, Issues& out2) {
      return to_map_of(tests, at2, out2, to_parameter_map);
    });
  });
  // Nested as node, test, parameter, source name. An absent field and an explicit None both give
  // None, which `apply_test_overrides` takes as nothing to do.
  auto overrides = reader.with_default<nb::object>(
      "config_overrides", nb::none(), [](nb::handle v, const Loc& at, Issues& out) -> std::optional<nb::object> {
        if (v.is_none()) return nb::none();
        auto map = to_map_of(v, at, out, [](nb::handle tests, const Loc& at2, Issues& out2) {
          return to_map_of(tests, at2, out2, to_source_name_map);
        });
        if (!map) return std::nullopt;
        return nb::object(*map);
      });
  if (reader.failures() > 0) return std::nullopt;
  PellarTests tests;
  tests.nodes = *nodes;
  tests.config = *config;
  tests.config_overrides = *overrides;
  return tests;
}

PellarTests PellarTests::validate(nb::handle value) {
  Issues issues;
  auto tests = read(value, {}, issues);
  entities::py::raise_if_failed("PellarTests", issues);
  return *tests;
}

nb::dict PellarTests::dump() const {
  nb::dict out;
  out["nodes"] = nodes;
  out["config"] = config;
  out["config_overrides"] = config_overrides;
  return out;
}

bool PellarTests::equals(nb::handle other) const {
  if (!nb::isinstance<PellarTests>(other)) return false;
  const PellarTests& that = nb::cast<const PellarTests&>(other);
  // Python equality: the order of dict keys does not count, the order of test names in a node's
  // list does, and None differs from an empty override map.
  return nodes.equal(that.nodes) && config.equal(that.config) && config_overrides.equal(that.config_overrides);
}

PellarTests PellarTests::deep_copy(nb::handle memo) const {
  PellarTests copy;
  copy.nodes = nb::borrow<nb::dict>(entities::py::deep_copy(nodes, memo));
  copy.config = nb::borrow<nb::dict>(entities::py::deep_copy(config, memo));
  copy.config_overrides = entities::py::deep_copy(config_overrides, memo);
  return copy;
}

int PellarTests::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, nodes, config, config_overrides);
}

void PellarTests::clear() {
  // Fresh empty dicts rather than null references, so that a method called after the clearing
  // still finds usable members.
  nodes = nb::dict();
  config = nb::dict();
  config_overrides = nb::none();
}

std::optional<RCAConfig> RCAConfig::read(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<RCAConfig>(value)) return nb::cast<RCAConfig>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  auto tests = reader.required("tests", PellarTests::read);
  auto rca = reader.required("rca", read_pellar_rca);
  if (reader.failures() > 0) return std::nullopt;

  // 10. tests per node, once both fields are valid.
  auto fail = [&](std::string message) {
    // These problems concern the plan as a whole, so they carry its own location, and the first
    // one ends the read.
    issues.push_back({loc, std::move(message)});
    return std::nullopt;
  };
  for (auto [label, names] : tests->nodes) {
    std::string text = nb::cast<std::string>(label);
    if (text == kTerminalLabel) return fail("The label \"T\" is reserved and cannot be used as a test node label.");
    if (nb::len(names) == 0) return fail(common::str_cat("The label \"", text, "\" has no tests associated with it."));
    for (nb::handle name : names) {
      if (nb::len(entities::py::to_str(name).attr("strip")()) == 0) {
        return fail(common::str_cat("Empty string test found for node \"", text, "\""));
      }
    }
  }
  // Only edge sources are looked up. For an edge from "a" to "T", "a" must have tests, while "T",
  // which the loop above bars from `nodes`, passes as a target.
  for (const RcaEdge& edge : rca->graph) {
    if (!tests->nodes.contains(edge.source.c_str())) {
      return fail(common::str_cat("Unable to find node \"", edge.source, "\" in test nodes."));
    }
  }
  return RCAConfig{std::move(*tests), std::move(*rca)};
}

RCAConfig RCAConfig::validate(nb::handle value) {
  Issues issues;
  auto config = read(value, {}, issues);
  entities::py::raise_if_failed("RCAConfig", issues);
  return *config;
}

RCAConfig RCAConfig::validate_json(std::string_view text) { return validate(entities::py::loads(text)); }

nb::dict RCAConfig::dump(bool json_values) const {
  nb::dict out;
  out["tests"] = tests.dump();
  out["rca"] = dump_pellar_rca(rca, json_values);
  return out;
}

std::string RCAConfig::dump_json() const { return entities::py::dumps_compact(dump(true)); }

bool RCAConfig::equals(nb::handle other) const {
  if (!nb::isinstance<RCAConfig>(other)) return false;
  const RCAConfig& that = nb::cast<const RCAConfig&>(other);
  // `equals` takes a Python handle, so the member is wrapped by reference without a copy; `other`
  // keeps the member alive during the call.
  if (!tests.equals(nb::cast(that.tests, nb::rv_policy::reference))) return false;
  if (rca.default_entrypoint != that.rca.default_entrypoint || rca.graph.size() != that.rca.graph.size()) return false;
  for (std::size_t i = 0; i < rca.graph.size(); ++i) {
    const RcaEdge& a = rca.graph[i];
    const RcaEdge& b = that.rca.graph[i];
    // Edges are compared by position, so the same edges in another order make plans unequal.
    // Absent options also differ from written defaults, although `RcaGraph` treats the two alike.
    if (a.source != b.source || a.target != b.target || a.options != b.options) return false;
  }
  return true;
}

// Works in place on the dicts inside `tests.config`, so plans sharing them change too; take a
// `deep_copy` first to keep a stored plan as it was. With overrides {"a": {"t": {"columns":
// "cols"}}} and test parameters {"cols": ["x"]}, test "t" of node "a" gets "columns" set to ["x"],
// provided `config` already has that node and test.
void RCAConfig::apply_test_overrides(nb::handle test_parameters) {
  if (tests.config_overrides.is_none()) return;
  nb::dict overrides = nb::borrow<nb::dict>(tests.config_overrides);
  for (auto [node, node_overrides] : overrides) {
    if (!tests.config.contains(node)) continue;
    nb::dict node_config = nb::borrow<nb::dict>(tests.config[node]);
    for (auto [test, parameter_sources] : nb::borrow<nb::dict>(node_overrides)) {
      if (!node_config.contains(test)) continue;
      nb::dict test_config = nb::borrow<nb::dict>(node_config[test]);
      for (auto [parameter, source] : nb::borrow<nb::dict>(parameter_sources)) {
        if (PySequence_Contains(test_parameters.ptr(), source.ptr()) == 1) {
          // A deep copy, so that a later change of a list in the node's test does not reach the
          // failed test's parameters.
          test_config[parameter] = entities::py::deep_copy(test_parameters[source], nb::none());
        }
        // A failing lookup returns -1 with a Python error set, which the comparison with 1 takes
        // for absent; here it is raised instead of being lost.
        if (PyErr_Occurred()) throw nb::python_error();
      }
    }
  }
}

RCARecommenderConfig RCARecommenderConfig::validate(nb::handle value) {
  if (nb::isinstance<RCARecommenderConfig>(value)) return nb::cast<RCARecommenderConfig>(value);
  Issues issues;
  FieldReader reader(value, {}, issues);
  RCARecommenderConfig entry;
  if (reader.valid_input()) {
    auto name = reader.required("test_name", to_text);
    auto version = reader.required("test_version", entities::py::to_version);
    auto config = reader.required("rca_config", RCAConfig::read);
    // The list started empty, so if it still is, the three fields hold values; otherwise `entry`
    // stays default and the raise below keeps it from the caller.
    if (issues.empty()) entry = RCARecommenderConfig{*name, *version, std::move(*config)};
  }
  entities::py::raise_if_failed("RCARecommenderConfig", issues);
  return entry;
}

RCARecommenderConfig RCARecommenderConfig::validate_json(std::string_view text) {
  return validate(entities::py::loads(text));
}

std::vector<RCARecommenderConfig> RCARecommenderConfig::validate_list_json(std::string_view text) {
  nb::object items = entities::py::loads(text);
  Issues issues;
  auto list = entities::py::to_items(items, {}, issues);
  entities::py::raise_if_failed("list[RCARecommenderConfig]", issues);
  std::vector<RCARecommenderConfig> entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Catching the error of one entry lets the loop go on and gather the validation problems of
    // the whole pool.
    try {
      entries.push_back(validate((*list)[i]));
    } catch (const common::RecordValidationError& e) {
      for (common::ValidationIssue issue : e.issues()) {
        // The entry's index goes in front: a problem at `test_name` in the third entry is reported
        // at 2, `test_name`.
        issue.loc.insert(issue.loc.begin(), std::to_string(i));
        issues.push_back(std::move(issue));
      }
    }
  }
  entities::py::raise_if_failed("list[RCARecommenderConfig]", issues);
  return entries;
}

nb::dict RCARecommenderConfig::dump(bool json_values) const {
  nb::dict out;
  out["test_name"] = test_name;
  out["test_version"] = json_values ? nb::object(nb::str(test_version.text().c_str())) : nb::cast(test_version);
  out["rca_config"] = rca_config.dump(json_values);
  return out;
}

bool RCARecommenderConfig::equals(nb::handle other) const {
  if (!nb::isinstance<RCARecommenderConfig>(other)) return false;
  const RCARecommenderConfig& that = nb::cast<const RCARecommenderConfig&>(other);
  return test_name == that.test_name && test_version == that.test_version &&
         rca_config.equals(nb::cast(that.rca_config, nb::rv_policy::reference));
}

}  // namespace pellar::engine::entities::rca_config::py
