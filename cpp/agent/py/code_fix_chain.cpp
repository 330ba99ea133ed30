/*
 * Turns failed tests into code edits in three steps: ask an agent for fixes, merge rival fixes for
 * one dataset, and write the merged fixes into source text. The dataset's object id is the key
 * throughout: it leads to the scanned state, then to the region of text its statement covers, and
 * it keys the dicts that pass from step to step. The first two steps start their agent calls as
 * asyncio tasks, so they need a running loop, and wait for them together. If starting one fails
 * for good, those already started are cancelled before the error goes on. The last step is plain
 * synchronous text work.
 */
#include "agent/py/code_fix_chain.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "agent/code_fix_grouping.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/py/reconciliation_agent.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/record_errors.hpp"
#include "common/py/text_codec.hpp"
#include "common/str_cat.hpp"
#include "common/py/code_utils.hpp"
#include "agent/implementations/py/pydantic_agent.hpp"
#include "agent/py/code_fix_records.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"

namespace pellar::agent::py {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

const common::py::Logger& logger() {
  static const common::py::Logger log(kCodeFixChainLogger);
  return log;
}

using common::py::text_of;

// An attribute read as an object at once, so that a missing one raises here (an attribute
// accessor passed on as an argument is read where no error may leave).
nb::object attr_of(nb::handle value, const char* name) { return nb::getattr(value, name); }

// A state's names as a set literal: {'a', 'b'}, or set() without names.
std::string names_text(nb::handle state) {
  // With several names the order in the text follows the set's hashing, so it can differ between
  // runs.
  nb::object names = common::py::cached_module("builtins").attr("set")(state.attr("names"));
  return text_of(nb::repr(names));
}

// A missing attribute and one that holds None look the same to the caller.
nb::object position(nb::handle node, const char* name) { return nb::getattr(node, name, nb::none()); }

// Only None becomes 0; a value that does not convert to an integer makes the cast throw.
std::int64_t or_zero(nb::handle value) { return value.is_none() ? 0 : nb::cast<std::int64_t>(value); }

// Raises an existing exception instance as it is. The Python error must be set first, because the
// constructor of `python_error` takes over the error that is pending at that moment.
[[noreturn]] void raise_object(nb::handle error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw nb::python_error();
}

// True for any instance of BaseException, so the CancelledError that a cancelled task leaves among
// gathered results counts as a failure too.
bool is_exception(nb::handle value) { return PyExceptionInstance_Check(value.ptr()) != 0; }

// The caller has to keep the returned task: the event loop itself holds only a weak reference, and
// a task nobody holds may be collected before it ends.
nb::object start_task(nb::handle awaitable) {
  return common::py::cached_module("asyncio").attr("get_running_loop")().attr("create_task")(awaitable);
}

// Cancelling is only a request, which takes effect when the loop next runs the task. A caller that
// can await therefore gathers the same tasks afterwards.
void cancel_all(const std::vector<nb::object>& tasks) {
  for (const auto& task : tasks) task.attr("cancel")();
}

// With `return_exceptions`, one failure does not end the wait: it takes its task's place in the
// result list. Results come in the order of `tasks`, whichever ends first, and both coroutines
// below rely on this to pair a response with its record by index.
nb::object gather_all(const std::vector<nb::object>& tasks) {
  nb::list items;
  for (const auto& task : tasks) items.append(task);
  return common::py::cached_module("asyncio").attr("gather")(*items, "return_exceptions"_a = true);
}

nb::object data_state_type() { return nb::borrow(nb::type<engine::entities::scanner::py::AbstractDataState>()); }

// A started code-fix query and the issue it was built for.
struct Query {
  nb::object task;
  // None, like `state`, when the query was started without origins; its fixes then carry no
  // origin, and its failure is logged but not reported.
  nb::object test_result;
  nb::object state;
};

// An issue whose query could not be made, and why.
struct Skipped {
  // The place of the issue among the RCA results, which is also its place in `origins`.
  std::size_t index;
  nb::object error;
};

// An ordinary error in flight as a Python exception object; exits and interrupts go on.
nb::object ordinary_error() {
  // Works only inside a catch block, where there is a current exception to convert.
  nb::object error = common::py::exception_to_python(std::current_exception());
  if (!common::py::is_ordinary_exception(error)) std::rethrow_exception(std::current_exception());
  return error;
}

// The query of one RCA result, or nothing when it names no usable dataset.
std::optional<nb::object> start_one_query(nb::handle agent, nb::handle prompt, nb::handle source_code,
                                          nb::handle scan_results, nb::handle rca) {
  // Walks the blamed datasets of the result, gathers region and metadata for the usable ones, and
  // starts one query that covers them all.
  nb::object context_type = nb::borrow(nb::type<FullCodeContext>());
  nb::object data_state = data_state_type();
  nb::dict regions;
  nb::dict test_metadata;
  nb::dict dataset_metadata;
  for (nb::handle triple : rca.attr("get_terminal_node_context")()) {
    nb::object object_id = triple[0].attr("dataset").attr("object_id");
    if (object_id.is_none()) continue;
    nb::object state = scan_results.attr("get_state_by_object_id")(object_id);
    // A dataset that was not scanned, whose state is of another kind or which has no syntax node
    // gives no text to fix. It is passed over, and the other datasets of the same result still go
    // into the query.
    if (state.is_none() || !nb::isinstance(state, data_state) || state.attr("node").is_none()) continue;
    // The triple holds the test results at 1 and the feature set at 2, while the call takes the
    // feature set first; hence 2 before 1.
    nb::tuple extracted = extract_code_fix_regions_and_metadata(state, triple[2], triple[1], source_code);
    // The three dicts are filled together, so they have the same keys. If a dataset comes up
    // twice, the entries of the later triple replace the earlier ones in all three.
    regions[object_id] = extracted[0];
    test_metadata[object_id] = extracted[1];
    dataset_metadata[object_id] = extracted[2];
  }
  // Nothing was thrown here, so the caller adds neither a query nor a `Skipped` entry for this
  // result.
  if (nb::len(regions) == 0) return std::nullopt;
  nb::object context = context_type("original_code"_a = source_code, "code_fix_regions"_a = regions,
                                    "code_scan_results"_a = scan_results, "test_result_metadata"_a = test_metadata,
                                    "dataset_metadata"_a = dataset_metadata);
  return start_task(agent.attr("query_async")("prompt"_a = prompt, "code_context"_a = context));
}

// Starts the queries of `issues` (test result -> (state, RCA results)); each started
// query is appended to `started` at once, so that a later failure can cancel it. With
// `skipped`, an issue whose query cannot be made is recorded there and the others go on;
// without it, its error ends the call.
void start_code_fix_queries(nb::handle agent, nb::handle source_code, nb::handle scan_results,
                            const std::vector<std::pair<nb::object, nb::object>>& origins, nb::handle rca_results,
                            std::vector<Query>& started, std::vector<Skipped>* skipped) {
  // Built once and shared by all queries. It stands outside the try below, so an error here ends
  // the call even when `skipped` is given.
  nb::object prompt = prompts::py::pydantic_prompt(attr_of(scan_results, "imports"));
  std::size_t index = 0;
  for (nb::handle rca : rca_results) {
    std::optional<nb::object> task;
    if (skipped == nullptr) {
      task = start_one_query(agent, prompt, source_code, scan_results, rca);
    } else {
      try {
        task = start_one_query(agent, prompt, source_code, scan_results, rca);
      } catch (...) {
        // `ordinary_error` throws again for exits and interrupts, so those end the loop instead of
        // being recorded.
        skipped->push_back(Skipped{index, ordinary_error()});
      }
    }
    if (task) {
      Query query{*task, nb::none(), nb::none()};
      // `prepare_code_fix_agent_queries` passes no origins, so the two fields stay None there.
      if (index < origins.size()) {
        query.test_result = origins[index].first;
        query.state = origins[index].second;
      }
      started.push_back(std::move(query));
    }
    // Counts results, not started queries, so that it keeps step with `origins`. If the second of
    // three results has no usable dataset, `started` holds two queries, with the origins 0 and 2.
    ++index;
  }
}

// "the test 'name' on line n", for the lines that tell which failed test got no fix.
std::string issue_text(nb::handle test_result, nb::handle state) {
  std::string text = "the test '" + text_of(nb::str(test_result.attr("test_name"))) + "'";
  if (!state.is_none()) text += " on line " + text_of(nb::str(state.attr("line_no")));
  return text;
}

// Prefers the error's own `message` attribute and falls back on its `str` when that is missing or
// None.
std::string error_text(nb::handle error) {
  nb::object message = nb::getattr(error, "message", nb::none());
  return text_of(nb::str(message.is_none() ? nb::handle(error) : nb::handle(message)));
}

std::vector<nb::object> tasks_of(const std::vector<Query>& queries) {
  std::vector<nb::object> tasks;
  for (const auto& query : queries) tasks.push_back(query.task);
  return tasks;
}

// Of several fixes with the same code text, the last one, at the place of the first.
nb::dict without_repeats(nb::handle grouped) {
  nb::dict result;
  for (auto [object_id, fixes] : nb::borrow<nb::dict>(grouped)) {
    std::vector<std::string> codes;
    // Only the code texts are compared, so two fixes that differ just in description or origin
    // count as repeats. The positions that come back index `fixes`.
    for (nb::handle fix : fixes) codes.push_back(nb::cast<SingleCodeFixWithOrigin&>(fix).code_fix);
    nb::list kept;
    for (std::size_t i : fixes_without_repeats(codes)) kept.append(fixes[i]);
    result[object_id] = kept;
  }
  return result;
}

nb::object code_fix_provider_instance() {
  // Read from the class at each call, so that a replaced `get_instance` is the one called.
  return nb::type<implementations::py::PydanticCodeFixAgentProvider>().attr("get_instance")();
}

nb::object reconciliation_provider_instance() {
  return nb::type<implementations::py::PydanticCodeReconciliationAgentProvider>().attr("get_instance")();
}

// The parameters are owning objects, not handles, because the coroutine's frame must keep them
// alive while it is suspended. The result maps each object id named by a fix to the list of its
// `SingleCodeFixWithOrigin` records.
CoroutineTask code_fix_task(nb::object scan_results, nb::object source_code, nb::object issues, nb::object agent,
                            nb::object report) {
  if (agent.is_none()) agent = code_fix_provider_instance();
  if (agent.is_none()) throw nb::value_error("Unable to get agent instance and none has been provided.");
  std::vector<std::pair<nb::object, nb::object>> origins;
  nb::list rca_results;
  // `origins` and `rca_results` grow in step, one entry per issue, so that one index serves for
  // both.
  for (auto [test_result, pair] : nb::borrow<nb::dict>(issues)) {
    origins.emplace_back(nb::borrow(test_result), pair[0]);
    rca_results.append(pair[1]);
  }
  // With a report, one failed test whose query cannot be made (its results lack what the
  // query needs) leaves the others their queries; it is named on a line of its own.
  auto tell = [&](const std::string& text) {
    logger().error(text);
    report(nb::str(text.c_str(), text.size()));
  };
  std::vector<Query> queries;
  std::vector<Skipped> skipped;
  // C++ allows no `co_await` inside a catch block, so the error is kept here and the cancelling
  // and waiting happen after the block is left.
  std::exception_ptr failure;
  try {
    // Without a report, an issue whose query cannot be made ends the call.
    start_code_fix_queries(agent, source_code, scan_results, origins, rca_results, queries,
                           report.is_none() ? nullptr : &skipped);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No started query outlives the call, and none leaves its error unread.
    cancel_all(tasks_of(queries));
    if (!queries.empty()) co_await gather_all(tasks_of(queries));
    std::rethrow_exception(failure);
  }
  // Filled only when a report was given, so `tell` can call `report` without a check for None.
  for (const Skipped& left_out : skipped) {
    const auto& [test_result, state] = origins[left_out.index];
    tell("No code fix was asked for " + issue_text(test_result, state) + ": " + error_text(left_out.error));
  }
  // This return also guards the check at the end: with no queries, `failed == queries.size()`
  // would be 0 == 0, with no first error to raise.
  if (queries.empty()) co_return nb::dict();
  nb::object responses = co_await gather_all(tasks_of(queries));
  nb::handle record_type = nb::type<SingleCodeFixWithOrigin>();
  nb::dict grouped;
  nb::object first_error;
  std::size_t failed = 0;
  std::size_t index = 0;
  for (nb::handle response : responses) {
    const Query& query = queries[index++];
    if (is_exception(response)) {
      ++failed;
      // Kept in case every query fails; it is the one raised then.
      if (!first_error.is_valid()) first_error = nb::borrow(response);
      logger().error("Agent query failed: " + text_of(response));
      if (!report.is_none() && !query.test_result.is_none()) {
        std::string text =
            "No code fix came for " + issue_text(query.test_result, query.state) + ": " + error_text(response);
        report(nb::str(text.c_str(), text.size()));
      }
      // The fixes of the other queries are still collected.
      continue;
    }
    nb::object output_fixes = attr_of(attr_of(response, "output"), "code_fixes");
    for (nb::handle fix : output_fixes) {
      nb::object origin_test = query.test_result.is_none() ? nb::none() : query.test_result.attr("test");
      nb::object record =
          record_type("object_id"_a = attr_of(fix, "object_id"), "code_fix"_a = attr_of(fix, "code_fix"),
                      "code_fix_description"_a = attr_of(fix, "code_fix_description"),
                      "originating_state"_a = query.state, "originating_test"_a = origin_test);
      nb::object object_id = fix.attr("object_id");
      // Queries of different tests may propose fixes for the same dataset. These land in one list,
      // in query order, and a list with more than one entry after repeats are removed is what the
      // reconciliation step has to merge.
      if (!grouped.contains(object_id)) grouped[object_id] = nb::list();
      nb::borrow<nb::list>(grouped[object_id]).append(record);
    }
  }
  // Some failures are tolerated, a total failure is not: with two of three queries failed the
  // third one's fixes are returned, with three of three the first error is raised.
  if (failed == queries.size()) raise_object(first_error);
  co_return without_repeats(grouped);
}

// A started merge and the dataset it was started for.
struct Merge {
  nb::object task;
  nb::object object_id;
};

std::vector<nb::object> tasks_of(const std::vector<Merge>& merges) {
  std::vector<nb::object> tasks;
  for (const auto& merge : merges) tasks.push_back(merge.task);
  return tasks;
}

// Sorts the datasets by number of fixes: several start a merge in `started`, a single one goes
// into `result` at once, and none is an error. As merges are filed later, `result` holds the
// single fixes first: if dataset 1 has two fixes and dataset 2 has one, the order is 2, 1.
void start_merges(nb::handle agent, nb::handle scan_results, nb::handle source_code, nb::handle code_fixes_by_state,
                  nb::dict& result, std::vector<Merge>& started) {
  nb::handle context_type = nb::type<CodeReconciliationContext>();
  for (auto [object_id, fixes] : nb::borrow<nb::dict>(code_fixes_by_state)) {
    std::size_t count = nb::len(fixes);
    if (count > 1) {
      nb::object state = scan_results.attr("get_state_by_object_id")(object_id);
      if (state.is_none() || state.attr("node").is_none()) {
        logger().error(common::str_cat(
            "Code fix reconciliation skipped for dataset ", text_of(object_id), ": ",
            state.is_none() ? "no scanned state has this object id." : "its state has no syntax node."));
        // The dataset gets no entry in the result, and the others go on.
        continue;
      }
      // A region of a user's module is merged against that module's text.
      nb::object region = codefix_region_for_state(state, source_code);
      nb::object file = nb::cast<const common::py::CodeFixRegion&>(region).file;
      nb::object original = file.is_none() ? nb::borrow(source_code) : nb::object(common::py::module_source(file));
      nb::object context = nb::borrow(context_type)(
          "original_code"_a = original, "code_fix_region"_a = region, "single_code_fixes"_a = nb::list(fixes),
          "dataset_metadata"_a = state.attr("metadata_json")(), "code_scan_results"_a = scan_results);
      nb::object task = start_task(agent.attr("run")("code_context"_a = context));
      started.push_back(Merge{task, nb::borrow(object_id)});
    } else if (count == 1) {
      // A lone fix is passed through without a model call and without a look at the scanned state.
      nb::object fix = nb::borrow(fixes)[0];
      nb::dict fields;
      fields["object_id"] = object_id;
      fields["code_fix"] = attr_of(fix, "code_fix");
      fields["code_fix_description"] = attr_of(fix, "code_fix_description");
      fields["reconciliation_description"] = "None needed for single fix";
      result[object_id] = nb::cast(ReconciledSingleCodeFix::model_validate(fields));
    } else {
      // An empty list breaks the rule that a listed dataset has at least one fix, and it ends the
      // whole call. The state is looked up only to choose the message. The caller cancels the
      // merges started before it.
      nb::object state = scan_results.attr("get_state_by_object_id")(object_id);
      if (state.is_none()) {
        std::string message = "Unknown dataset with id " + text_of(object_id) + ".";
        throw nb::value_error(message.c_str());
      }
      std::string message = "No code fixes found for " + names_text(state);
      throw nb::value_error(message.c_str());
    }
  }
}

CoroutineTask reconciliation_task(nb::object scan_results, nb::object source_code, nb::object code_fixes_by_state,
                                  nb::object agent) {
  if (agent.is_none()) agent = reconciliation_provider_instance();
  if (agent.is_none()) throw nb::value_error("Unable to create reconciliation agent and none and been provided.");
  nb::dict result;
  std::vector<Merge> merges;
  std::exception_ptr failure;
  try {
    start_merges(agent, scan_results, source_code, code_fixes_by_state, result, merges);
  } catch (...) {
    // Kept for the same reason as in `code_fix_task`: the started merges must be awaited outside
    // the catch block.
    failure = std::current_exception();
  }
  if (failure) {
    cancel_all(tasks_of(merges));
    if (!merges.empty()) co_await gather_all(tasks_of(merges));
    std::rethrow_exception(failure);
  }
  // Every dataset was settled without a merge, so `result` is already complete.
  if (merges.empty()) co_return result;
  nb::object responses = co_await gather_all(tasks_of(merges));
  std::size_t index = 0;
  for (nb::handle response : responses) {
    const Merge& merge = merges[index++];
    if (is_exception(response)) {
      logger().error("Code fix reconciliation failed for dataset " + text_of(merge.object_id) + ": " +
                     text_of(response));
      // A failed merge leaves its dataset out of the result. Unlike the code-fix step, this one
      // raises nothing even when all merges fail.
      continue;
    }
    // Filed under the dataset the merge was started for, whatever id the model named.
    ReconciledSingleCodeFix merged = ReconciledSingleCodeFix::model_validate(attr_of(response, "output"));
    merged.object_id = nb::cast<std::int64_t>(merge.object_id);
    result[merge.object_id] = nb::cast(merged);
  }
  co_return result;
}

}  // namespace

