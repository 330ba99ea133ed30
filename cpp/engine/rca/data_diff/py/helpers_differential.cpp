/*
 * Follows model states back through their parents into chains, and flattens nested chain -> step
 * -> record results into one pandas table or into log text. `get_model_chains` runs
 * `gather_parent_chain` from four starting states of the last model, and that walk asks
 * `chosen_parent` for one parent at a time. The two extractors take the same path: `diffs_of` digs
 * out a record's tables, `is_filled_frame` drops those with nothing to read, and `table` builds
 * the answer from the collected row dicts. Apart from the logger, nothing is kept between calls.
 */
#include "engine/rca/data_diff/py/helpers_differential.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "engine/rca/data_diff/parent_choice.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;

const common::py::Logger kLog(kHelpersModule);

/// The parent a chain follows (see `first_parent`), or None.
nb::object chosen_parent(nb::handle parents) {
  // `candidates` and `keys` grow in step, so the index that `first_parent` picks among the keys
  // also finds the Python object. A `continue` between the two pushes would break that match.
  std::vector<nb::object> candidates;
  std::vector<ParentKey> keys;
  for (nb::handle parent : parents) {
    nb::object line = nb::getattr(parent, "line_no", nb::none());
    nb::object name = nb::getattr(parent, "state_name", nb::none());
    ParentKey key;
    // A line number that is missing or not a Python int leaves `key.line` at its default instead
    // of failing.
    if (PyLong_Check(line.ptr())) key.line = PyLong_AsLongLong(line.ptr());
    key.name = name.is_none() ? std::string() : common::py::text_of(name);
    key.id = common::py::text_of(nb::getattr(parent, "state_id", nb::none()));
    candidates.push_back(nb::borrow(parent));
    keys.push_back(std::move(key));
  }
  const std::optional<std::size_t> chosen = first_parent(keys);
  // Without a choice the answer is None, which ends the loop in `gather_parent_chain`.
  return chosen ? candidates[*chosen] : nb::none();
}

/// A table of `rows` (a list of dicts) with `columns`, or an empty one without columns.
nb::object table(const nb::list& rows, std::initializer_list<const char*> columns) {
  // With no rows even the column names are absent, so a caller has to test for emptiness before
  // selecting a column such as "p_value".
  if (nb::len(rows) == 0) return pandas().attr("DataFrame")();
  nb::list names;
  for (const char* column : columns) names.append(column);
  return pandas().attr("DataFrame")(rows, "columns"_a = names);
}

nb::object diffs_of(nb::handle record) {
  // A record without a `get` method, None for example, counts as one without differentials, so the
  // extractors pass over that step.
  if (!nb::hasattr(record, "get")) return nb::dict();
  return record.attr("get")("diffs", nb::dict());
}

bool is_filled_frame(nb::handle value) {
  // The type test has to come first: it turns away the None of a missing table before
  // `frame_empty` treats the value as a frame.
  return nb::isinstance(value, pandas().attr("DataFrame")) && !frame_empty(value);
}

}  // namespace

nb::list gather_parent_chain(nb::handle final_state) {
  nb::list chain;
  std::unordered_set<PyObject*> passed;
  nb::object current = nb::borrow(final_state);
  // States are told apart by identity, not equality. `insert` reports false for a pointer already
  // seen, so a loop A -> B -> A ends with the chain [A, B]. The raw pointers stay valid because
  // `chain` holds a reference to each state passed.
  while (!current.is_none() && passed.insert(current.ptr()).second) {
    chain.append(current);
    nb::object parents = current.attr("parent");
    if (nb::len(parents) == 0) break;
    current = chosen_parent(parents);
  }
  return chain;
}

