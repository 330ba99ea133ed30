#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <nanobind/stl/shared_ptr.h>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/script_traceback.hpp"
#include "engine/implementations/scanner/py/tracer_internal.hpp"
#include "engine/interfaces/py/scan_error_record.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
namespace {

using namespace tracer_internal;

/// The key, in each thread's own state map, of the hooks that the thread has retired.
PyObject* retired_hooks_key() {
  static PyObject* key = PyUnicode_InternFromString("pellar_navlet.retired_trace_hooks");
  return key;
}

}  // namespace

int trace_event(PyObject* object, PyFrameObject* frame, int what, PyObject* arg, bool library_tested) {
  auto* hook = nb::inst_ptr<TraceHook>(object);
  TracerScannerImplementation* owner = hook->owner;
  if (!hook->tracer.is_valid() || owner == nullptr || hook->generation != owner->generation()) {
    // A thread left running after its scan: it drops its hook and records nothing.
    hook->retire(object);
    return 0;
  }
  // Most events are library code's, settled without a handler and without Python (the
  // latest scan's before they get here).
  if (!library_tested && owner->skip_library_event(frame, what)) return 0;
  // Held for the event: while a handler runs, the scan may end and the hook let its tracer go.
  nb::object tracer = hook->tracer;
  return owner->dispatch(frame, what, arg, true);
}

using namespace tracer_internal;

TraceHook::TraceHook(nb::object tracer, std::uint64_t generation) : tracer(std::move(tracer)), generation(generation) {
  if (this->tracer.is_valid() && nb::isinstance<TracerScannerImplementation>(this->tracer))
    owner = nb::inst_ptr<TracerScannerImplementation>(this->tracer);
}

nb::object TraceHook::call(nb::handle frame, nb::handle event, nb::handle arg) {
  // Called as a Python trace function, the hook gets no reference from its caller, and both
  // moving the thread onto the C hook and removing the hook drop the thread's own: it holds
  // itself, and its tracer, until it returns.
  nb::object self = nb::find(this);
  nb::object held = tracer;
  if (!self.is_valid()) return nb::none();
  if (!held.is_valid() || owner == nullptr || owner->generation() != generation) {
    retire(self);
    return nb::none();
  }
  // Move this thread onto the C hook, then handle the event.
  PyEval_SetTrace(&trace_hook, self.ptr());
  const int what = ScannerKernel::event_code(nb::cast<std::string>(event), true);
  if (what >= 0 && owner->dispatch(as_frame(frame), what, arg.ptr()) < 0) throw nb::python_error();
  return nb::none();
}

int TraceHook::traverse(visitproc visit, void* arg) const {
  Py_VISIT(tracer.ptr());
  return 0;
}

void TraceHook::retire(nb::handle self) {
  // The interpreter passes a trace function to each event without a reference of its own,
  // and may still be about to pass it once a nested event has removed it: one that a
  // finalizer or a collection ran while the interpreter made the outer event's frame object
  // or exception. So the hook is not let go with the thread's trace function: the thread's
  // own state map keeps it until the thread ends, when no event can be pending.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  {
    bool kept = false;
    PyObject* space = PyThreadState_GetDict();
    PyObject* key = retired_hooks_key();
    if (space != nullptr && key != nullptr) {
      nb::object hooks = nb::borrow(PyDict_GetItemWithError(space, key));
      if (!hooks.is_valid() && PyErr_Occurred() == nullptr) {
        hooks = nb::steal(PySet_New(nullptr));
        if (hooks.is_valid() && PyDict_SetItem(space, key, hooks.ptr()) != 0) hooks = nb::object();
      }
      kept = hooks.is_valid() && PySet_Add(hooks.ptr(), self.ptr()) == 0;
    }
    PyErr_Clear();
    // Not kept (no memory), the hook stays installed, ignoring every event.
    if (kept && PyThreadState_Get()->c_traceobj == self.ptr()) PyEval_SetTrace(nullptr, nullptr);
    nb::object dropped = std::move(tracer);
  }
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

void TraceHook::clear() { nb::object dropped = std::move(tracer); }

