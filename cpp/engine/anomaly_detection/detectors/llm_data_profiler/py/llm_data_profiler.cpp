/*
 * Deduplicates mined expectations, has a language model judge them in batches, and writes the
 * verdict onto copies of the records. `filter_expectations` drives the path: cleaning gives each
 * rule a fresh `rule_id`, the prompt carries that id to the model, the reply returns it as "rule
 * id", and the join matches the two and then removes it. Cleaning must therefore come before
 * evaluation and joining. A failed model call costs only its own batch, whose rules end up flagged
 * false. `second_order_verifier` and `generate_dataset_summary` stand apart from this path.
 */
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/llm_data_profiler.hpp"

#include <algorithm>
#include <vector>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/uuid.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/abstract_llm.hpp"
#include "engine/anomaly_detection/detectors/rule_evaluation_prompt.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py {
namespace {

using namespace nb::literals;

const common::py::Logger& log() {
  // Function-local, so the logger is built on the first call rather than during static
  // initialisation.
  static const common::py::Logger logger(kLlmDataProfilerModule);
  return logger;
}

using common::py::text_of;

// The fallback covers only a missing key: a key that is present with None yields None.
nb::object entry(nb::handle record, const char* key, nb::handle fallback) { return record.attr("get")(key, fallback); }

// A shallow copy of a record, as the mapping's own `copy` would make it.
nb::object copy_of(nb::handle record) { return record.attr("copy")(); }

// A reply's "rule_evaluations" must be a list of objects whose "rule id", when present, is text.
void check_evaluations(nb::handle value) {
  bool sound = nb::isinstance<nb::list>(value);
  if (sound) {
    for (nb::handle item : value) {
      if (!nb::isinstance<nb::dict>(item)) {
        sound = false;
        break;
      }
      nb::dict object = nb::borrow<nb::dict>(item);
      // The join looks verdicts up by text id, and a numeric 3 would never equal the key "3". A
      // missing id is let through and gets a default there.
      if (object.contains("rule id") && !nb::isinstance<nb::str>(object["rule id"])) {
        sound = false;
        break;
      }
    }
  }
  if (!sound) throw nb::value_error("\"rule_evaluations\" is not a list of objects with text rule ids.");
}

}  // namespace

DataProfiler::DataProfiler(nb::object df_, nb::object llm_, nb::handle provider) : df(std::move(df_)) {
  llm = llm_.is_none() ? get_llm_instance(provider) : std::move(llm_);
}

// The steps go through the Python attributes of `profiler`, not direct C++ calls, so overrides on
// that object take effect.
nb::list DataProfiler::filter_expectations(nb::handle expectations, nb::handle profiler) {
  nb::object rules = profiler.attr("rules_cleaner_enhanced")(expectations);
  nb::object evaluations =
      profiler.attr("llm").is_none() ? rules : profiler.attr("evaluate_rules_validity_batch")(rules);
  log().info("Evaluation Rules = " + text_of(nb::repr(evaluations)));
  return join_rules_with_expectations(evaluations, rules);
}

// Keeps one record per description; records without one share the empty text and collapse
// together. The walk runs backwards, so the earliest duplicate wins but sits in the slot its last
// occurrence opened. For example, [A1, B, A2] opens slot 0 for A2 and slot 1 for B, then A1
// replaces A2, giving [A1, B]; without duplicates, [A, B] comes out as [B, A].
nb::list DataProfiler::rules_cleaner_enhanced(nb::handle expectations) const {
  nb::list input = nb::list(expectations);
  log().info("[DataProfiler] Enhanced rule cleaning on " + std::to_string(input.size()) + " rules.");
  nb::dict position;  // description -> index of the held record
  std::vector<nb::object> held;
  for (std::size_t i = input.size(); i-- > 0;) {
    nb::handle record = input[i];
    nb::object key = entry(record, "description", nb::str(""));
    if (position.contains(key)) {
      held[nb::cast<std::size_t>(position[key])] = nb::borrow(record);
    } else {
      position[key] = held.size();
      held.push_back(nb::borrow(record));
    }
  }
  nb::list rules;
  for (const nb::object& record : held) {
    // The id goes on a copy, since `held` still refers to the caller's own records.
    nb::object rule = copy_of(record);
    rule["rule_id"] = common::uuid_text(common::random_uuid4());
    rules.append(rule);
  }
  log().info("[DataProfiler] Cleaned " + std::to_string(rules.size()) + " rules.");
  return rules;
}

