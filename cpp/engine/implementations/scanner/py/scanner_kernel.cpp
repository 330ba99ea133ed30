#include "engine/implementations/scanner/py/scanner_kernel.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include <nanobind/stl/shared_ptr.h>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/entities/scanner/py/state_model_loader.hpp"
#include "engine/implementations/scanner/code_paths.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/held_model_data.hpp"
#include "engine/implementations/scanner/syntax_tree.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.scanner_kernel");

/// Whether a code's file name is an absolute path: its canonical form is the same whatever
/// the working folder, and no scanned text goes by it.
bool absolute_name(PyObject* filename) {
  if (!PyUnicode_Check(filename)) return false;
  return std::filesystem::path(common::py::utf8_of(filename)).is_absolute();
}

/// The folders of the interpreter's own modules and of the packages installed for it: the
/// standard library and the site-packages folders (not the interpreter's prefix, which may
/// hold a project).
const std::vector<std::string>& interpreter_library_dirs() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> out;
    auto add = [&out](nb::handle path) {
      if (!nb::isinstance<nb::str>(path)) return;
      std::string name = canonic(nb::cast<std::string>(path));
      if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    nb::handle site = common::py::cached_module("site");
    nb::handle sysconfig = common::py::cached_module("sysconfig");
    for (nb::handle path : site.attr("getsitepackages")()) add(path);
    add(site.attr("getusersitepackages")());
    for (const char* name : {"stdlib", "platstdlib", "purelib", "platlib"}) add(sysconfig.attr("get_path")(name));
    return out;
  }();
  return dirs;
}

// The builtins as a script found them. Names it deleted or rebound (`del builtins.str`,
// `builtins.isinstance = ...`, `builtins.__dict__.clear()`) are put back as soon as its code
// ends, before the scanner's own work resumes, which calls library code that looks builtins up
// by name. Names it added stay for whoever ran the scan.
class KeptBuiltins {
 public:
  KeptBuiltins()
      : namespace_(PyModule_GetDict(common::py::cached_module("builtins").ptr())),
        entries_(nb::steal(PyDict_Copy(namespace_))) {
    if (!entries_.is_valid()) throw nb::python_error();
  }

  void put_back() const noexcept {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* key = nullptr;
    PyObject* entry = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(entries_.ptr(), &position, &key, &entry)) {
      PyObject* now = PyDict_GetItemWithError(namespace_, key);
      if (now == entry) continue;
      if (PyDict_SetItem(namespace_, key, entry) != 0) PyErr_Clear();
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }

 private:
  PyObject* namespace_;  // the builtins module's own, alive while the module is
  nb::object entries_;
};

}  // namespace

bool ScannerKernel::followed_file(const std::string& filename, nb::handle key) {
  if (!skip_module_paths.is_none()) return is_user_file(filename, key);
  return followed_file(filename);
}

bool ScannerKernel::followed_file(const std::string& filename) {
  if (!skip_module_paths.is_none()) return is_user_file(filename);
  // Without library paths every file counts as user code, yet a scan follows the script's
  // own files only: what it leaves out is never parsed, so its calls and returns record
  // nothing (a data frame that pandas builds is recorded where the script gets it).
  return scanner::followed_by_default(filename, kRunFile, interpreter_library_dirs(), protected_dirs_);
}

ScannerKernel::ScannerKernel(nb::object skip_module_paths, nb::object user_code_cache, nb::object data_types,
                             nb::object agent_types)
    : skip_module_paths(std::move(skip_module_paths)),
      user_code_cache(user_code_cache.is_none() ? nb::dict() : std::move(user_code_cache)),
      data_types(std::move(data_types)),
      agent_types(std::move(agent_types)) {
  fit_ = nb::steal(PyUnicode_InternFromString("fit"));
  predict_ = nb::steal(PyUnicode_InternFromString("predict"));
  lambda_ = nb::steal(PyUnicode_InternFromString(FrameConstants::kLambdaFunc));
  self_name_ = nb::steal(PyUnicode_InternFromString("self"));
  kwargs_name_ = nb::steal(PyUnicode_InternFromString("kwargs"));
  // The run's own frame: a non-user frame directly above the script's module frame. A hook
  // that `on` installs sees the script and nothing of this frame but `off`'s call.
  nb::handle builtins = common::py::cached_module("builtins");
  nb::dict space;
  builtins.attr("exec")(builtins.attr("compile")("def _run(c, g, l, on=None, off=None):\n"
                                                 "    if on is None:\n"
                                                 "        exec(c, g, l)\n"
                                                 "        return\n"
                                                 "    on()\n"
                                                 "    try:\n"
                                                 "        exec(c, g, l)\n"
                                                 "    finally:\n"
                                                 "        off()\n",
                                                 kRunFile, "exec"),
                        space);
  runner_ = space["_run"];
}