TracerScannerImplementation::TracerScannerImplementation(nb::object skip_module_paths, nb::object user_code_cache)
    : skip_module_paths(std::move(skip_module_paths)),
      user_code_cache(user_code_cache.is_none() ? nb::dict() : std::move(user_code_cache)),
      kernel_(this->skip_module_paths, this->user_code_cache,
              ScannerKernel::registered(nb::type<state_model::DataStateFactory>()),
              ScannerKernel::registered(nb::type<state_model::AgentStateFactory>())),
      sink_(ResultSink::make()) {
  data_types_to_capture = kernel_.data_types;
  agent_types_to_capture = kernel_.agent_types;
  nb::list all(data_types_to_capture);
  for (nb::handle type : agent_types_to_capture) all.append(type);
  all.append(ScannerKernel::classifier_protocol());
  types_to_capture = nb::tuple(all);
  nb::handle threading = common::py::cached_module("threading");
  user_code_cache_lock = threading.attr("RLock")();
  parser_lock = threading.attr("Lock")();
  loop_vars_lock = threading.attr("Lock")();
  user_functions_lock = threading.attr("Lock")();
  frame_id_index_lock = threading.attr("Lock")();
  frame_stack_cache_lock = threading.attr("Lock")();
  return_tuple_var = nb::steal(PyContextVar_New("return_tuple_var", Py_None));
  if (!return_tuple_var.is_valid()) throw nb::python_error();
  // The model handlers the binder made and held (`model_handlers` re-exports them).
  tracked_function_handlers["fit"] = common::py::held_object("scanner.handle_model_fit");
  tracked_function_handlers["predict"] = common::py::held_object("scanner.handle_model_predict");
  tracked_function_handlers["evaluate"] = common::py::held_object("scanner.handle_model_evaluate");
  // The scoring methods score held-out data as `predict` does; `score` is given its labels.
  for (const char* name : {"predict_proba", "predict_log_proba", "decision_function"}) {
    tracked_function_handlers[name] = common::py::held_object("scanner.handle_model_predict");
  }
  tracked_function_handlers["score"] = common::py::held_object("scanner.handle_model_score");
}

nb::dict TracerScannerImplementation::frame_id_index() const {
  nb::dict out;
  for (const auto& [address, count] : frame_id_index_) out[nb::int_(address)] = nb::int_(count);
  return out;
}

nb::set TracerScannerImplementation::seen_frames() const {
  nb::set out;
  for (const auto& [id, frame] : seen_frames_) out.add(frame);
  return out;
}

nb::dict TracerScannerImplementation::frame_stack_cache() const {
  nb::dict out;
  for (const auto& [key, head] : heads_) out[nb::make_tuple(nb::int_(key.first), nb::int_(key.second))] = head;
  return out;
}

nb::set TracerScannerImplementation::loop_vars() const {
  if (!scanned_) throw nb::attribute_error("'TracerScannerImplementation' object has no attribute '_loop_vars'");
  nb::set out;
  for (const auto& [name, line] : loop_vars_) out.add(nb::make_tuple(nb::str(name.c_str(), name.size()), line));
  return out;
}

nb::object TracerScannerImplementation::default_base_frame() const {
  if (!scanned_)
    throw nb::attribute_error("'TracerScannerImplementation' object has no attribute '_default_base_frame'");
  return nb::none();
}

std::shared_ptr<AstParser> TracerScannerImplementation::get_or_create_parser(const std::string& frame_file) {
  // Made once per file and scan; the lock is the one Python code that reads `parser_dict` takes.
  std::shared_ptr<AstParser> parser = kernel_.parser_for(frame_file, false);
  if (parser) return parser;
  parser_lock.attr("acquire")();
  try {
    parser = kernel_.parser_for(frame_file, true);
  } catch (...) {
    parser_lock.attr("release")();
    throw;
  }
  parser_lock.attr("release")();
  return parser;
}

void TracerScannerImplementation::remove_nameless_states() { remove_nameless_after_run(*sink_.store); }

void TracerScannerImplementation::clean_up_loop_vars() { clean_up_loop_variables(*sink_.store, loop_vars_); }