// Follows Python's `range` for the step: zero raises and a negative size gives no batches. The
// last batch may be short: 5 rules at size 2 give batches of 2, 2 and 1.
nb::list DataProfiler::batch_rules(nb::handle rules, std::int64_t batch_size) const {
  log().info("[DataProfiler] Batching rules into " + std::to_string(batch_size) + "-sized chunks.");
  if (batch_size == 0) throw nb::value_error("range() arg 3 must not be zero");
  nb::list all = nb::list(rules);
  nb::list batches;
  if (batch_size < 0) return batches;
  const auto size = static_cast<std::int64_t>(all.size());
  for (std::int64_t start = 0; start < size; start += batch_size) {
    nb::list batch;
    for (std::int64_t i = start; i < std::min(size, start + batch_size); ++i)
      batch.append(all[static_cast<std::size_t>(i)]);
    batches.append(batch);
  }
  return batches;
}

nb::list DataProfiler::evaluate_rules_validity_batch(nb::handle self, nb::handle rules, std::int64_t batch_size) const {
  log().info("[DataProfiler] Evaluating rules in batches.");
  nb::list evaluations;
  for (nb::handle batch : self.attr("batch_rules")(rules, "batch_size"_a = batch_size)) {
    // A batch that failed contributes an empty list, so the evaluations can be fewer than the
    // rules; the join relies on ids, not positions.
    for (nb::handle evaluation : self.attr("evaluate_rule_validity")(batch)) evaluations.append(evaluation);
  }
  return evaluations;
}

nb::object DataProfiler::evaluate_rule_validity(nb::handle rules) const {
  log().info("[DataProfiler] Evaluating rule validity via LLM...");
  if (llm.is_none()) {
    log().info("No LLM backend.");
    return nb::list();
  }
  // Built outside the `try`, so a malformed rule raises to the caller, while failures of the model
  // or its reply are absorbed below.
  std::string prompt = generate_rule_evaluation_prompt(rules);
  try {
    std::string reply = nb::cast<std::string>(llm.attr("send_prompt")(prompt));
    log().debug("Obtained response \n " + reply);
    std::optional<std::string> cut = brace_cut(reply);
    if (!cut) {
      log().info("[DataProfiler] No valid JSON from LLM response.");
      return nb::list();
    }
    nb::object parsed = common::py::cached_module("json").attr("loads")(*cut);
    // Valid JSON that is not an object, or lacks "rule_evaluations", counts as no evaluations
    // rather than an error.
    nb::object result = nb::list();
    if (nb::isinstance<nb::dict>(parsed) && nb::borrow<nb::dict>(parsed).contains("rule_evaluations")) {
      result = parsed["rule_evaluations"];
      check_evaluations(result);
    }
    log().info("[DataProfiler] Received rule evaluations from LLM");
    return result;
  } catch (...) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    log().info("[DataProfiler] Error with LLM: " + common::py::exception_text(error));
    return nb::list();
  }
}

std::string DataProfiler::generate_rule_evaluation_prompt(nb::handle rules) const {
  log().debug("[DataProfiler] Generating rule evaluation prompt...");
  std::vector<PromptRule> lines;
  std::size_t i = 0;
  for (nb::handle rule : rules) {
    nb::object id = entry(rule, "rule_id", nb::none());
    // A rule without an id is numbered by its place in this call, so such numbers restart at 0
    // with each batch.
    lines.push_back({id.is_none() ? std::to_string(i) : text_of(id), rewrite_rule_description(rule)});
    ++i;
  }
  return rule_evaluation_prompt(lines);
}

