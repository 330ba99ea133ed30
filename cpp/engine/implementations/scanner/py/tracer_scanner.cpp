#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/interfaces/py/scan_error_record.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
namespace {

namespace state_model = entities::scanner::py;
const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.tracer_scanner");

constexpr std::size_t kWalkDepth = 8;
constexpr std::size_t kWalkElements = 10000;

nb::object steal_frame(PyFrameObject* frame) { return nb::steal(reinterpret_cast<PyObject*>(frame)); }
PyFrameObject* as_frame(nb::handle frame) { return reinterpret_cast<PyFrameObject*>(frame.ptr()); }
std::uintptr_t id_of(nb::handle value) { return reinterpret_cast<std::uintptr_t>(value.ptr()); }

/// Whether a code name is `interned` (an interned string): the pointers decide unless
/// the name was not interned.
bool same_name(PyObject* name, const nb::object& interned) {
  if (name == interned.ptr()) return true;
  if (!PyUnicode_Check(name) || PyUnicode_CHECK_INTERNED(name) != 0) return false;
  return PyUnicode_Compare(name, interned.ptr()) == 0;
}

bool under(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (path == dir) return true;
  const std::string base = dir.back() == '/' ? dir : dir + "/";
  return path.rfind(base, 0) == 0;
}

/// The member record of `frame.f_trace_lines`, or null when the frame type has none.
PyMemberDef* frame_trace_lines_member() {
  PyObject* descriptor = PyDict_GetItemString(PyFrame_Type.tp_dict, "f_trace_lines");
  if (descriptor == nullptr || !PyObject_TypeCheck(descriptor, &PyMemberDescr_Type)) return nullptr;
  return reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
}

/// Turns off the line events of a frame: through the member record itself when the frame
/// type has one, which skips the attribute lookup on every library call.
void stop_line_events(PyFrameObject* frame) {
  static PyMemberDef* member = frame_trace_lines_member();
  static PyObject* name = PyUnicode_InternFromString("f_trace_lines");
  const int failed = member != nullptr ? PyMember_SetOne(reinterpret_cast<char*>(frame), member, Py_False)
                                       : PyObject_SetAttr(reinterpret_cast<PyObject*>(frame), name, Py_False);
  if (failed != 0) throw nb::python_error();
}

/// Writes why an event was given up. Runs in a trace function, where nothing may escape
/// into the interpreter's C frames, and where the logger itself may fail (a script deep in
/// its recursion limit): any error of its own is dropped.
void note_skipped(const char* what, const std::exception& error) noexcept {
  try {
    const auto* python = dynamic_cast<const nb::python_error*>(&error);
    if (python == nullptr || !python->matches(PyExc_RecursionError)) kLog.debug(std::string(what) + error.what());
  } catch (...) {
  }
  PyErr_Clear();
}

int c_trace(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  auto* hook = nb::inst_ptr<TraceHook>(object);
  if (!hook->tracer.is_valid()) return 0;
  auto* tracer = nb::inst_ptr<TracerScannerImplementation>(hook->tracer);
  if (hook->generation != tracer->generation()) {
    // A thread left running after its scan: it drops its hook and records nothing.
    Py_INCREF(object);
    PyEval_SetTrace(nullptr, nullptr);
    Py_DECREF(object);
    return 0;
  }
  return tracer->dispatch(frame, what, arg);
}

}  // namespace

nb::object TraceHook::call(nb::handle frame, nb::handle event, nb::handle arg) {
  if (!tracer.is_valid()) return nb::none();
  auto* owner = nb::inst_ptr<TracerScannerImplementation>(tracer);
  if (owner->generation() != generation) {
    PyEval_SetTrace(nullptr, nullptr);
    return nb::none();
  }
  // Called as a Python trace function: move this thread onto the C hook, then handle the event.
  nb::object self = nb::find(this);
  PyEval_SetTrace(&c_trace, self.ptr());
  const std::string name = nb::cast<std::string>(event);
  const int what = name == "call" ? PyTrace_CALL : name == "return" ? PyTrace_RETURN : name == "line" ? PyTrace_LINE : -1;
  if (what >= 0 && owner->dispatch(as_frame(frame), what, arg.ptr()) < 0) throw nb::python_error();
  return nb::none();
}

int TraceHook::traverse(visitproc visit, void* arg) const {
  Py_VISIT(tracer.ptr());
  return 0;
}

void TraceHook::clear() { tracer.reset(); }