nb::object TracerScannerImplementation::tracer(nb::handle self, nb::handle frame, const std::string& event,
                                               nb::handle arg) {
  const int what = ScannerKernel::event_code(event, true);
  if (what >= 0 && dispatch(reinterpret_cast<PyFrameObject*>(frame.ptr()), what, arg.ptr()) < 0)
    throw nb::python_error();
  return self.attr("tracer");
}

nb::object TracerScannerImplementation::scan_results() const { return sink_.result(); }

nb::set TracerScannerImplementation::user_functions() const {
  nb::set out;
  for (const std::string& name : user_functions_) out.add(nb::str(name.c_str(), name.size()));
  return out;
}

nb::dict TracerScannerImplementation::parser_dict() const {
  // A copy first: filling the dict may let other traced threads add parsers.
  const std::vector<std::pair<std::string, std::shared_ptr<AstParser>>> parsers(kernel_.parsers().begin(),
                                                                                kernel_.parsers().end());
  nb::dict out;
  for (const auto& [name, parser] : parsers) out[nb::str(name.c_str())] = nb::cast(parser);
  return out;
}

void TracerScannerImplementation::wait_for_handlers() {
  // The wait is bounded, in case that handler waits on this thread.
  for (int waited = 0; in_dispatch_ > 0 && waited < 5000; ++waited) {
    Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
}

void TracerScannerImplementation::reset(const std::string& cmd, const nb::object& globals) {
  // An event of an earlier scan that another thread is still handling finishes first, so
  // that it never meets this scan's caches or writes into its result. Its thread ignores
  // every later event.
  wait_for_handlers();
  {
    // The old entries are taken out before they go: what they release (a frame's locals)
    // may run code, a finalizer or a collection that traverses this tracer, which must
    // find the members empty rather than half destroyed.
    auto heads = std::exchange(heads_, {});
    frame_id_index_.clear();
    auto seen = std::exchange(seen_frames_, {});
    user_functions_.clear();
    loop_vars_.clear();
    library_runs_.clear();
    unstructured_targets = nb::dict();
    auto fits = std::exchange(library_fits_, {});
    auto pending = std::exchange(pending_statements_, {});
    auto unnamed = std::exchange(unnamed_returns_, {});
    files_.clear();
    fit_results_.clear();
    node_objects_.clear();
    merge_calls_.clear();
  }
  drop_task_answers();
  scanned_ = true;
  kernel_.begin_scan(cmd, globals);
  // The last result goes now; when nobody else holds it, its states go with it.
  if (sink_.store != nullptr && Py_REFCNT(sink_.object.ptr()) == 1) sink_.store->release_unshared_states();
  sink_ = ResultSink::make();
  // The scanned text's imports, from the parse the scan has just made of it.
  const std::shared_ptr<AstParser> script = kernel_.parser_for(FrameConstants::kStringMarker, false);
  sink_.store->set_imports(
      nb::str((script ? AstParser::imports_of(script->tree()) : AstParser::get_imports(cmd)).c_str()));
}

namespace {

// The surroundings of a script run on the caller's thread: a context of its own (what the
// script sets in context variables, the decimal context among them, stays with it) and,
// when the caller runs an event loop, that loop hidden, with a fresh loop policy, so that
// the script sees no running loop and may run its own, as in a plain interpreter.
class ScriptSurroundings {
 public:
  ScriptSurroundings() {
    nb::handle asyncio = common::py::cached_module("asyncio");
    loop_ = asyncio.attr("_get_running_loop")();
    if (!loop_.is_none()) {
      // Held before the script runs, which may rebind the module's names.
      set_running_loop_ = asyncio.attr("_set_running_loop");
      set_policy_ = asyncio.attr("set_event_loop_policy");
      policy_ = asyncio.attr("get_event_loop_policy")();
      set_running_loop_(nb::none());
      set_policy_(nb::none());
    }
    context_ = nb::steal(PyContext_New());
    if (!context_.is_valid() || PyContext_Enter(context_.ptr()) != 0) {
      leave_loop();
      throw nb::python_error();
    }
  }
  ~ScriptSurroundings() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyContext_Exit(context_.ptr()) != 0) PyErr_Clear();
    try {
      leave_loop();
    } catch (...) {
      PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
  }
  ScriptSurroundings(const ScriptSurroundings&) = delete;
  ScriptSurroundings& operator=(const ScriptSurroundings&) = delete;

 private:
  // The caller's running loop first, through the C function held before the script ran:
  // without it the caller's own event loop cannot go on. The policy is put back in the
  // module's own variable, which no rebinding of `isinstance` or of the module's
  // functions can refuse.
  void leave_loop() {
    if (loop_.is_none()) return;
    set_running_loop_(loop_);
    nb::object events = nb::borrow(PyModule_GetDict(common::py::cached_module("asyncio.events").ptr()));
    if (PyDict_SetItemString(events.ptr(), "_event_loop_policy", policy_.ptr()) != 0) throw nb::python_error();
  }

  nb::object loop_;
  nb::object policy_;
  nb::object set_running_loop_;
  nb::object set_policy_;
  nb::object context_;
};

}  // namespace