nb::tuple get_model_chains(nb::handle res) {
  nb::object models = res.attr("get_models")();
  // The last model state is the final model; an empty list fails as indexing it does.
  PyObject* last = PySequence_GetItem(models.ptr(), -1);
  // The null result comes with a pending Python error (IndexError for an empty list), which
  // `python_error` picks up and carries on.
  if (last == nullptr) throw nb::python_error();
  nb::object model = nb::steal(last);
  // The validation fields hold several states, of which the first is followed. An empty field
  // gives None, and its chain is then an empty list. The training fields are passed on whole, as
  // single states.
  auto first_of = [&](const char* field) {
    nb::object values = model.attr(field);
    return nb::len(values) > 0 ? nb::object(values[0]) : nb::none();
  };
  return nb::make_tuple(
      model, gather_parent_chain(first_of("validation_dataset")), gather_parent_chain(first_of("validation_labels")),
      gather_parent_chain(model.attr("training_dataset")), gather_parent_chain(model.attr("training_labels")));
}

nb::object extract_cv_significance(nb::handle raw_results) {
  nb::list rows;
  nb::handle numpy = common::py::cached_module("numpy");
  for (nb::handle chain : raw_results.attr("items")()) {
    for (nb::handle step : chain[1].attr("items")()) {
      nb::object cv = diffs_of(step[1]).attr("get")("cv");
      if (!is_filled_frame(cv)) continue;
      // The "records" form yields one dict per row and drops the index, so here the feature name
      // has to be a column. A column the table lacks falls back to "?", NaN or 0 below.
      for (nb::handle row : cv.attr("to_dict")("records")) {
        nb::dict out;
        out["chain"] = chain[0];
        out["step"] = step[0];
        out["feature"] = row.attr("get")("feature", "?");
        out["p_value"] = row.attr("get")("p_value", numpy.attr("nan"));
        out["significant_10"] = row.attr("get")("significant_10", 0);
        rows.append(out);
      }
    }
  }
  return table(rows, {"chain", "step", "feature", "p_value", "significant_10"});
}

nb::object extract_target_corr_info(nb::handle raw_results) {
  nb::list rows;
  nb::handle numpy = common::py::cached_module("numpy");
  static const char* kColumns[] = {"child_corr", "parent_corr", "z_diff", "z_stat", "p_value", "n_child", "n_parent"};
  for (nb::handle chain : raw_results.attr("items")()) {
    for (nb::handle step : chain[1].attr("items")()) {
      nb::object diffs = diffs_of(step[1]);
      if (PySequence_Contains(diffs.ptr(), nb::str("target_corr").ptr()) != 1) continue;
      nb::object corr = diffs["target_corr"];
      if (!is_filled_frame(corr)) continue;
      // `iterrows` yields (index label, row) pairs. Unlike the "cv" tables, these carry the
      // feature name in the index, so it is read from `item[0]`.
      for (nb::handle item : corr.attr("iterrows")()) {
        nb::object row = item[1];
        nb::dict out;
        out["chain"] = chain[0];
        out["step"] = step[0];
        out["feature"] = item[0];
        for (const char* column : kColumns) out[column] = row.attr("get")(column, numpy.attr("nan"));
        rows.append(out);
      }
    }
  }
  return table(rows, {"chain", "step", "feature", "child_corr", "parent_corr", "z_diff", "z_stat", "p_value", "n_child",
                      "n_parent"});
}

void print_moments_significance(nb::handle significance_dict) {
  kLog.info("\n=== MOMENTS SIGNIFICANCE ACROSS CHAINS AND STEPS ===");
  for (nb::handle chain : significance_dict.attr("items")()) {
    const std::string chain_name = common::py::text_of(chain[0]);
    for (nb::handle step : chain[1].attr("items")()) {
      const std::string step_text = common::py::text_of(step[0]);
      nb::object frame = step[1];
      // An empty table still gets its own line, so the report shows that the step was looked at.
      if (frame_empty(frame)) {
        kLog.info("Chain: " + chain_name + ", Step: " + step_text + " -> No data or no parent above this step");
        continue;
      }
      kLog.info("\nChain: " + chain_name + ", Step: " + step_text);
      kLog.info("\n" + common::py::text_of(frame));
    }
  }
}

}  // namespace pellar::engine::rca::data_diff::py