TracerScannerImplementation::TracerScannerImplementation(nb::object skip_module_paths, nb::object user_code_cache)
    : skip_module_paths(std::move(skip_module_paths)),
      user_code_cache(user_code_cache.is_none() ? nb::dict() : std::move(user_code_cache)),
      sink_(make_result_sink()) {
  // The state package registers the value types of every state kind when it loads.
  nb::handle scanner = common::py::cached_module("pellar_navlet.engine.entities.scanner");
  data_types_to_capture = nb::tuple(state_model::registered_types(nb::type<state_model::DataStateFactory>()));
  agent_types_to_capture = nb::tuple(state_model::registered_types(nb::type<state_model::AgentStateFactory>()));
  nb::list all(data_types_to_capture);
  for (nb::handle type : agent_types_to_capture) all.append(type);
  all.append(scanner.attr("ClassifierProtocol"));
  types_to_capture = nb::tuple(all);
  fit_ = nb::steal(PyUnicode_InternFromString("fit"));
  predict_ = nb::steal(PyUnicode_InternFromString("predict"));
  evaluate_ = nb::steal(PyUnicode_InternFromString("evaluate"));
  lambda_ = nb::steal(PyUnicode_InternFromString(FrameConstants::kLambdaFunc));
  // The run's own frame: a non-user frame directly above the script's module frame.
  nb::handle builtins = common::py::cached_module("builtins");
  nb::dict space;
  builtins.attr("exec")(builtins.attr("compile")("def _run(c, g, l):\n    exec(c, g, l)\n", "<pellar_navlet scan>", "exec"),
                        space);
  runner_ = space["_run"];
}

nb::object TracerScannerImplementation::scan_results() const { return sink_->result(); }

nb::dict TracerScannerImplementation::parser_dict() const {
  // A copy first: filling the dict may let other traced threads add parsers.
  const std::vector<std::pair<std::string, std::shared_ptr<AstParser>>> parsers(parsers_.begin(), parsers_.end());
  nb::dict out;
  for (const auto& [name, parser] : parsers) out[nb::str(name.c_str())] = nb::cast(parser);
  return out;
}

void TracerScannerImplementation::reset(const std::string& cmd, const nb::object& globals) {
  // An event of an earlier scan that another thread is still handling finishes first, so
  // that it never meets this scan's caches or writes into its result. Its thread ignores
  // every later event. The wait is bounded, in case that handler waits on this thread.
  for (int waited = 0; in_dispatch_ > 0 && waited < 5000; ++waited) {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
  parsers_.clear();
  codes_.clear();
  code_refs_.clear();
  heads_.clear();
  frame_id_index_.clear();
  seen_frames_.clear();
  tuple_queues_.clear();
  user_functions_.clear();
  loop_vars_.clear();
  unstructured_targets = nb::dict();
  async_backs_.clear();
  auto parser = std::make_shared<AstParser>();
  parser->parse_source(cmd);
  parsers_[FrameConstants::kStringMarker] = parser;
  sink_ = make_result_sink();
  sink_->set_imports(nb::str(AstParser::get_imports(cmd).c_str()));
  // The scanned script's folder and the working folder are never library code.
  protected_dirs_.clear();
  protected_dirs_.push_back(canonic(nb::cast<std::string>(common::py::cached_module("os").attr("getcwd")())));
  if (!globals.is_none()) {
    nb::object file = globals.attr("get")("__file__");
    if (nb::isinstance<nb::str>(file)) {
      protected_dirs_.push_back(
          nb::cast<std::string>(common::py::cached_module("os").attr("path").attr("dirname")(canonic(nb::cast<std::string>(file)))));
    }
  }
}

nb::object TracerScannerImplementation::scan(const std::string& cmd, nb::object scan_globals, nb::object scan_locals) {
  reset(cmd, scan_globals);
  nb::handle self = nb::find(this);
  nb::object loop = common::py::cached_module("asyncio").attr("_get_running_loop")();
  if (loop.is_none()) {
    run(self, nb::str(cmd.c_str()), scan_globals, scan_locals);
  } else {
    // The caller's own event loop must not be seen as running by the scanned code.
    run_in_worker(self, cmd, scan_globals, scan_locals);
  }
  sink_->finish(loop_vars_);
  return sink_->result();
}

void TracerScannerImplementation::run_in_worker(nb::handle self, const std::string& cmd, nb::object scan_globals,
                                                nb::object scan_locals) {
  nb::object failure;
  std::exception_ptr native_failure;
  nb::object body = nb::cpp_function([&]() {
    try {
      run(self, nb::str(cmd.c_str(), cmd.size()), scan_globals, scan_locals);
    } catch (nb::python_error& e) {
      failure = common::py::exception_value(e);
    } catch (...) {
      native_failure = std::current_exception();
    }
  });
  // A daemon thread: a script that never ends cannot hold the process at its exit.
  nb::object thread = common::py::cached_module("threading").attr("Thread")("target"_a = body, "daemon"_a = true);
  thread.attr("start")();
  const unsigned long ident = nb::cast<unsigned long>(thread.attr("ident"));
  // Signals reach the waiting thread only: the first Ctrl-C interrupts the script, which
  // then ends with KeyboardInterrupt as its error; a second one ends the wait as well.
  bool interrupted = false;
  while (true) {
    try {
      thread.attr("join")(0.1);
    } catch (nb::python_error& e) {
      if (interrupted || !e.matches(PyExc_KeyboardInterrupt)) throw;
      interrupted = true;
      PyThreadState_SetAsyncExc(ident, PyExc_KeyboardInterrupt);
      continue;
    }
    if (!nb::cast<bool>(thread.attr("is_alive")())) break;
  }
  if (native_failure) std::rethrow_exception(native_failure);
  if (failure.is_valid()) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
    throw nb::python_error();
  }
}