nb::tuple ScannerKernel::registered(nb::handle factory) {
  entities::scanner::py::ensure_imported_state_model();
  return nb::tuple(entities::scanner::py::registered_types(factory));
}

nb::object ScannerKernel::classifier_protocol() { return entities::scanner::py::classifier_protocol(); }

void ScannerKernel::begin_scan(const std::string& cmd, const nb::object& globals) {
  // The old parsers are taken out before they go: what they release may run code that
  // traverses the scanner, which must find the members empty rather than half destroyed.
  code_front_.clear();
  // The last scan's parsers serve this scan's texts that have not changed since; those of
  // the scan before go.
  auto parsers = std::exchange(earlier_parsers_, std::exchange(parsers_, {}));
  if (parser_mirror.is_valid()) nb::borrow<nb::dict>(parser_mirror).clear();
  auto parser = std::make_shared<AstParser>();
  if (parser_mirror.is_valid()) parser_mirror[FrameConstants::kStringMarker] = nb::cast(parser);
  parser->parse_source(cmd, std::string(), earlier_parser(FrameConstants::kStringMarker));
  parsers_[FrameConstants::kStringMarker] = parser;
  ++parser_generation_;
  // The scanned script's folder and the working folder are never library code.
  protected_dirs_.clear();
  protected_dirs_.push_back(canonic(nb::cast<std::string>(common::py::cached_module("os").attr("getcwd")())));
  if (!globals.is_none()) {
    nb::object file = globals.attr("get")("__file__");
    if (nb::isinstance<nb::str>(file)) {
      protected_dirs_.push_back(nb::cast<std::string>(
          common::py::cached_module("os").attr("path").attr("dirname")(canonic(nb::cast<std::string>(file)))));
    }
  }
  keep_lasting_codes();
}

std::uint32_t ScannerKernel::file_position(const std::string& filename) {
  auto [found, added] = file_positions_.try_emplace(filename, static_cast<std::uint32_t>(files_.size()));
  if (added) {
    files_.push_back(filename);
    file_keys_.push_back(nb::str(filename.c_str()));
  }
  return found->second;
}