SingleCodeFixWithOrigin SingleCodeFixWithOrigin::model_validate(nb::handle value) {
  SingleCodeFixWithOrigin* same = nullptr;
  // An existing record is accepted without checking its fields again, and a copy is returned that
  // refers to the same state and test objects. The null test is there because None can cast to a
  // null pointer.
  if (nb::try_cast<SingleCodeFixWithOrigin*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  SingleCodeFixWithOrigin record;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of SingleCodeFixWithOrigin");
    // Always throws, as an error has just been added, so the code below can rely on having a dict.
    errors.raise_if_any("SingleCodeFixWithOrigin");
  }
  // Assigns only the base part of the record. Errors are collected in `errors` rather than thrown,
  // so one exception at the end can name the base fields and the two origin fields together.
  static_cast<SingleCodeFix&>(record) = SingleCodeFix::collect_fields(value, errors, "");
  // Writes `out` only for a value of the right type. None is not an instance of either type, so a
  // dict that gives None for an origin field is refused.
  auto typed_field = [&](const char* name, nb::handle type, const char* type_name, nb::object& out) {
    nb::object item = record_field(value, name);
    if (!item.is_valid()) {
      errors.add(name, "Field required");
    } else if (!nb::isinstance(item, type)) {
      errors.add(name, common::str_cat("Input should be an instance of ", type_name));
    } else {
      out = item;
    }
  };
  typed_field("originating_state", nb::type<engine::entities::scanner::py::State>(), "State", record.originating_state);
  typed_field("originating_test", nb::type<engine::entities::test_config::py::EntityTest>(), "EntityTest",
              record.originating_test);
  errors.raise_if_any("SingleCodeFixWithOrigin");
  return record;
}