void TracerScannerImplementation::run(nb::handle self, nb::object cmd, nb::object scan_globals, nb::object scan_locals) {
  if (scan_globals.is_none()) scan_globals = common::py::cached_module("__main__").attr("__dict__");
  if (scan_locals.is_none()) scan_locals = scan_globals;
  nb::handle builtins = common::py::cached_module("builtins");
  nb::object code = nb::isinstance<nb::str>(cmd) ? builtins.attr("compile")(cmd, FrameConstants::kStringMarker, "exec")
                                                 : cmd;
  user_code_cache["<pellar_navlet scan>"] = false;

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
    hook_ = nb::object();
  };
  PyEval_SetTrace(&c_trace, hook_.ptr());
  settrace(hook_);
  try {
    runner_(code, scan_globals, scan_locals);
  } catch (nb::python_error& e) {
    restore();
    nb::object exc = common::py::exception_value(e);
    if (e.matches(PyExc_SystemExit)) {
      nb::object status = exc.attr("code");
      if (status.is_none() || (PyLong_Check(status.ptr()) && PyLong_AsLong(status.ptr()) == 0 && !PyErr_Occurred())) return;
      PyErr_Clear();
    }
    // Whatever the script raised is its error, interrupts and exits included: the scan, and
    // whoever asked for it, goes on.
    nb::object filter = nb::cpp_function([this](nb::handle frame) { return is_user_code(frame); });
    sink_->set_scan_errors(interfaces::py::exception_to_json(exc, filter));
    return;
  }
  restore();
}

PyFrameObject* TracerScannerImplementation::back_of(PyFrameObject* frame) {
  PyCodeObject* code = PyFrame_GetCode(frame);
  const bool async = (code->co_flags & FrameConstants::kAsyncFlags) != 0;
  Py_DECREF(code);
  if (!async) return PyFrame_GetBack(frame);
  auto& answers = async_backs_[PyThread_get_thread_ident()];
  auto found = answers.find(reinterpret_cast<PyObject*>(frame));
  if (found == answers.end()) {
    PyFrameObject* back = get_back_frame(frame);
    found = answers.emplace(reinterpret_cast<PyObject*>(frame), back == nullptr ? nb::none() : steal_frame(back)).first;
  }
  if (found->second.is_none()) return nullptr;
  return reinterpret_cast<PyFrameObject*>(found->second.inc_ref().ptr());
}