nb::object TracerScannerImplementation::scan(const std::string& cmd, nb::object scan_globals, nb::object scan_locals) {
  reset(cmd, scan_globals);
  nb::handle self = nb::find(this);
  {
    // The script runs on this thread, as a plain interpreter runs it on its main thread:
    // signals reach it there, so Ctrl-C interrupts it also inside a blocking call.
    ScriptSurroundings surroundings;
    run(self, nb::str(cmd.c_str(), cmd.size()), scan_globals, scan_locals);
  }
  // Later events are ignored now; a handler that another thread of this run entered before
  // ends before the clean-ups, and never changes the result once it is handed back.
  wait_for_handlers();
  // What was kept to answer the tasks' callers holds the script's tasks, frames and their
  // callbacks: none of it outlives the run.
  drop_task_answers();
  node_objects_.clear();
  merge_calls_.clear();
  // A frame that never returned (one the script left suspended) names nothing more.
  {
    auto unnamed = std::exchange(unnamed_returns_, {});
  }
  remove_nameless_states();
  sink_.store->remove_invalid_modelstates();
  clean_up_loop_vars();
  return sink_.result();
}

void TracerScannerImplementation::run(nb::handle self, nb::object cmd, nb::object scan_globals,
                                      nb::object scan_locals) {
  nb::object code = kernel_.prepare_run(cmd, scan_globals, scan_locals);
  std::error_code no_directory;
  sink_.store->set_working_directory(std::filesystem::current_path(no_directory).string());

  PyThreadState* state = PyThreadState_Get();
  Py_tracefunc previous = state->c_tracefunc;
  nb::object previous_object = nb::borrow(state->c_traceobj);
  nb::handle threading = common::py::cached_module("threading");
  nb::object previous_threading = threading.attr("gettrace")();
  // Held before the script runs, which may rebind the module's names.
  nb::object settrace = threading.attr("settrace");
  hook_ = nb::cast(TraceHook(nb::borrow(self), generation_));
  auto restore = [&]() {
    PyEval_SetTrace(previous, previous_object.ptr());
    settrace(previous_threading);
    ++generation_;
    latest_trace_hook.end(kernel_);
    hook_ = nb::object();
  };
  latest_trace_hook.begin(hook_.ptr(), kernel_);
  PyEval_SetTrace(&trace_hook, hook_.ptr());
  settrace(hook_);
  try {
    kernel_.run(code, scan_globals, scan_locals, nb::none(), nb::none());
  } catch (nb::python_error& e) {
    restore();
    nb::object exc = common::py::exception_value(e);
    const bool exit = e.matches(PyExc_SystemExit);
    if (exit && ScannerKernel::clean_exit(exc)) return;
    // Whatever the script raised is its error, interrupts and exits included: the scan, and
    // whoever asked for it, goes on.
    // The place is the script's line that handed a text of its own to `exec`, not that text's.
    nb::object filter = nb::cpp_function([this, scan_globals](nb::handle frame) {
      return is_user_code(frame) && !runs_other_text(frame, scan_globals);
    });
    nb::dict record = interfaces::py::exception_to_json(exc, filter);
    // An exit's own text is its bare status ("2"): the record tells what it means.
    if (exit) record["message"] = ScannerKernel::exit_message(exc);
    sink_.store->set_scan_errors(record);
    sink_.store->set_script_traceback(script_traceback(exc, scan_globals, cmd));
    return;
  }
  restore();
}