void ScannerKernel::keep_lasting_codes() {
  std::unordered_map<PyObject*, CodeInfo> dropped;
  if (codes_.size() > kLastingCodes) {
    dropped = std::exchange(codes_, {});
    std::vector<nb::object> refs = std::exchange(code_refs_, {});
    files_.clear();
    std::vector<nb::object> keys = std::exchange(file_keys_, {});
    file_positions_.clear();
    return;
  }
  // One decision per file that still has records, made as a first meeting would make it now
  // (the caller's mapping of decisions, the library paths and the protected folders as they
  // stand). A file that cannot be decided now keeps none of its records: its codes are met
  // afresh. Deciding may run Python; the records stand as they were meanwhile.
  enum class Decision : std::uint8_t { kUnused, kUnknown, kLibrary, kUser };
  std::vector<Decision> decided(files_.size(), Decision::kUnused);
  for (const auto& [code, info] : codes_) {
    if (info.lasting && info.file != CodeInfo::kNoFile) decided[info.file] = Decision::kUnknown;
  }
  for (std::size_t position = 0; position < decided.size(); ++position) {
    if (decided[position] == Decision::kUnused) continue;
    try {
      decided[position] = followed_file(files_[position], file_keys_[position]) ? Decision::kUser : Decision::kLibrary;
    } catch (nb::python_error& e) {
      if (e.matches(PyExc_KeyboardInterrupt)) throw;
    }
  }
  for (auto entry = codes_.begin(); entry != codes_.end();) {
    auto next = std::next(entry);
    CodeInfo& info = entry->second;
    const Decision now = info.lasting && info.file != CodeInfo::kNoFile ? decided[info.file] : Decision::kUnknown;
    if ((now == Decision::kUser || now == Decision::kLibrary) && (now == Decision::kUser) == info.user) {
      // What belongs to one scan goes: the parser and the names read from it.
      info.parser.reset();
      info.names.clear();
      info.names_of = 0;
    } else {
      dropped.insert(codes_.extract(entry));
    }
    entry = next;
  }
  // The kept codes' references; `refs` and `dropped` go after this returns, with the codes
  // not kept, while the members already hold only what stays.
  std::vector<nb::object> kept;
  kept.reserve(codes_.size());
  for (const auto& entry : codes_) kept.push_back(nb::borrow(entry.first));
  std::vector<nb::object> refs = std::exchange(code_refs_, std::move(kept));
  // The kept records answer from the front at once: a library code met again is settled in
  // the hook rather than handed to the handlers to be looked up.
  for (auto& [code, info] : codes_) fill_code_slot(code, info);
}