std::string DataProfiler::rewrite_rule_description(nb::handle rule) {
  std::string description = text_of(entry(rule, "description", nb::str("")));
  nb::object name = entry(rule, "name", nb::str(""));
  nb::object parameters = entry(rule, "parameters", nb::dict());
  // Only a between-expectation with both bounds is reworded; a one-sided range keeps its mined
  // description.
  if (!(nb::isinstance<nb::str>(name) && text_of(name) == "expect_column_values_to_be_between")) return description;
  nb::object low = entry(parameters, "min_value", nb::none());
  nb::object high = entry(parameters, "max_value", nb::none());
  if (low.is_none() || high.is_none()) return description;
  return between_rewrite(std::move(description), text_of(low), text_of(high));
}

// Only the exact text "valid" counts as a pass, and a repeated id keeps its last verdict. Rules
// that the model left out are flagged false.
nb::list DataProfiler::join_rules_with_expectations(nb::handle rule_evaluations, nb::handle expectations) {
  nb::dict verdicts;
  for (nb::handle evaluation : rule_evaluations) {
    nb::object verdict = entry(evaluation, "evaluation", nb::str("not valid"));
    verdicts[entry(evaluation, "rule id", nb::str("None"))] =
        nb::bool_(nb::isinstance<nb::str>(verdict) && text_of(verdict) == "valid");
  }
  nb::list records;
  for (nb::handle rule : expectations) {
    nb::object record = copy_of(rule);
    nb::dict as_dict = nb::borrow<nb::dict>(record);
    if (as_dict.contains("metadata")) {
      // The record's copy is shallow, so its metadata is still the caller's object and needs a
      // copy of its own before the flag is set.
      nb::object metadata = copy_of(record["metadata"]);
      // The default "none" differs from the "None" given to evaluations without an id, so an
      // unidentified verdict cannot attach to a rule that has no id.
      nb::object id = entry(record, "rule_id", nb::str("none"));
      metadata["LLM Validated"] = verdicts.contains(id) ? nb::object(verdicts[id]) : nb::object(nb::bool_(false));
      record["metadata"] = metadata;
    }
    // The id only served the matching above, so it must not be removed before the lookup.
    if (as_dict.contains("rule_id")) nb::del(record["rule_id"]);
    records.append(record);
  }
  return records;
}

// Changes the evaluations in place and returns the same object. A "not valid" or missing verdict
// becomes "valid" when either measure exceeds 0.2: confidence 0.1 with support 0.3 is overturned,
// while exactly 0.2 for both is not.
nb::object DataProfiler::second_order_verifier(nb::handle rule_evaluations) {
  nb::object zero = nb::float_(0.0);
  nb::object limit = nb::float_(0.2);
  for (nb::handle evaluation : rule_evaluations) {
    nb::object verdict = entry(evaluation, "evaluation", nb::str("not valid"));
    if (!(nb::isinstance<nb::str>(verdict) && text_of(verdict) == "not valid")) continue;
    nb::object confidence = entry(evaluation, "confidence", zero);
    nb::object support = entry(evaluation, "support", zero);
    if (confidence > limit || support > limit) evaluation["evaluation"] = "valid";
  }
  return nb::borrow(rule_evaluations);
}

std::string DataProfiler::generate_dataset_summary() const {
  log().debug("[DataProfiler] Generating dataset summary...");
  nb::object is_numeric = common::py::cached_module("pandas.api.types").attr("is_numeric_dtype");
  std::vector<std::vector<std::string>> rows;
  for (nb::handle column : df.attr("columns")) {
    nb::object series = df[column];
    nb::object dtype = series.attr("dtype");
    std::string mean = "N/A";
    // pandas counts booleans as numeric, so a boolean column shows its share of true values
    // instead of "N/A".
    if (nb::cast<bool>(is_numeric(dtype))) mean = text_of(nb::str("{:.2f}").attr("format")(series.attr("mean")()));
    rows.push_back({text_of(column), pellar::core::datasets::py::recorded_dtype_name(dtype), mean});
  }
  return markdown_table({"Column Name", "Data Type", "Mean"}, rows);
}

// Reports both Python references to the garbage collector, so that a cycle through the frame or
// the back end can be found; `clear` breaks it by dropping them. A new Python member has to be
// added to both.
int DataProfiler::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, df, llm); }
void DataProfiler::clear() { df = llm = nb::object(); }

}  // namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py