int TracerScannerImplementation::dispatch(PyFrameObject* frame, int what, PyObject* arg) {
  // An error already in flight belongs to the user's code: no handler may run over it.
  if (PyErr_Occurred() != nullptr) return 0;
  // Counted under the interpreter lock, which every change of the count holds.
  ++in_dispatch_;
  struct Leave {
    int& count;
    ~Leave() { --count; }
  } leave{in_dispatch_};
  try {
    CodeInfo& info = code_info(frame);
    // A frame that returns, or a coroutine that resumes, leaves its stack head behind.
    if (what == PyTrace_RETURN || (what == PyTrace_CALL && info.async)) {
      if (info.user && !heads_.empty()) {
        auto head = heads_.find(frame_key(frame));
        if (head != heads_.end()) {
          nb::object dropped = std::move(head->second);
          heads_.erase(head);
        }
      }
    }
    if (what != PyTrace_LINE && info.async) {
      // A coroutine starts or stops a step: tasks may move from here on, so the logical
      // callers found since the last such event are found again.
      auto answers = async_backs_.find(PyThread_get_thread_ident());
      if (answers != async_backs_.end()) {
        std::unordered_map<PyObject*, nb::object> dropped;
        dropped.swap(answers->second);
      }
    }
    switch (what) {
      case PyTrace_CALL: on_call(frame, info); break;
      case PyTrace_RETURN: on_return(frame, info, arg == nullptr ? nb::handle(Py_None) : nb::handle(arg)); break;
      case PyTrace_LINE: on_line(frame, info); break;
      default: break;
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

bool TracerScannerImplementation::is_user_code(nb::handle frame) {
  if (skip_module_paths.is_none()) return true;
  return code_info(as_frame(frame)).user;
}

bool TracerScannerImplementation::is_user_file(const std::string& filename) {
  if (skip_module_paths.is_none()) return true;
  const bool in_protected =
      std::any_of(protected_dirs_.begin(), protected_dirs_.end(), [&](const std::string& d) { return under(filename, d); });
  nb::str key(filename.c_str());
  nb::object cached = user_code_cache.attr("get")(key);
  if (!cached.is_none() && (!in_protected || nb::cast<bool>(cached))) return nb::cast<bool>(cached);
  bool user = true;
  if (filename.rfind(FrameConstants::kFrozenPrefix, 0) == 0) user = false;
  if (!in_protected && under(filename, FrameConstants::kTmpPrefix)) user = false;
  for (nb::handle path : skip_module_paths) {
    if (!user) break;
    const std::string skip = canonic(nb::cast<std::string>(path));
    if (!under(filename, skip)) continue;
    // A library folder that holds the script's own folder (a venv made in the project) does not count.
    const bool holds_protected = std::any_of(protected_dirs_.begin(), protected_dirs_.end(), [&](const std::string& d) {
      return under(filename, d) && under(d, skip);
    });
    if (!holds_protected) user = false;
  }
  if (!in_protected) user_code_cache[key] = user;
  return user;
}

TracerScannerImplementation::CodeInfo& TracerScannerImplementation::code_info(PyFrameObject* frame) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  auto found = codes_.find(code.ptr());
  if (found != codes_.end()) return found->second;
  std::string filename = filename_from_frame(frame);
  const bool user = is_user_file(filename);
  code_refs_.push_back(code);
  auto* raw = reinterpret_cast<PyCodeObject*>(code.ptr());
  CodeInfo info{user, std::move(filename), nullptr, false, false, ModelCall::kNone, {}};
  info.lambda = same_name(raw->co_name, lambda_);
  info.async = (raw->co_flags & FrameConstants::kAsyncFlags) != 0;
  info.model_call = same_name(raw->co_name, fit_)        ? ModelCall::kFit
                    : same_name(raw->co_name, predict_)  ? ModelCall::kPredict
                    : same_name(raw->co_name, evaluate_) ? ModelCall::kEvaluate
                                                         : ModelCall::kNone;
  return codes_.emplace(code.ptr(), std::move(info)).first->second;
}

std::shared_ptr<AstParser> TracerScannerImplementation::parser_of(CodeInfo& info, bool create) {
  if (info.parser) return info.parser;
  auto found = parsers_.find(info.filename);
  if (found != parsers_.end()) return info.parser = found->second;
  if (!create) return nullptr;
  auto parser = std::make_shared<AstParser>();
  parser->parse_source(get_code_source(info.filename));
  parsers_[info.filename] = parser;
  return info.parser = parser;
}

TracerScannerImplementation::ValueKind TracerScannerImplementation::kind_of(nb::handle value) {
  if (PyType_Check(value.ptr())) return ValueKind::kNone;
  if (classifier(value)) return ValueKind::kModel;
  return type_kind(value);
}

bool TracerScannerImplementation::capturable(nb::handle value) {
  if (PyType_Check(value.ptr())) return false;
  // A registered type answers without the protocol test, which can be costly on values
  // with a dynamic `__getattr__` (a pandas row looks its labels up).
  return type_kind(value) != ValueKind::kNone || classifier(value);
}

TracerScannerImplementation::ValueKind TracerScannerImplementation::type_kind(nb::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  auto found = types_.find(type);
  ValueKind kind;
  if (found != types_.end()) {
    kind = found->second;
  } else {
    kind = ValueKind::kNone;
    if (PyObject_IsInstance(value.ptr(), data_types_to_capture.ptr()) == 1) {
      kind = ValueKind::kData;
    } else if (PyObject_IsInstance(value.ptr(), agent_types_to_capture.ptr()) == 1) {
      kind = ValueKind::kAgent;
    }
    PyErr_Clear();
    types_.emplace(type, kind);
    type_refs_.push_back(nb::borrow(reinterpret_cast<PyObject*>(type)));
  }
  return kind;
}

bool TracerScannerImplementation::classifier(nb::handle value) const {
  // `fit` and `predict` present and not None: the type's attributes, then the instance dict.
  PyTypeObject* type = Py_TYPE(value.ptr());
  auto has = [&](const nb::object& name) {
    PyObject* found = _PyType_Lookup(type, name.ptr());
    if (found != nullptr) return found != Py_None;
    if (type->tp_getattro != PyObject_GenericGetAttr) {
      nb::object attr = nb::getattr(value, name, nb::none());
      return !attr.is_none();
    }
    PyObject** dict = _PyObject_GetDictPtr(value.ptr());
    if (dict == nullptr || *dict == nullptr) return false;
    PyObject* item = PyDict_GetItemWithError(*dict, name.ptr());
    return item != nullptr && item != Py_None;
  };
  return has(fit_) && has(predict_);
}

nb::dict TracerScannerImplementation::locals_of(PyFrameObject* frame) {
  nb::object locals = nb::steal(PyFrame_GetLocals(frame));
  if (!locals.is_valid()) throw nb::python_error();
  if (PyDict_Check(locals.ptr())) return nb::steal<nb::dict>(PyDict_Copy(locals.ptr()));
  return nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(locals));
}

nb::tuple TracerScannerImplementation::func_stack(nb::handle frame) {
  return nb::borrow<nb::tuple>(create_stack(as_frame(frame)));
}

std::pair<std::uintptr_t, std::uint64_t> TracerScannerImplementation::frame_key(PyFrameObject* frame) const {
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  auto count = frame_id_index_.find(address);  // frames the tracer never counted count 0
  return {address, count == frame_id_index_.end() ? 0 : count->second};
}

nb::object TracerScannerImplementation::create_stack(PyFrameObject* frame) {
  // A stack is the frame's own loop entries after a head made of its function's entry and
  // the entries of its logical callers. While the frame runs its callers wait where they
  // are, so the head holds until the frame returns or suspends.
  std::shared_ptr<AstParser> parser = parser_of(code_info(frame), false);
  const LineInfo* line = parser ? parser->line(PyFrame_GetLineNumber(frame)) : nullptr;
  static const std::vector<std::string> kNoLoops;
  const std::vector<std::string>& loops = line != nullptr ? line->loop_entries : kNoLoops;
  const auto key = frame_key(frame);
  auto found = heads_.find(key);
  if (found != heads_.end()) {
    // Held here: making the tuple may run a collection, and with it other threads.
    nb::object head = found->second;
    if (loops.empty()) return head;
    const Py_ssize_t size = PyTuple_GET_SIZE(head.ptr());
    nb::object stack = nb::steal(PyTuple_New(size + static_cast<Py_ssize_t>(loops.size())));
    if (!stack.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PyTuple_GET_ITEM(head.ptr(), i);
      Py_INCREF(item);
      PyTuple_SET_ITEM(stack.ptr(), i, item);
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
      PyTuple_SET_ITEM(stack.ptr(), size + static_cast<Py_ssize_t>(i),
                       nb::str(loops[i].c_str(), loops[i].size()).release().ptr());
    }
    return stack;
  }
  nb::object stack = build_stack(frame);
  const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(stack.ptr()));
  if (size < loops.size()) return stack;  // a frame without callers has no head
  for (std::size_t i = 0; i < loops.size(); ++i) {
    nb::handle entry = PyTuple_GET_ITEM(stack.ptr(), static_cast<Py_ssize_t>(size - loops.size() + i));
    if (!entry.equal(nb::str(loops[i].c_str(), loops[i].size()))) return stack;
  }
  heads_[key] = loops.empty() ? stack
                              : nb::object(stack[nb::slice(static_cast<Py_ssize_t>(0),
                                                           static_cast<Py_ssize_t>(size - loops.size()))]);
  return stack;
}