// The two origins go in as the objects themselves, not dumped into dicts.
nb::dict SingleCodeFixWithOrigin::model_dump() const {
  nb::dict out = SingleCodeFix::model_dump();
  out["originating_state"] = originating_state;
  out["originating_test"] = originating_test;
  return out;
}

// Reuses the base text by swapping its type name and reopening its bracket: from `X(a=1)` the last
// character is dropped and the part from the first bracket kept, `(a=1`, to which the two origins
// and a new closing bracket are added. The base text must therefore end in its closing bracket.
std::string SingleCodeFixWithOrigin::repr() const {
  std::string base = SingleCodeFix::repr();
  base.pop_back();
  return common::str_cat("SingleCodeFixWithOrigin", base.substr(base.find('(')),
                         ", originating_state=", text_of(nb::repr(originating_state)),
                         ", originating_test=", text_of(nb::repr(originating_test)), ")");
}

// Reports both Python references to the garbage collector, so that cycles through a state or a
// test can be found; `clear` then breaks them. A new object field has to be added to both methods.
int SingleCodeFixWithOrigin::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, originating_state, originating_test);
}

void SingleCodeFixWithOrigin::clear() {
  originating_state = nb::object();
  originating_test = nb::object();
}

nb::object codefix_region_for_state(nb::handle dataset_state, nb::handle source_code) {
  nb::object node = dataset_state.attr("node");
  if (node.is_none()) {
    std::string message = "Unable to get CodeFixRegion for " + names_text(dataset_state);
    throw nb::value_error(message.c_str());
  }
  // One element's assignment of a tuple assignment (`a, b = f(x), g(x)`) is no text of the
  // user's: the region, and the code shown and replaced, are the whole statement's.
  nb::object whole = nb::getattr(node, "split_from", nb::none());
  // The positions below then come from the whole statement, while the line number still comes from
  // the state.
  if (!whole.is_none()) node = whole;
  nb::object line_no = dataset_state.attr("line_no");
  nb::object start_column = position(node, "col_offset");
  nb::object end_line = position(node, "end_lineno");
  nb::object end_column = position(node, "end_col_offset");
  // All four positions are needed to cut the statement out of the source. A node that lacks one
  // falls through to the text rebuilt from the tree.
  bool complete =
      !position(node, "lineno").is_none() && !start_column.is_none() && !end_line.is_none() && !end_column.is_none();
  // The handle may be null as well as None; both mean that no source text was given.
  if (source_code.is_valid() && !source_code.is_none() && complete) {
    // Reaches over the lines right after the statement that change its dataset in place.
    return nb::cast(
        common::py::region_with_in_place_changes(common::py::code_fix_region_from_node(node, source_code, line_no),
                                                 node, dataset_state.attr("names"), source_code));
  }
  // Without usable positions or source, the code is written anew from the tree. `ast.unparse` does
  // not bring back comments or the original spacing.
  nb::str code(nb::hasattr(node, "as_string") ? node.attr("as_string")()
                                              : common::py::cached_module("ast").attr("unparse")(node));
  return nb::cast(common::py::CodeFixRegion(code, or_zero(line_no), or_zero(start_column), or_zero(end_line),
                                            or_zero(end_column), nb::getattr(node, "source_file", nb::none())));
}

