/*
 * Checks the recorded results of an RCA run and answers questions about them. Each query builds an
 * `RcaRunReader`, which turns the Python dict into a run of plain ids and texts, hands that run to
 * a walk or text function, and maps any ids that come back to Python objects through the same
 * reader. The `Reading` passed in sets how much is read, so it has to cover what the function
 * called needs. No reader is kept between calls, so a query sees the results as they are at that
 * moment.
 */
#include "engine/entities/results/py/rca_results.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/entities/results/py/rca_run_reader.hpp"
#include "engine/entities/results/rca_walks.hpp"

namespace pellar::engine::entities::results::py {
namespace {

constexpr const char* kLineageModule = "pellar_navlet.engine.utils.lineage_utils";

nb::object features_of(nb::handle result) { return nb::cast<const EntityTestResult&>(result).get_results_features(); }

}  // namespace

// Problems are gathered over all entries and reported together at the end, so one bad entry does
// not hide the next. Entries that fail are not copied.
RCAResults RCAResults::validate(nb::handle value) {
  entities::py::Issues issues;
  entities::py::FieldReader reader(value, {}, issues);
  RCAResults record;
  nb::object results = reader.raw("results");  // a null object also when the input was no mapping
  if (results.is_valid()) {
    if (!nb::isinstance<nb::dict>(results)) {
      issues.push_back({{"results"}, "Input should be a valid dictionary"});
    } else {
      // A new dict is filled, so adding or removing entries in the caller's dict later leaves the
      // record alone. The keys and results themselves are shared with it.
      nb::dict copy;
      for (auto [key, item] : nb::borrow<nb::dict>(results)) {
        // The order of the tests matters: the elements are looked at only once the key is known to
        // be a tuple of two.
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
  const RcaRunReader reader(results, RcaRunReader::Reading::kFeatures);
  const TerminalWalk walk = terminal_contexts(reader.run());
  // An entry the walk reports as lacking tables is dealt with before a missing parent, so its
  // error wins when both are set.
  if (walk.without_tables) features_of(reader.result(*walk.without_tables));  // fails as reading them does
  if (walk.missing_parent) {
    // The KeyError carries the context object itself, as a failed dict lookup would, not a text
    // about it.
    PyErr_SetObject(PyExc_KeyError, reader.context(*walk.missing_parent).ptr());
    throw nb::python_error();
  }
  nb::list terminal;
  for (const TerminalContext& found : walk.found) {
    const nb::object& context = reader.context(found.context);
    const nb::object& result = reader.result(found.entry);
    // The kind found by the walk chooses the set: every feature of the result, the context's base
    // features, or just the features the walk lists as its own.
    nb::object features;
    if (found.kind == TerminalFeatures::kAll) {
      features = features_of(result);
    } else if (found.kind == TerminalFeatures::kBase) {
      features = entities::py::new_set(context.attr("base_features"));
    } else {
      nb::set own;
      // Ids have meaning only for the reader that issued them, so they are turned back into the
      // original objects here.
      for (std::size_t id : found.own) own.add(reader.value(id));
      features = own;
    }
    terminal.append(nb::make_tuple(context, result, features));
  }
  return terminal;
}

// Reads no features or texts, as `kCounts` stops after the issue counts and the links between
// contexts.
nb::object RCAResults::get_rca_data_lineage_subgraph(nb::handle lineage_format) const {
  const RcaRunReader reader(results, RcaRunReader::Reading::kCounts);
  const LineageWalk walk = lineage_contexts(reader.run());
  if (walk.missing_parent) {
    throw common::NotFound("No result is recorded for the parent context " +
                           nb::cast<std::string>(entities::py::to_str(reader.context(*walk.missing_parent))));
  }
  // Being a set, it holds a dataset state shared by several contexts once.
  nb::set node_set;
  for (std::size_t context : walk.contexts) node_set.add(reader.context(context).attr("dataset").attr("state"));
  // Looked up at each call: a host or test may replace the lineage module that draws the graph.
  nb::object draw = common::py::import_module(kLineageModule).attr("create_lineage_graph_from_nodes");
  return draw(node_set, lineage_format);
}

std::string RCAResults::interpret() const {
  // The temporary reader lives until the end of the full expression, so its run is still there
  // while the text is built.
  return results::interpret(RcaRunReader(results, RcaRunReader::Reading::kDescribed).run());
}

std::string RCAResults::interpret_features() const {
  return results::interpret_features(RcaRunReader(results, RcaRunReader::Reading::kDescribed).run());
}

std::string RCAResults::interpret_base_feature_set() const {
  return results::interpret_base_feature_set(RcaRunReader(results, RcaRunReader::Reading::kDescribed).run());
}

std::string set_form(nb::handle collection) { return results::set_form(value_texts(collection)); }

std::string joined_names(nb::handle state) {
  std::vector<ValueText> names;
  // Only the plain text is filled in; the literal notation stays empty. Repeated names are kept,
  // since no set is built.
  for (nb::handle name : state.attr("names")) names.push_back(ValueText{common::py::text_of(name), std::string()});
  return results::joined_names(std::move(names));
}

std::string interpret_context(nb::handle context, const std::string& prefix) {
  return describe_context(described_states(context), prefix);
}

bool feature_in_result(nb::handle afeature, nb::handle testresult) {
  nb::object issues = testresult[1];
  // The table test comes first because `columns` is read only from a DataFrame. Without a
  // "feature" column the answer is false, not a lookup error.
  if (!is_table(issues) || PySequence_Contains(issues.attr("columns").ptr(), nb::str("feature").ptr()) != 1) {
    return false;
  }
  nb::object column = issues["feature"];
  int found = PyObject_IsTrue(column.attr("__eq__")(afeature).attr("any")().ptr());  // a NumPy boolean
  if (found < 0) throw nb::python_error();
  return found == 1;
}

// Reports the dict to Python's cycle collector, as its contexts and results may lead back to this
// object.
int RCAResults::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, results); }

// An empty dict takes the place of the old one, not a null object, so the methods that loop over
// it still work afterwards.
void RCAResults::clear() { results = nb::dict(); }

}  // namespace pellar::engine::entities::results::py