int TracerScannerImplementation::dispatch(PyFrameObject* frame, int what, PyObject* arg, bool library_tested) {
  // A parent task that resumes leaves its children's shared caller behind, whatever this
  // event records.
  if (what == PyTrace_CALL && !gather_backs_.empty()) forget_gather_backs(frame);
  // An error already in flight belongs to the user's code: no handler may run over it.
  if (PyErr_Occurred() != nullptr) return 0;
  // Counted under the interpreter lock, which every change of the count holds.
  ++in_dispatch_;
  struct Leave {
    int& count;
    ~Leave() { --count; }
  } leave{in_dispatch_};
  try {
    if (nested_too_deep()) {
      // Deep recursion (a script that raised the recursion limit) is not followed: what the
      // tracer would keep for each frame grows with the depth of the stack above it.
      if (what == PyTrace_CALL) stop_line_events(frame);
      return 0;
    }
    if (!library_tested && skip_library_event(frame, what)) return 0;
    CodeInfo& info = code_info(frame);
    // A frame that returns, or a coroutine that resumes, leaves its stack head behind.
    if (what == PyTrace_RETURN || (what == PyTrace_CALL && info.async)) {
      if (what == PyTrace_CALL && !root_frames_.empty()) {
        auto root = root_frames_.find(reinterpret_cast<PyObject*>(frame));
        if (root != root_frames_.end()) {
          RootFrame dropped = std::move(root->second);
          root_frames_.erase(root);
        }
      }
      if (info.user && !heads_.empty()) {
        auto head = heads_.find(frame_key(frame));
        if (head != heads_.end()) {
          nb::object dropped = std::move(head->second);
          heads_.erase(head);
        }
      }
    }
    // A task's coroutine starts or stops a step: tasks may move from then on, so the logical
    // callers found since the last such event are found again. A step starts at the call
    // event, before its handlers run, and stops after the return event's handlers, which
    // still see the tasks as they were. A coroutine that another coroutine frame drives
    // moves no task of its own: its events fall inside the steps of the frames below it.
    const bool steps = info.async && (what == PyTrace_CALL || what == PyTrace_RETURN) && !driven_by_coroutine(frame);
    if (steps && what == PyTrace_CALL) forget_async_backs(false);
    struct StepEnd {
      TracerScannerImplementation* tracer;
      bool ends;
      ~StepEnd() {
        if (ends) tracer->forget_async_backs(true);
      }
    } step_end{this, steps && what == PyTrace_RETURN};
    switch (what) {
      case PyTrace_CALL:
        on_call(frame, info);
        break;
      case PyTrace_RETURN:
        // A writer that raised returns no value.
        if (info.file_call == FileCall::kWrite) files_.written(frame, arg != nullptr);
        on_return(frame, info, arg == nullptr ? nb::handle(Py_None) : nb::handle(arg));
        break;
      case PyTrace_LINE:
        on_line(frame, info);
        break;
      default:
        break;
    }
    return 0;
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) {
      e.restore();
      return -1;
    }
    note_skipped("Trace event skipped: ", e);
  } catch (const std::exception& e) {
    note_skipped("Trace event skipped: ", e);
  } catch (...) {
    PyErr_Clear();
  }
  return 0;
}

void TracerScannerImplementation::drop_task_answers() {
  // Taken out before they go: releasing a frame may run a finalizer that reaches this tracer.
  auto backs = std::exchange(async_backs_, {});
  auto ended = std::exchange(ended_async_backs_, {});
  auto roots = std::exchange(root_frames_, {});
  auto parentless = std::exchange(parentless_tasks_, {});
  auto gathers = std::exchange(gather_backs_, {});
}