nb::tuple extract_code_fix_regions_and_metadata(nb::handle dataset_state, nb::handle terminal_features_set,
                                                nb::handle rca_test_results, nb::handle source_code) {
  // Checked before the region is asked for, so the error names the missing node in this function's
  // own words.
  if (dataset_state.attr("node").is_none()) {
    std::string message = "Unable to find node for " + names_text(dataset_state) + ".";
    throw nb::value_error(message.c_str());
  }
  nb::object region = codefix_region_for_state(dataset_state, source_code);
  nb::object summary =
      rca_test_results.attr("get_test_results_summary")("terminal_features_set"_a = terminal_features_set);
  nb::object metadata = dataset_state.attr("metadata_json")();
  // The order matters: `start_one_query` reads the three parts by position.
  return nb::make_tuple(region, summary, metadata);
}

nb::list prepare_code_fix_agent_queries(nb::handle agent, nb::handle source_code, nb::handle scan_results,
                                        nb::handle rca_results_list) {
  std::vector<Query> queries;
  try {
    // With no `skipped` list, the first result whose query cannot be made throws out of this call.
    start_code_fix_queries(agent, source_code, scan_results, {}, rca_results_list, queries, nullptr);
  } catch (...) {
    // This function is not a coroutine, so it can ask the tasks to cancel but cannot wait until
    // they have.
    cancel_all(tasks_of(queries));
    throw;
  }
  // Can be shorter than `rca_results_list`, since a result without a usable dataset has no task.
  nb::list tasks;
  for (const auto& query : queries) tasks.append(query.task);
  return tasks;
}

