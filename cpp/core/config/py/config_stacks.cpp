/*
 * Keeps the current configurations and pipeline runs as Python lists in one held module, where the
 * last entry is the current one. `keep_config_module` has to run first, since the other functions
 * reach their state through that module. Loading or entering a block appends an entry, the getters
 * read the last one, and leaving a block removes one. Section names and recorded arguments take
 * another path, through a context variable.
 */
#include "core/config/py/config_stacks.hpp"
#include "common/py/checked_objects.hpp"

#include <string>

#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/uuid.hpp"

namespace pellar::core::config::py {

namespace {

constexpr const char* kConfigModuleKey = "config.module";

// The running sections and the recorded arguments of wrapped calls belong to one thread:
// a context variable holds each thread's pair. The main thread's pair is the module's own
// `_current_scan_names` and `_current_overriden_config`, so those names keep showing it;
// another thread starts with a new empty pair, so that two threads scanning at once pop
// only their own sections and record only their own arguments.
nb::object running_state(bool names) {
  nb::object module = config_module();
  nb::object variable = module.attr("_running_sections");
  nb::object pair = variable.attr("get")(nb::none());
  // None means that no pair has been set yet in this context, so the first use makes one.
  if (pair.is_none()) {
    nb::handle threading = common::py::cached_module("threading");
    const bool main = threading.attr("current_thread")().is(threading.attr("main_thread")());
    pair = main ? common::py::tuple_of(nb::object(module.attr("_current_scan_names")),
                                       nb::object(module.attr("_current_overriden_config")))
                : common::py::tuple_of(nb::list(), nb::dict());
    // Without storing the pair, a thread other than the main one would get a new empty list and
    // dict on each call and lose what it had pushed.
    variable.attr("set")(pair);
  }
  return pair[names ? 0 : 1];
}

}  // namespace

void keep_config_module(nb::handle module) { common::py::hold_object(kConfigModuleKey, module); }

nb::object config_module() { return common::py::held_object(kConfigModuleKey); }

nb::object config_state(const char* name) {
  const std::string wanted(name);
  // These two names must not be read straight from the module, whose attributes are the main
  // thread's pair. Other names are shared by all threads.
  if (wanted == "_current_scan_names") return running_state(true);
  if (wanted == "_current_overriden_config") return running_state(false);
  return config_module().attr(name);
}

nb::object read_config_document(nb::handle src) {
  // `os.fspath` raises for an integer, which `open` alone would take as a file descriptor.
  nb::object path = common::py::cached_module("os").attr("fspath")(src);
  nb::object file = common::py::cached_module("builtins").attr("open")(path, "rb");
  nb::object content;
  try {
    content = file.attr("read")();
  } catch (...) {
    file.attr("close")();
    throw;
  }
  // Closed before parsing, so malformed JSON raises with the file already closed.
  file.attr("close")();
  return common::py::cached_module("json").attr("loads")(content);
}

nb::object load_config(nb::handle src) {
  // Reading comes before the push: a file that fails to open or parse leaves the stack as it was.
  nb::object document = read_config_document(src);
  nb::borrow<nb::list>(config_state("_current_config")).append(document);
  return document;
}

nb::object get_config() {
  nb::list stack = nb::borrow<nb::list>(config_state("_current_config"));
  if (stack.size() == 0) return nb::none();
  // The caller gets the stacked object itself, not a copy, so changes to it show in later calls.
  return stack[stack.size() - 1];
}

void clear_config() { config_state("_current_config").attr("clear")(); }

nb::object get_pipeline_details() {
  nb::list stack = nb::borrow<nb::list>(config_state("_current_pipeline_and_run_ids"));
  if (stack.size() == 0) return nb::none();
  return stack[stack.size() - 1];
}

nb::object get_function_config() {
  nb::list names = nb::borrow<nb::list>(config_state("_current_scan_names"));
  if (names.size() == 0) return nb::none();
  nb::object name = names[names.size() - 1];
  nb::dict recorded = nb::borrow<nb::dict>(config_state("_current_overriden_config"));
  nb::dict result = common::py::new_dict();
  // With names ["a", "b"] and arguments recorded only for "a", the result is {"b": None}. The
  // outer dict is new, but the recorded value in it is shared.
  result[name] = recorded.contains(name) ? nb::object(recorded[name]) : nb::none();
  return result;
}

void ConfigBlock::enter() {
  nb::object document = read_config_document(src_);
  document_ = document;
  nb::borrow<nb::list>(config_state("_current_config")).append(document);
}

void ConfigBlock::exit(nb::args) {
  // Nothing is held before a first entry or after an exit, so such a call does nothing.
  if (!document_.is_valid()) return;
  nb::list stack = nb::borrow<nb::list>(config_state("_current_config"));
  // Searches from the top by identity, because loading one file twice gives equal but distinct
  // documents. For three entries `i` takes 2, 1, 0. The loop must stop after the pop, which shifts
  // the later indices.
  for (std::size_t i = stack.size(); i-- > 0;) {
    if (stack[i].ptr() == document_.ptr()) {
      stack.attr("pop")(i);
      break;
    }
  }
  document_ = nb::object();
}

// Shows the collector the held objects, so that reference cycles through the block can be found.
int ConfigBlock::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, src_, document_);
}

void ConfigBlock::clear() {
  src_ = nb::object();
  document_ = nb::object();
}

nb::object PipelineDetailsBlock::enter() {
  nb::object run_id = run_id_;
  // The new id stays in a local variable: storing it in `run_id_` would make a second entry reuse
  // it.
  if (run_id.is_none()) run_id = common::py::to_str(common::py::new_uuid4());
  nb::object record = config_state("PipelineDetails")(pipeline_name_, run_id);
  nb::borrow<nb::list>(config_state("_current_pipeline_and_run_ids")).append(record);
  return record;
}

// Removes the last entry without comparing it with the one this block pushed, so blocks must be
// left in reverse order of entry. An empty stack is passed over quietly.
void PipelineDetailsBlock::exit(nb::args) {
  nb::list stack = nb::borrow<nb::list>(config_state("_current_pipeline_and_run_ids"));
  if (stack.size() > 0) stack.attr("pop")();
}

int PipelineDetailsBlock::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, pipeline_name_, run_id_);
}

void PipelineDetailsBlock::clear() {
  pipeline_name_ = nb::object();
  run_id_ = nb::object();
}

}  // namespace pellar::core::config::py
