#include "engine/implementations/scanner/py/profiler_scanner.hpp"

#include <utility>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

namespace state_model = entities::scanner::py;
const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.profiler_scanner");

// The profile objects of the scan that runs on this thread, and their scanner: the native
// hook tells its two modes apart by them. Any other object of this kind belongs to a scan
// that has ended, and its events are ignored.
struct RunningScan {
  PyObject* gate = nullptr;
  PyObject* dispatcher = nullptr;
  ProfilerScannerImplementation* scanner = nullptr;
};
thread_local RunningScan running;

bool c_event(int what) { return what == PyTrace_C_CALL || what == PyTrace_C_RETURN || what == PyTrace_C_EXCEPTION; }

/// Writes why an event was given up; nothing may escape into the interpreter's C frames.
void note_skipped(const char* what, const std::exception& error) noexcept {
  try {
    const auto* python = dynamic_cast<const nb::python_error*>(&error);
    if (python == nullptr || !python->matches(PyExc_RecursionError)) kLog.debug(std::string(what) + error.what());
  } catch (...) {
  }
  PyErr_Clear();
}

// The scan that started last on any thread, read without a thread-local look-up (a call
// into the loader on every event otherwise). Only ever read and written with the interpreter
// lock held; a scan that ends empties it if it is still its own, so it never names an ended
// scan: the scans it does not name (an outer one after an inner one, another thread's) are
// found through the thread's record.
RunningScan latest;

/// The scanner whose running scan installed `object`, or null for an object of an ended scan.
ProfilerScannerImplementation* hook_owner(PyObject* object) {
  if (latest.scanner != nullptr && (object == latest.dispatcher || object == latest.gate)) return latest.scanner;
  if (running.scanner == nullptr || (object != running.gate && object != running.dispatcher)) return nullptr;
  return running.scanner;
}

}  // namespace

int profile_event(PyObject* object, PyFrameObject* frame, int what, PyObject* arg, bool library_tested) {
  // Calls into C record nothing in either mode, and are a large share of the events.
  if (c_event(what)) return 0;
  ProfilerScannerImplementation* scanner = hook_owner(object);
  if (scanner == nullptr) return 0;
  const bool gate = object == scanner->hook_gate();
  if (!gate && !library_tested && scanner->library_event(frame, what)) return 0;
  // Held for the event: a nested event may uninstall the hook and drop its own reference.
  nb::object held = nb::borrow(object);
  if (gate) {
    try {
      if (scanner->is_user_code(frame)) PyEval_SetProfile(&profile_hook, scanner->hook_dispatcher());
    } catch (nb::python_error& e) {
      if (e.matches(PyExc_KeyboardInterrupt)) {
        e.restore();
        return -1;
      }
      note_skipped("Profile event skipped: ", e);
    } catch (const std::exception& e) {
      note_skipped("Profile event skipped: ", e);
    }
    return 0;
  }
  return scanner->dispatch_followed(frame, what, arg);
}

namespace {

/// The exception a script's exit with a failing status becomes: a RuntimeError that
/// carries the status as `code` and the exit as its cause.
[[noreturn]] void raise_exit_status(nb::object exit, nb::object status) {
  nb::object error = nb::handle(PyExc_RuntimeError)(ScannerKernel::exit_message(exit));
  error.attr("code") = status;
  PyException_SetCause(error.ptr(), exit.release().ptr());
  PyErr_SetObject(PyExc_RuntimeError, error.ptr());
  throw nb::python_error();
}

}  // namespace

ProfilerScannerImplementation::ProfilerScannerImplementation(nb::object skip_module_paths, nb::object user_code_cache)
    : kernel_(std::move(skip_module_paths), std::move(user_code_cache),
              ScannerKernel::registered(nb::type<state_model::DataStateFactory>()), nb::tuple()),
      sink_(ResultSink::make()) {
  parser_dict = nb::dict();
  fncache = nb::dict();
  kernel_.parser_mirror = parser_dict;
  kernel_.fncache = fncache;
  nb::list all(kernel_.data_types);
  all.append(ScannerKernel::classifier_protocol());
  types_to_capture = nb::tuple(all);
  return_tuple = nb::none();
  user_functions = nb::set();
}

nb::dict ProfilerScannerImplementation::tracked_function_handlers() {
  nb::handle self = nb::find(this);
  nb::dict out;
  out["fit"] = self.attr("_handle_model_fit");
  out["predict"] = self.attr("_handle_model_predict");
  out["evaluate"] = self.attr("_handle_model_evaluate");
  for (const char* name : {"predict_proba", "predict_log_proba", "decision_function"}) {
    out[name] = self.attr("_handle_model_predict");
  }
  out["score"] = self.attr("_handle_model_score");
  return out;
}

nb::dict ProfilerScannerImplementation::profiler_handlers() {
  nb::handle self = nb::find(this);
  nb::dict out;
  out["call"] = self.attr("profile_call");
  out["return"] = self.attr("profile_return");
  return out;
}