Coroutine run_agent_code_fix(nb::object scan_results, nb::object source_code, nb::object issues, nb::object agent) {
  // The None report selects the strict form, in which one issue whose query cannot be made ends
  // the call.
  return run_agent_code_fix_reporting(std::move(scan_results), std::move(source_code), std::move(issues),
                                      std::move(agent), nb::none());
}

Coroutine run_agent_code_fix_reporting(nb::object scan_results, nb::object source_code, nb::object issues,
                                       nb::object agent, nb::object report) {
  return Coroutine(code_fix_task(std::move(scan_results), std::move(source_code), std::move(issues), std::move(agent),
                                 std::move(report)));
}

Coroutine run_agent_code_fix_reconciliations(nb::object scan_results, nb::object source_code,
                                             nb::object code_fixes_by_state, nb::object agent) {
  return Coroutine(reconciliation_task(std::move(scan_results), std::move(source_code), std::move(code_fixes_by_state),
                                       std::move(agent)));
}

nb::str apply_reconciled_fixes(nb::handle src_code, nb::handle scan_results, nb::handle reconciled_code_fixes) {
  return apply_reconciled_fixes_in(src_code, scan_results, reconciled_code_fixes, nb::none());
}

nb::str apply_reconciled_fixes_in(nb::handle text, nb::handle scan_results, nb::handle reconciled_code_fixes,
                                  nb::handle file) {
  nb::dict regions;
  nb::dict fixes;
  for (auto [object_id, fix] : nb::borrow<nb::dict>(reconciled_code_fixes)) {
    nb::object state = scan_results.attr("get_state_by_object_id")(object_id);
    // Only the script's pass keeps such a fix; a pass over a module skips it.
    if (state.is_none()) {
      // A fix for no scanned dataset has no region, which the splice refuses in a sentence.
      if (file.is_none()) fixes[object_id] = attr_of(fix, "code_fix");
      continue;
    }
    nb::object region = codefix_region_for_state(state, text);
    // The fixes of another file stay out of this one.
    if (!nb::cast<const common::py::CodeFixRegion&>(region).file.equal(file)) continue;
    regions[object_id] = region;
    fixes[object_id] = attr_of(fix, "code_fix");
  }
  return common::py::apply_multiline_code_fix(text, fixes, regions);
}

// Finds the distinct module files among the regions of the fixes; each can be given as `file` to
// `apply_reconciled_fixes_in`. Fixes in modules b, a, b give b, a.
std::vector<nb::object> reconciled_fix_modules(nb::handle src_code, nb::handle scan_results,
                                               nb::handle reconciled_code_fixes) {
  std::vector<nb::object> files;
  for (auto [object_id, fix] : nb::borrow<nb::dict>(reconciled_code_fixes)) {
    nb::object state = scan_results.attr("get_state_by_object_id")(object_id);
    if (state.is_none()) continue;
    // The region object is a temporary that may die at the end of this statement, so `file` takes
    // its own reference here.
    nb::object file = nb::cast<const common::py::CodeFixRegion&>(codefix_region_for_state(state, src_code)).file;
    if (file.is_none()) continue;
    bool seen = false;
    // Compares with Python equality in a linear search, so the files need not be hashable and
    // first-use order is kept.
    for (const nb::object& known : files) seen = seen || known.equal(file);
    if (!seen) files.push_back(file);
  }
  return files;
}

}  // namespace pellar::agent::py