void TracerScannerImplementation::forget_async_backs(bool step_ends) noexcept {
  const unsigned long thread = PyThread_get_thread_ident();
  // Taken out before they go: releasing a frame may run a finalizer that reaches this tracer.
  std::unordered_map<PyObject*, nb::object> dropped;
  std::unordered_map<PyObject*, nb::object> dropped_ended;
  auto answers = async_backs_.find(thread);
  if (answers != async_backs_.end()) dropped.swap(answers->second);
  auto ended = ended_async_backs_.find(thread);
  if (step_ends) {
    // The frames that the step's answers name are let go when the next step starts, as a
    // frame of the loop that ran this step is still alive when the next one's is made: the
    // stacks, which hash a caller's address, then tell the two apart.
    if (dropped.empty()) return;
    if (ended != ended_async_backs_.end()) {
      dropped_ended.swap(ended->second);
      ended->second.swap(dropped);
    } else {
      ended_async_backs_.emplace(thread, std::move(dropped));
      dropped.clear();
    }
  } else if (ended != ended_async_backs_.end()) {
    dropped_ended.swap(ended->second);
  }
  if (dropped.empty() && dropped_ended.empty()) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  dropped.clear();
  dropped_ended.clear();
  PyErr_Restore(type, value, traceback);
}

int TracerScannerImplementation::traverse(visitproc visit, void* arg) const {
  Py_VISIT(skip_module_paths.ptr());
  Py_VISIT(user_code_cache.ptr());
  Py_VISIT(hook_.ptr());
  Py_VISIT(data_types_to_capture.ptr());
  Py_VISIT(agent_types_to_capture.ptr());
  Py_VISIT(types_to_capture.ptr());
  Py_VISIT(unstructured_targets.ptr());
  Py_VISIT(return_tuple_var.ptr());
  Py_VISIT(tracked_function_handlers.ptr());
  // The frames kept until the next scan reach the scanned code's namespaces, and through
  // them, often, this tracer.
  for (const auto& [id, frame] : seen_frames_) Py_VISIT(frame.ptr());
  for (const auto* backs : {&async_backs_, &ended_async_backs_}) {
    for (const auto& [thread, answers] : *backs) {
      for (const auto& [frame, back] : answers) Py_VISIT(back.ptr());
    }
  }
  for (const auto& [frame, head] : heads_) Py_VISIT(head.ptr());
  for (const auto& [frame, made] : unnamed_returns_) {
    for (const UnnamedReturn& entry : made) Py_VISIT(entry.state.ptr());
  }
  for (const auto& [id, root] : root_frames_) {
    Py_VISIT(root.frame.ptr());
    Py_VISIT(root.task.ptr());
    if (const int visited = root.callbacks.traverse(visit, arg); visited != 0) return visited;
  }
  for (const auto& [id, task] : parentless_tasks_) {
    Py_VISIT(task.task_ref.ptr());
    if (const int visited = task.callbacks.traverse(visit, arg); visited != 0) return visited;
  }
  for (const auto& [id, fit] : library_fits_) {
    Py_VISIT(fit.model.ptr());
    Py_VISIT(fit.dataset.ptr());
    Py_VISIT(fit.labels.ptr());
  }
  for (const auto& [id, pending] : pending_statements_) Py_VISIT(pending.reads.ptr());
  for (const auto& [id, shared] : gather_backs_) {
    Py_VISIT(shared.future.ptr());
    Py_VISIT(shared.parent.ptr());
    Py_VISIT(shared.parent_frame.ptr());
    Py_VISIT(shared.frame.ptr());
  }
  const int files = files_.traverse(visit, arg);
  if (files != 0) return files;
  if (const int fits = fit_results_.traverse(visit, arg); fits != 0) return fits;
  const int kernel = kernel_.traverse(visit, arg);
  if (kernel != 0) return kernel;
  return sink_.traverse(visit, arg);
}

void TracerScannerImplementation::clear() {
  // Taken out before they go, as in `reset`.
  nb::object hook = std::move(hook_);
  auto seen = std::exchange(seen_frames_, {});
  auto heads = std::exchange(heads_, {});
  auto fits = std::exchange(library_fits_, {});
  auto pending = std::exchange(pending_statements_, {});
  auto unnamed = std::exchange(unnamed_returns_, {});
  merge_calls_.clear();
  drop_task_answers();
  files_.clear();
  fit_results_.clear();
  kernel_.clear();
  unstructured_targets.clear();
  sink_.clear();
}

}  // namespace pellar::engine::implementations::scanner::py