nb::object ProfilerScannerImplementation::scan(const std::string& cmd, nb::object scan_globals,
                                               nb::object scan_locals) {
  if (scanning_)
    throw nb::builtin_exception(nb::exception_type::runtime_error, "A scan is already running on this scanner.");
  node_objects_.clear();
  merge_calls_.clear();
  kernel_.begin_scan(cmd, scan_globals);
  sink_ = ResultSink::make();
  // The scanned text's imports, from the parse the scan has just made of it.
  const std::shared_ptr<AstParser> script = kernel_.parser_for(FrameConstants::kStringMarker, false);
  sink_.store->set_imports(
      nb::str((script ? AstParser::imports_of(script->tree()) : AstParser::get_imports(cmd)).c_str()));
  user_functions.attr("clear")();
  user_function_names_.clear();
  known_stacks_.clear();
  files_.clear();
  fit_results_.clear();
  run(nb::str(cmd.c_str(), cmd.size()), std::move(scan_globals), std::move(scan_locals));
  remove_nameless_states();
  return sink_.result();
}

void ProfilerScannerImplementation::run(nb::object cmd, nb::object scan_globals, nb::object scan_locals) {
  if (scanning_)
    throw nb::builtin_exception(nb::exception_type::runtime_error, "A scan is already running on this scanner.");
  nb::object code = kernel_.prepare_run(cmd, scan_globals, scan_locals);
  nb::handle self = nb::find(this);
  nb::object gate = self.attr("gate_profiler");
  nb::object dispatcher = self.attr("profiler");
  PyThreadState* thread = PyThreadState_Get();
  Py_tracefunc previous = thread->c_profilefunc;
  nb::object previous_object = nb::borrow(thread->c_profileobj);
  const RunningScan outer = running;
  running = RunningScan{gate.ptr(), dispatcher.ptr(), this};
  latest = running;
  latest_profile_hook.begin(dispatcher.ptr(), kernel_);
  hook_gate_ = gate.ptr();
  hook_dispatcher_ = dispatcher.ptr();
  scanning_ = true;
  kernel_.set_script_globals(scan_globals.ptr());
  nb::object on = nb::cpp_function([&gate]() { PyEval_SetProfile(&profile_hook, gate.ptr()); });
  nb::object off = nb::cpp_function([&]() { PyEval_SetProfile(previous, previous_object.ptr()); });
  auto leave = [&]() {
    // The hook found before the run comes back, also when `on` or `off` never ran.
    PyEval_SetProfile(previous, previous_object.ptr());
    running = outer;
    if (latest.scanner == this) latest = RunningScan{};
    latest_profile_hook.end(kernel_);
    hook_gate_ = nullptr;
    hook_dispatcher_ = nullptr;
    scanning_ = false;
    kernel_.set_script_globals(nullptr);
    event_stacks_.clear();
    node_objects_.clear();
    merge_calls_.clear();
  };
  try {
    kernel_.run(code, scan_globals, scan_locals, on, off);
  } catch (nb::python_error& e) {
    leave();
    if (!e.matches(PyExc_SystemExit)) throw;
    nb::object exit = common::py::exception_value(e);
    if (ScannerKernel::clean_exit(exit)) return;
    raise_exit_status(exit, exit.attr("code"));
  }
  leave();
}

nb::object ProfilerScannerImplementation::gate_profiler(nb::handle frame, nb::handle, nb::handle) {
  nb::handle self = nb::find(this);
  if (scanning_ && running.scanner == this && is_user_code(frame_arg(frame))) {
    PyEval_SetProfile(&profile_hook, running.dispatcher);
  } else if (scanning_ && running.scanner == this) {
    PyEval_SetProfile(&profile_hook, running.gate);
  }
  return self.attr("gate_profiler");
}

nb::object ProfilerScannerImplementation::profiler(nb::handle frame, nb::handle event, nb::handle arg) {
  if (!scanning_ || running.scanner != this) return nb::none();
  // Called as a Python profile function (the user put the hook back): back onto the native hook.
  PyEval_SetProfile(&profile_hook, running.dispatcher);
  const int what = ScannerKernel::event_code(nb::cast<std::string>(event), false);
  if (what >= 0 && dispatch(frame_arg(frame), what, arg.ptr()) < 0) throw nb::python_error();
  return nb::none();
}

int ProfilerScannerImplementation::dispatch(PyFrameObject* frame, int what, PyObject* arg) {
  if (library_event(frame, what)) return 0;
  return dispatch_followed(frame, what, arg);
}