nb::object TracerScannerImplementation::build_stack(PyFrameObject* frame) {
  std::deque<std::string> stack;
  nb::object current = nb::borrow(reinterpret_cast<PyObject*>(frame));
  while (true) {
    PyFrameObject* raw_back = back_of(as_frame(current));
    if (raw_back == nullptr) break;
    nb::object back = steal_frame(raw_back);
    CodeInfo& info = code_info(as_frame(current));
    std::shared_ptr<AstParser> parser = parser_of(info, false);
    std::string name = FrameConstants::kMainFunc;
    if (parser) {
      const LineInfo* line = parser->line(PyFrame_GetLineNumber(as_frame(current)));
      if (line != nullptr) {
        name = line->func_name;
        stack.insert(stack.begin(), line->loop_entries.begin(), line->loop_entries.end());
      }
      if (std::find(user_functions_.begin(), user_functions_.end(), name) == user_functions_.end()) {
        user_functions_.push_back(name);
      }
    }
    if (!stack.empty() && name == FrameConstants::kMainFunc && stack.front() == FrameConstants::kMainFunc) break;
    if (name != FrameConstants::kMainFunc) {
      const std::uint64_t seed = id_of(back) + frame_key(as_frame(current)).second;
      CodeInfo& back_info = code_info(as_frame(back));
      if (back_info.hash_prefix.empty()) {
        nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(as_frame(back))));
        back_info.hash_prefix = frame_hash_prefix(reinterpret_cast<PyCodeObject*>(code.ptr()));
      }
      name += "," + create_hash_from_frame(as_frame(back), seed, back_info.hash_prefix);
    }
    stack.push_front(std::move(name));
    current = std::move(back);
  }
  nb::list items;
  for (const std::string& entry : stack) items.append(nb::str(entry.c_str()));
  return nb::tuple(items);
}