std::string ScannerKernel::canonic_name(const std::string& filename) {
  if (!fncache.is_valid() || (filename.size() >= 2 && filename.front() == '<' && filename.back() == '>')) {
    return canonic(filename);
  }
  nb::str key(filename.c_str(), filename.size());
  PyObject* found = PyDict_GetItemWithError(fncache.ptr(), key.ptr());
  if (found == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
  if (found != nullptr && PyUnicode_Check(found) && PyUnicode_GET_LENGTH(found) > 0)
    return nb::cast<std::string>(nb::handle(found));
  std::string name = canonic(filename);
  fncache[key] = nb::str(name.c_str(), name.size());
  return name;
}

std::string ScannerKernel::filename_of(PyFrameObject* frame) {
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  PyObject* raw_name = reinterpret_cast<PyCodeObject*>(code.ptr())->co_filename;
  const bool script_text = PyUnicode_CompareWithASCIIString(raw_name, FrameConstants::kStringMarker) == 0;
  if (script_text) {
    if (script_globals_ != nullptr) {
      nb::object globals = nb::steal(PyFrame_GetGlobals(frame));
      if (globals.ptr() == script_globals_) return FrameConstants::kStringMarker;
    }
    return filename_from_frame(frame);
  }
  if (!fncache.is_valid()) return filename_from_frame(frame);
  return canonic_name(nb::cast<std::string>(nb::handle(raw_name)));
}

CodeInfo& ScannerKernel::code_info(PyFrameObject* frame) {
  // The frame holds its code: a code met before answers without a reference of ours.
  if (CodeInfo* met = code_front_.record(frame_code(frame))) return *met;
  nb::object code = nb::borrow(frame_code(frame));
  auto found = codes_.find(code.ptr());
  if (found != codes_.end()) {
    fill_code_slot(code.ptr(), found->second);
    return found->second;
  }
  std::string filename = filename_of(frame);
  const bool user = followed_file(filename);
  code_refs_.push_back(code);
  auto* raw = reinterpret_cast<PyCodeObject*>(code.ptr());
  CodeInfo info{user,
                std::move(filename),
                nullptr,
                false,
                false,
                kMappingLocal,
                kMappingLocal,
                ModelCall::kNone,
                FileCall::kNone,
                {},
                {},
                {},
                0};
  info.lasting = absolute_name(raw->co_filename);
  if (info.lasting) info.file = file_position(info.filename);
  info.lambda = same_name(raw->co_name, lambda_);
  info.async = (raw->co_flags & FrameConstants::kAsyncFlags) != 0;
  info.self_slot = local_slot(raw, "self");
  info.kwargs_slot = local_slot(raw, "kwargs");
  Py_ssize_t name_size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(raw->co_name, &name_size);
  if (name == nullptr) throw nb::python_error();
  const std::string_view code_name(name, static_cast<std::size_t>(name_size));
  info.model_call = model_call_named(code_name);
  if (!user) info.file_call = file_call_named(code_name);
  // The user test may run Python, and another thread record this code meanwhile.
  CodeInfo& stored = codes_.emplace(code.ptr(), std::move(info)).first->second;
  fill_code_slot(code.ptr(), stored);
  return stored;
}

bool ScannerKernel::user_model_call(PyFrameObject* frame) {
  if (code_info(frame).user) return true;
  // Up through the library's frames to the user's code, unless a model method of the library
  // is met first or a frame that does not hold the model: the library's wrappers of the
  // method (a decorator's) pass the user's model on, while a model the library made itself (a
  // cross-validation's fold clone) is held by none of the frames above the one that made it.
  nb::object model = nb::steal(self_of(frame));
  nb::object current = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  while (current.is_valid()) {
    auto* raw = reinterpret_cast<PyFrameObject*>(current.ptr());
    const CodeInfo& info = code_info(raw);
    if (info.user) return true;
    nb::dict locals = locals_of(raw, false);
    if (info.model_call != ModelCall::kNone && self_is_model(locals)) return false;
    if (model.is_valid() && !locals_forward(locals, model.ptr())) return false;
    current = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
  }
  return false;
}

void ScannerKernel::fill_code_slot(PyObject* code, CodeInfo& info) {
  code_front_.put(
      code, &info,
      !info.user && !info.async && info.model_call == ModelCall::kNone && info.file_call == FileCall::kNone);
}

std::shared_ptr<AstParser> ScannerKernel::parser_of(CodeInfo& info, bool create) {
  if (info.parser) return info.parser;
  std::shared_ptr<AstParser> parser = parser_for(info.filename, create);
  if (parser) info.parser = parser;
  return parser;
}

const AstParser* ScannerKernel::earlier_parser(const std::string& filename) const {
  auto found = earlier_parsers_.find(filename);
  return found == earlier_parsers_.end() ? nullptr : found->second.get();
}

std::shared_ptr<AstParser> ScannerKernel::parser_for(const std::string& filename, bool create) {
  auto found = parsers_.find(filename);
  if (found != parsers_.end()) return found->second;
  if (!create) return nullptr;
  auto parser = std::make_shared<AstParser>();
  try {
    parser->parse_source(get_code_source(filename), filename, earlier_parser(filename));
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    // Nothing of a file that does not parse is captured; it is not parsed again.
    kLog.debug("Source not parsed, nothing of it is captured: " + filename);
    parser = std::make_shared<AstParser>();
    parser->parse_source("");
  }
  parsers_[filename] = parser;
  ++parser_generation_;
  if (parser_mirror.is_valid()) parser_mirror[nb::str(filename.c_str(), filename.size())] = nb::cast(parser);
  return parser;
}

ValueKind ScannerKernel::kind_of(nb::handle value) {
  if (PyType_Check(value.ptr())) return ValueKind::kNone;
  // A registered data type is data: a frame whose columns are named `fit` and `predict` is
  // no model, and the protocol test on a frame goes through its column look-up.
  const ValueKind kind = type_kind(value);
  if (kind == ValueKind::kData) return kind;
  if (classifier(value)) return ValueKind::kModel;
  return kind;
}

bool ScannerKernel::capturable(nb::handle value) {
  if (PyType_Check(value.ptr())) return false;
  // A registered type answers without the protocol test, which can be costly on values
  // with a dynamic `__getattr__` (a pandas row looks its labels up).
  return type_kind(value) != ValueKind::kNone || classifier(value);
}

ValueKind ScannerKernel::type_kind(nb::handle value) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  // Consecutive values are mostly of one type (a row's cells, a loop's numbers).
  if (type == last_type_) return last_kind_;
  auto found = types_.find(type);
  if (found != types_.end()) {
    last_type_ = type;
    last_kind_ = found->second;
    return found->second;
  }
  ValueKind kind = ValueKind::kNone;
  if (PyObject_IsInstance(value.ptr(), data_types.ptr()) == 1) {
    kind = ValueKind::kData;
  } else if (PyTuple_GET_SIZE(agent_types.ptr()) > 0 && PyObject_IsInstance(value.ptr(), agent_types.ptr()) == 1) {
    kind = ValueKind::kAgent;
  }
  PyErr_Clear();
  // A Polars or Spark value is the first sign that the script imported its library: its
  // kinds are registered now, and the value is looked at again.
  if (kind == ValueKind::kNone) {
    try {
      if (entities::scanner::py::load_newly_imported_kinds()) {
        data_types = registered(nb::type<entities::scanner::py::DataStateFactory>());
        if (PyObject_IsInstance(value.ptr(), data_types.ptr()) == 1) kind = ValueKind::kData;
      }
    } catch (nb::python_error&) {
      // A library that fails to load its kinds leaves its values uncaptured, as when it is absent.
    }
    PyErr_Clear();
  }
  types_.emplace(type, kind);
  type_refs_.push_back(nb::borrow(reinterpret_cast<PyObject*>(type)));
  return kind;
}