int ProfilerScannerImplementation::dispatch_followed(PyFrameObject* frame, int what, PyObject* arg) {
  if (PyErr_Occurred() != nullptr) return 0;
  try {
    forget_event_stacks();
    if (what == PyTrace_CALL) {
      profile_call(frame);
    } else if (what == PyTrace_RETURN) {
      // A writer that raised returns no value.
      if (kernel_.code_info(frame).file_call == FileCall::kWrite) files_.written(frame, arg != nullptr);
      profile_return(frame, arg == nullptr ? nb::handle(Py_None) : nb::handle(arg));
    }
    forget_event_stacks();
    return 0;
  } catch (nb::python_error& e) {
    forget_event_stacks();
    if (e.matches(PyExc_KeyboardInterrupt)) {
      e.restore();
      return -1;
    }
    note_skipped("Profile event skipped: ", e);
  } catch (const std::exception& e) {
    forget_event_stacks();
    note_skipped("Profile event skipped: ", e);
  } catch (...) {
    forget_event_stacks();
    PyErr_Clear();
  }
  return 0;
}

bool ProfilerScannerImplementation::is_user_code(PyFrameObject* frame) { return kernel_.is_user_code(frame); }

void ProfilerScannerImplementation::profile_call(PyFrameObject* frame) {
  CodeInfo& info = kernel_.code_info(frame);
  if (info.model_call != ModelCall::kNone) {
    if (kernel_.user_model_call(frame) && kernel_.scores_for_model(locals_of(frame), info.model_call)) {
      run_model_handler(frame, info.model_call);
      return;
    }
  }
  if (info.file_call != FileCall::kNone) {
    files_.called(frame, info.file_call, kernel_, *sink_.store, [this](PyFrameObject* user) { return stack_of(user); });
  }
  if (info.user) capture_from_call(frame, info);
}

void ProfilerScannerImplementation::profile_return(PyFrameObject* frame, nb::handle return_value) {
  fit_results_.returned(frame, return_value);
  nb::object caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  auto* caller_frame = reinterpret_cast<PyFrameObject*>(caller.ptr());
  // Each frame's code record is looked up once for the event.
  CodeInfo* caller_info = caller.is_valid() ? &kernel_.code_info(caller_frame) : nullptr;
  if (caller_info != nullptr) capture_local_variable_names(caller_frame, *caller_info);
  CodeInfo& info = kernel_.code_info(frame);
  capture_local_variable_names(frame, info);
  if (info.user && files_.reads_pending()) files_.left(frame);
  if (caller_info == nullptr || !caller_info->user) return;
  nb::object value = nb::borrow(return_value);
  if (value.is_none()) {
    // An initialiser returns None: the object it built stands for what it returned, as does
    // the object handed on by keyword as `self`. A code without such locals builds no
    // mapping of its locals to find that out.
    nb::object self = nb::steal(kernel_.self_of(frame));
    if (self.is_valid() && !self.is_none() && kernel_.capturable(self)) {
      value = self;
    } else {
      nb::object inner = nb::steal(kernel_.kwargs_self_of(frame));
      if (inner.is_valid() && !inner.is_none() && kernel_.capturable(inner)) value = inner;
    }
  }
  // Most values returned are neither captured nor a container: no walk to set up.
  if (value.is_none() || (!returned_container(value) && !kernel_.capturable(value))) return;
  if (returned_container(value) &&
      unread_after_run(kernel_, sink_.store->count_of(StateKind::kModel), caller_frame, *caller_info, value))
    return;
  nb::object mapping;
  walk_returned(value, kernel_, [&](nb::handle item) {
    if (!mapping.is_valid())
      mapping = nb::cast(
          state_model::FunctionMapping(nb::object(), nb::borrow<nb::str>(common::py::interned_name("Anonymous"))));
    try {
      capture_from_return(frame, item, mapping);
    } catch (nb::python_error& e) {
      if (e.matches(PyExc_KeyboardInterrupt)) throw;
      note_skipped("Returned value not recorded: ", e);
    } catch (const std::exception& e) {
      note_skipped("Returned value not recorded: ", e);
    }
  });
}

void ProfilerScannerImplementation::remove_nameless_states() {
  // The clean-ups after the run: nameless data states, then models without a bound predict.
  remove_nameless_after_run(*sink_.store);
  sink_.store->remove_invalid_modelstates();
}

int ProfilerScannerImplementation::traverse(visitproc visit, void* arg) const {
  Py_VISIT(types_to_capture.ptr());
  Py_VISIT(parser_dict.ptr());
  Py_VISIT(fncache.ptr());
  Py_VISIT(user_functions.ptr());
  for (const auto& [frame, stack] : event_stacks_) Py_VISIT(stack.ptr());
  for (const auto& [hash, known] : known_stacks_) Py_VISIT(known.stack.ptr());
  const int files = files_.traverse(visit, arg);
  if (files != 0) return files;
  if (const int fits = fit_results_.traverse(visit, arg); fits != 0) return fits;
  const int kernel = kernel_.traverse(visit, arg);
  if (kernel != 0) return kernel;
  return sink_.traverse(visit, arg);
}

void ProfilerScannerImplementation::clear() {
  auto stacks = std::exchange(event_stacks_, {});
  auto known = std::exchange(known_stacks_, {});
  merge_calls_.clear();
  files_.clear();
  fit_results_.clear();
  kernel_.clear();
  sink_.clear();
}

}  // namespace pellar::engine::implementations::scanner::py