void TracerScannerImplementation::on_model_call(PyFrameObject* frame, ModelCall call) {
  void (*handler)(nb::handle, nb::handle) = call == ModelCall::kFit       ? &handle_model_fit
                                            : call == ModelCall::kPredict ? &handle_model_predict
                                                                          : &handle_model_evaluate;
  try {
    nb::dict locals = locals_of(frame);
    nb::str self_key("self");
    if (!locals.contains(self_key) || !classifier(locals[self_key])) return;
    handler(nb::handle(reinterpret_cast<PyObject*>(frame)), sink_->result());
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    note_skipped("Model call not recorded: ", e);
  } catch (const std::exception& e) {
    note_skipped("Model call not recorded: ", e);
  }
}

void TracerScannerImplementation::on_call(PyFrameObject* frame, CodeInfo& info) {
  if (info.model_call != ModelCall::kNone) on_model_call(frame, info.model_call);
  if (!info.user) {
    stop_line_events(frame);
    return;
  }
  const auto id = reinterpret_cast<PyObject*>(frame);
  if (seen_frames_.find(id) == seen_frames_.end()) {
    seen_frames_.emplace(id, nb::borrow(id));
    ++frame_id_index_[reinterpret_cast<std::uintptr_t>(id)];
  }
  std::shared_ptr<AstParser> parser = parser_of(info, true);
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
  if (line != nullptr && line->comprehension) return;
  nb::object stack = create_stack(frame);
  nb::dict locals = locals_of(frame);
  for (auto [name, value] : locals) {
    if (nb::cast<std::string>(name) == "self") continue;
    if (!capturable(value)) continue;
    nb::object parent = sink_->parent_or_existing(value, stack);
    if (parent.is_none()) continue;
    const ValueKind kind = kind_of(value);
    state_model::State* p = state_model::as_state(parent);
    nb::dict fields;
    nb::set names;
    names.add(name);
    nb::set parents;
    parents.add(parent);
    nb::set arguments;
    arguments.add(p->state_id);
    fields["names"] = names;
    fields["state_name"] = name;
    fields["line_no"] = PyFrame_GetLineNumber(frame);
    fields["value"] = value;
    fields["parent"] = parents;
    fields["parent_func_mapping"] =
        nb::cast(state_model::FunctionMapping(arguments, nb::str("Assign")));
    fields["func_stack"] = stack;
    fields["node"] = line == nullptr ? nb::none() : nb::cast(AstNode(parser->tree(), line->node));
    ValueKind parent_kind = dynamic_cast<state_model::ModelState*>(p) != nullptr ? ValueKind::kModel
                            : kind == ValueKind::kModel                          ? ValueKind::kData
                                                                                 : kind;
    nb::object state = make_state(parent_kind, fields);
    if (state.is_none()) continue;
    p->children_set().attr("add")(state);
    sink_->add_result(state);
  }
}

nb::object TracerScannerImplementation::make_state(ValueKind kind, nb::dict fields) {
  switch (kind) {
    case ValueKind::kModel: return state_model::create_state(nb::type<state_model::ModelState>(), fields);
    case ValueKind::kData: return state_model::create_datastate(fields);
    case ValueKind::kAgent: return state_model::create_agentstate(fields);
    default: return nb::none();
  }
}