bool ScannerKernel::classifier(nb::handle value) const {
  // `fit` and `predict` present and not None: the type's attributes, then the instance dict.
  PyTypeObject* type = Py_TYPE(value.ptr());
  auto has = [&](const nb::object& name) {
    PyObject* found = _PyType_Lookup(type, name.ptr());
    if (found != nullptr) return found != Py_None;
    // The plain attribute look-up first (most values' is; a module's never is).
    if (type->tp_getattro == PyObject_GenericGetAttr) {
      PyObject** dict = _PyObject_GetDictPtr(value.ptr());
      if (dict == nullptr || *dict == nullptr) return false;
      PyObject* item = PyDict_GetItemWithError(*dict, name.ptr());
      return item != nullptr && item != Py_None;
    }
    if (PyModule_Check(value.ptr())) {
      // A module's own names, without its `__getattr__`: every module-level line sees the
      // script's imported modules, and a miss there builds and raises an AttributeError.
      PyObject* names = PyModule_GetDict(value.ptr());
      PyObject* item = names == nullptr ? nullptr : PyDict_GetItemWithError(names, name.ptr());
      PyErr_Clear();
      return item != nullptr && item != Py_None;
    }
    nb::object attr = nb::getattr(value, name, nb::none());
    return !attr.is_none();
  };
  return has(fit_) && has(predict_);
}

nb::dict ScannerKernel::locals_of(PyFrameObject* frame, bool copy) {
  nb::object locals = nb::steal(PyFrame_GetLocals(frame));
  if (!locals.is_valid()) throw nb::python_error();
  if (!PyDict_Check(locals.ptr()))
    return nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(locals));
  return copy ? nb::steal<nb::dict>(PyDict_Copy(locals.ptr())) : nb::borrow<nb::dict>(locals);
}