void TracerScannerImplementation::on_return(PyFrameObject* frame, CodeInfo& info, nb::handle value) {
  // A returning frame that is not asynchronous leaves the live set whoever receives the value,
  // so a frame that returns into library code (a per-row callback) is not kept alive.
  if (!seen_frames_.empty()) {
    auto seen = seen_frames_.find(reinterpret_cast<PyObject*>(frame));
    if (seen != seen_frames_.end()) {
      if (!info.async) {
        nb::object keep = std::move(seen->second);  // released after the erase, not inside it
        seen_frames_.erase(seen);
      }
    }
  }
  PyFrameObject* raw_back = back_of(frame);
  if (raw_back == nullptr) return;
  nb::object back = steal_frame(raw_back);
  if (!code_info(as_frame(back)).user) return;
  nb::object returned = nb::borrow(value);
  if (returned.is_none()) {
    nb::dict locals = locals_of(frame);
    nb::object self = locals.attr("get")("self");
    if (!self.is_none() && capturable(self)) returned = self;
  }
  if (returned.is_none()) return;
  // A bounded walk of returned containers: last element first, depth first.
  nb::object mapping;
  std::vector<std::pair<nb::object, std::size_t>> work{{returned, 0}};
  std::unordered_map<PyObject*, bool> visited;
  std::size_t seen = 0;
  while (!work.empty() && seen++ < kWalkElements) {
    auto [item, depth] = std::move(work.back());
    work.pop_back();
    if (capturable(item)) {
      if (!mapping.is_valid()) mapping = nb::cast(state_model::FunctionMapping(nb::set(), nb::str("Anonymous")));
      capture_from_return(frame, item, mapping);
      continue;
    }
    const bool container = PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()) || PySet_CheckExact(item.ptr());
    if (!container || depth >= kWalkDepth || !visited.emplace(item.ptr(), true).second) continue;
    for (nb::handle element : item) work.emplace_back(nb::borrow(element), depth + 1);
  }
}

void TracerScannerImplementation::capture_from_return(PyFrameObject* frame, nb::handle value, nb::handle mapping) {
  PyFrameObject* raw_caller = back_of(frame);
  if (raw_caller == nullptr) return;
  nb::object caller = steal_frame(raw_caller);
  nb::object stack = create_stack(as_frame(caller));
  if (!sink_->state_at(id_of(value), stack).is_none()) return;
  CodeInfo& info = code_info(as_frame(caller));
  std::shared_ptr<AstParser> parser = parser_of(info, true);
  const long lineno = PyFrame_GetLineNumber(as_frame(caller));
  const LineInfo* line = parser->line(lineno);
  if (line == nullptr) return;  // no statement owns the receiving line
  AstNode node(parser->tree(), line->node);
  if (AstParser::is_tuple_return(node)) {
    // The split of a tuple assignment belongs to its statement and thread.
    TupleQueue& queue = tuple_queues_[PyThread_get_thread_ident()];
    if (queue.statement != node.index() || queue.tree != &node.tree() || queue.nodes.empty()) {
      queue.statement = node.index();
      queue.tree = &node.tree();
      auto split = AstParser::split_tuple_return(node);
      queue.nodes.assign(split.begin(), split.end());
    }
    if (!queue.nodes.empty()) {
      node = queue.nodes.front();
      queue.nodes.pop_front();
    }
  }
  const NodeInfo node_info = AstParser::parse_node_info(node);
  if (node_info.parent_info.empty() || node_info.assign_names.empty()) return;
  auto* function_mapping = nb::inst_ptr<state_model::FunctionMapping>(mapping);
  for (const auto& [name, labels] : node_info.parent_info) {
    if (labels.empty()) continue;
    function_mapping->function_name = nb::str(labels.front().c_str());
    break;
  }
  const ValueKind kind = kind_of(value);
  nb::dict fields;
  fields["value"] = value;
  fields["line_no"] = lineno;
  fields["func_stack"] = stack;
  fields["node"] = nb::cast(node);
  nb::object state;
  if (kind == ValueKind::kModel) {
    fields["training_dataset"] = nb::none();
    fields["training_labels"] = nb::none();
    state = make_state(kind, fields);
  } else {
    nb::list inputs = kind == ValueKind::kAgent ? capture_agent_inputs(as_frame(caller), node) : nb::list();
    state = make_state(kind, fields);
    if (state.is_none()) return;
    state_model::State* s = state_model::as_state(state);
    for (nb::handle input : inputs) {
      // The variables the agent was made from become its parents, stored before it.
      state_model::as_state(input)->children_set().attr("add")(state);
      function_mapping->function_arguments.attr("add")(state_model::as_state(input)->state_id);
      s->parent_set().attr("add")(input);
      sink_->add_result(input);
    }
    auto link = [&](nb::handle parent) {
      s->parent_set().attr("add")(parent);
      state_model::as_state(parent)->children_set().attr("add")(state);
      function_mapping->function_arguments.attr("add")(state_model::as_state(parent)->state_id);
    };
    bool linked = false;
    const std::size_t depth = nb::len(stack);
    for (const nb::object& candidate : sink_->states_of(id_of(value))) {
      nb::object candidate_stack = state_model::as_state(candidate)->func_stack();
      if (nb::len(candidate_stack) == depth + 1 && candidate_stack[nb::slice(0, -1)].equal(stack)) {
        link(candidate);
        function_mapping->function_name = nb::str("Assign");
        linked = true;
        break;
      }
    }
    if (!linked && kind == ValueKind::kData) {
      nb::dict locals = locals_of(as_frame(caller));
      std::vector<nb::object> parents;
      for (const auto& [name, labels] : node_info.parent_info) {
        nb::str key(name.c_str());
        if (!locals.contains(key) || !sink_->names_a_dataframe(name)) continue;
        nb::object found = sink_->best_state(id_of(locals[key]), stack, SinkKind::kData);
        if (found.is_none()) continue;
        if (std::none_of(parents.begin(), parents.end(), [&](const nb::object& p) { return p.is(found); })) {
          parents.push_back(found);
        }
      }
      for (const nb::object& parent : parents) {
        const std::string called = nb::cast<std::string>(function_mapping->function_name);
        if (std::find(user_functions_.begin(), user_functions_.end(), called) != user_functions_.end()) {
          nb::object last = sink_->last_state_from_func_name(called);
          if (!last.is_none()) {
            link(last);
            function_mapping->function_name = nb::str("Assign");
          }
        } else {
          link(parent);
        }
      }
    }
  }
  if (state.is_none()) return;
  nb::handle raw_node = node.object();
  if (node.node().kind == NodeKind::kReturn && !nb::getattr(raw_node, "value", nb::none()).is_none()) {
    state_model::as_state(state)->names_set().attr("add")(
        common::py::cached_module("ast").attr("unparse")(raw_node.attr("value")));
  }
  state_model::as_state(state)->parent_func_mapping = nb::borrow(mapping);
  sink_->add_result(state);
}

void TracerScannerImplementation::on_line(PyFrameObject* frame, CodeInfo& info) {
  if (!info.user) return;
  capture_local_variable_names(frame, info);
  capture_unstructured_states(frame);
  populate_unstructured_targets(frame);
}

void TracerScannerImplementation::capture_local_variable_names(PyFrameObject* frame, CodeInfo& info) {
  if (info.lambda) return;
  std::shared_ptr<AstParser> parser = parser_of(info, false);
  if (!parser) return;
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
  if (line != nullptr && line->comprehension) return;
  nb::object stack = create_stack(frame);
  if (nb::len(stack) == 0) return;
  if (line != nullptr) {
    for (const auto& pair : line->loop_vars) {
      if (std::find(loop_vars_.begin(), loop_vars_.end(), pair) == loop_vars_.end()) loop_vars_.push_back(pair);
    }
  }
  nb::dict locals = locals_of(frame);
  for (auto [name, value] : locals) {
    if (!capturable(value)) continue;
    nb::object state = sink_->best_state(id_of(value), stack, SinkKind::kAny);
    if (state.is_none()) continue;
    state_model::State* s = state_model::as_state(state);
    s->names_set().attr("add")(name);
    if (s->state_name.is_none()) s->state_name = nb::borrow(name);
  }
}

int TracerScannerImplementation::traverse(visitproc visit, void* arg) const {
  Py_VISIT(skip_module_paths.ptr());
  Py_VISIT(user_code_cache.ptr());
  Py_VISIT(hook_.ptr());
  Py_VISIT(runner_.ptr());
  Py_VISIT(data_types_to_capture.ptr());
  Py_VISIT(agent_types_to_capture.ptr());
  Py_VISIT(types_to_capture.ptr());
  Py_VISIT(unstructured_targets.ptr());
  // The frames kept until the next scan reach the scanned code's namespaces, and through
  // them, often, this tracer.
  for (const auto& [id, frame] : seen_frames_) Py_VISIT(frame.ptr());
  for (const auto& [thread, answers] : async_backs_) {
    for (const auto& [frame, back] : answers) Py_VISIT(back.ptr());
  }
  for (const nb::object& code : code_refs_) Py_VISIT(code.ptr());
  for (const auto& [frame, head] : heads_) Py_VISIT(head.ptr());
  return sink_->traverse(visit, arg);
}

void TracerScannerImplementation::clear() {
  hook_.reset();
  seen_frames_.clear();
  async_backs_.clear();
  heads_.clear();
  codes_.clear();
  code_refs_.clear();
  parsers_.clear();
  tuple_queues_.clear();
  unstructured_targets.clear();
  sink_->clear();
}

}  // namespace pellar::engine::implementations::scanner::py