nb::object ScannerKernel::local_of(PyFrameObject* frame, int slot, nb::handle name) {
  if (slot == kNoLocal) return {};
  // A plain variable is read where the frame keeps it: its locals mapping is made afresh at
  // every read, one entry per variable.
  if (slot >= 0) return nb::borrow(fast_local(frame, slot));
  nb::dict locals = locals_of(frame, false);
  PyObject* value = PyDict_GetItemWithError(locals.ptr(), name.ptr());
  if (value == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
  return nb::borrow(value);
}

PyObject* ScannerKernel::self_of(PyFrameObject* frame) {
  return local_of(frame, code_info(frame).self_slot, self_name_).release().ptr();
}

PyObject* ScannerKernel::kwargs_self_of(PyFrameObject* frame) {
  nb::object kwargs = local_of(frame, code_info(frame).kwargs_slot, kwargs_name_);
  if (!kwargs.is_valid() || !PyDict_Check(kwargs.ptr()) || PyDict_GET_SIZE(kwargs.ptr()) == 0) return nullptr;
  PyObject* self = PyDict_GetItemWithError(kwargs.ptr(), self_name_.ptr());
  if (self == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
  Py_XINCREF(self);
  return self;
}

bool ScannerKernel::self_is_model(const nb::dict& locals) const {
  nb::str self_key("self");
  return locals.contains(self_key) && classifier(locals[self_key]);
}

bool ScannerKernel::scores_for_model(const nb::dict& locals, ModelCall call) const {
  if (self_is_model(locals)) return true;
  nb::str self_key("self");
  return call != ModelCall::kFit && locals.contains(self_key) && results_model(locals[self_key]).is_valid();
}

nb::object ScannerKernel::prepare_run(const nb::object& cmd, nb::object& globals, nb::object& locals) {
  if (globals.is_none()) globals = common::py::cached_module("__main__").attr("__dict__");
  if (locals.is_none()) locals = globals;
  nb::object code = cmd;
  if (nb::isinstance<nb::str>(cmd)) {
    // A text compiled for the last scan runs from the same code: code is never changed by
    // running it, and a scan's records of the text's codes are made afresh at each scan.
    const bool same =
        last_source_.is_valid() && (last_source_.is(cmd) || PyUnicode_Compare(last_source_.ptr(), cmd.ptr()) == 0);
    if (PyErr_Occurred() != nullptr) throw nb::python_error();
    if (same) {
      code = last_code_;
    } else {
      code = common::py::cached_module("builtins").attr("compile")(cmd, FrameConstants::kStringMarker, "exec");
      last_code_ = code;
      last_source_ = cmd;
    }
  }
  // The run's own frame is no user code (without library paths the kernel leaves it out
  // itself, and the decisions are not cached).
  if (!skip_module_paths.is_none()) user_code_cache[kRunFile] = false;
  return code;
}

int ScannerKernel::event_code(const std::string& name, bool lines) {
  if (name == "call") return PyTrace_CALL;
  if (name == "return") return PyTrace_RETURN;
  if (lines && name == "line") return PyTrace_LINE;
  return -1;
}

void ScannerKernel::run(nb::handle code, nb::handle globals, nb::handle locals, nb::handle on, nb::handle off) {
  const KeptBuiltins builtins;
  PyObject* outer = std::exchange(running_code_, code.ptr());
  try {
    if (on.is_none()) {
      runner_(code, globals, locals);
    } else {
      runner_(code, globals, locals, on, off);
    }
  } catch (...) {
    running_code_ = outer;
    builtins.put_back();
    throw;
  }
  running_code_ = outer;
  builtins.put_back();
}

int ScannerKernel::traverse(visitproc visit, void* arg) const {
  Py_VISIT(skip_module_paths.ptr());
  Py_VISIT(user_code_cache.ptr());
  Py_VISIT(data_types.ptr());
  Py_VISIT(agent_types.ptr());
  Py_VISIT(fncache.ptr());
  Py_VISIT(parser_mirror.ptr());
  Py_VISIT(runner_.ptr());
  Py_VISIT(last_source_.ptr());
  Py_VISIT(last_code_.ptr());
  for (const nb::object& code : code_refs_) Py_VISIT(code.ptr());
  return 0;
}

void ScannerKernel::clear() {
  code_front_.clear();
  auto codes = std::exchange(codes_, {});
  auto code_refs = std::exchange(code_refs_, {});
  files_.clear();
  auto file_keys = std::exchange(file_keys_, {});
  file_positions_.clear();
  auto parsers = std::exchange(parsers_, {});
  auto earlier = std::exchange(earlier_parsers_, {});
  nb::object source = std::move(last_source_);
  nb::object code = std::move(last_code_);
  if (parser_mirror.is_valid()) nb::object mirror = std::move(parser_mirror);
}

nb::tuple stack_tuple(const std::deque<std::string>& entries) {
  nb::list items;
  for (const std::string& entry : entries) items.append(nb::str(entry.c_str(), entry.size()));
  return nb::tuple(items);
}

}  // namespace pellar::engine::implementations::scanner::py
