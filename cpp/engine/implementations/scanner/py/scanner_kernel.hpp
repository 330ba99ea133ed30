#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/call_names.hpp"
#include "engine/implementations/scanner/code_front.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The state kind a captured value gets.
enum class ValueKind : std::uint8_t { kNone, kData, kAgent, kModel };
using scanner::FileCall;
using scanner::ModelCall;

/// Where a code keeps no local of a name, or one that only the frame's mapping tells
/// (`local_slot`); any other slot is the variable's own.
inline constexpr int kNoLocal = -1;
inline constexpr int kMappingLocal = -2;

/// What a scan knows of one code object, decided at the first event of one of its frames.
struct CodeInfo {
  bool user;
  std::string filename;
  std::shared_ptr<AstParser> parser;
  bool lambda = false;
  bool async = false;
  /// Where a frame of this code keeps a local "self" (`local_slot`), and a local "kwargs" (a
  /// function's `**kwargs`).
  int self_slot = kMappingLocal;
  int kwargs_slot = kMappingLocal;
  ModelCall model_call = ModelCall::kNone;
  /// A table writer or reader of a library, whose path links the tables through files.
  FileCall file_call = FileCall::kNone;
  /// Made at the first hash of a frame of this code (each hook hashes its own text).
  std::string hash_prefix;
  std::string hash_name;
  /// The function name of each line met, valid for the kernel's parser generation `names_of`.
  std::unordered_map<int, std::string> names;
  std::uint64_t names_of = 0;
  /// Whether the record may serve the next scans: the code's file is named by an absolute
  /// path, so its name and decision do not hang on the working folder or the scanned text.
  bool lasting = false;
  /// The position of a lasting record's file among the kernel's files, decided once per scan.
  static constexpr std::uint32_t kNoFile = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t file = kNoFile;
  /// The last instructions at which a frame of this code, holding no recorded value, had
  /// its function noted as met, for the parser generation `noted_of`: met there again, the
  /// frame is settled without its line or its function's name.
  static constexpr int kNotNoted = std::numeric_limits<int>::min();
  std::array<int, 4> noted_at{kNotNoted, kNotNoted, kNotNoted, kNotNoted};
  std::uint64_t noted_of = 0;
  std::uint8_t noted_next = 0;
  /// The source positions of the last instructions a value was returned at into a frame of
  /// this code: the code's positions are fixed, so a task returning at the same instruction
  /// as the task before reads them here instead of decoding the code's position table again.
  static constexpr int kNoInstruction = -1;
  std::array<std::pair<int, SourceSpan>, 4> spans{
      {{kNoInstruction, {}}, {kNoInstruction, {}}, {kNoInstruction, {}}, {kNoInstruction, {}}}};
  std::uint8_t spans_next = 0;
};

// The part of a scan that the trace hook and the profile hook share: which files are the
// user's, the per-code record and its front, the parser of each file, which
// values are captured and as what, and the frame that runs the script. One per scanner.
class ScannerKernel {
 public:
  ScannerKernel(nb::object skip_module_paths, nb::object user_code_cache, nb::object data_types,
                nb::object agent_types);
  /// A kernel that goes is no longer named as the latest scan's (a scan that ended early).
  ~ScannerKernel();

  /// The value types registered with a state factory, once the state package has loaded
  /// (it registers the types of every state kind when it loads).
  static nb::tuple registered(nb::handle factory);
  /// The structural model type of the state package.
  static nb::object classifier_protocol();

  nb::object skip_module_paths;
  /// The caller's mapping of decisions by file name, kept by reference.
  nb::object user_code_cache;
  nb::object data_types;
  nb::object agent_types;
  /// The scanner's visible cache of canonical names (`fncache`), or unset for the process-wide rule.
  nb::object fncache;
  /// The scanner's visible mapping of parsers by file name (`parser_dict`), or unset.
  nb::object parser_mirror;

  /// Clears what the last scan learned, parses the script under "<string>" (a syntax error
  /// leaves this call) and protects the working folder and the script's own folder. The
  /// records of codes from files named by absolute paths stay, each while its file's
  /// decision is the one a first meeting would make now.
  void begin_scan(const std::string& cmd, const nb::object& globals);
  /// Frames of "<string>" code that run in `globals` are the scanned text, whatever
  /// `__spec__` the namespace carries; unset (null) keeps the general naming rule.
  void set_script_globals(PyObject* globals) { script_globals_ = globals; }

  bool is_user_file(const std::string& filename);
  /// `is_user_file` with the file's name already made as the text the caller's mapping is keyed by.
  bool is_user_file(const std::string& filename, nb::handle key);
  /// Whether a scan follows the file's frames (the `user` of its codes): the user-code
  /// decision, except that without library paths the interpreter's own folders are left out.
  bool followed_file(const std::string& filename);
  bool followed_file(const std::string& filename, nb::handle key);
  CodeInfo& code_info(PyFrameObject* frame);
  /// Whether the frame runs library code that is neither a coroutine nor a model method,
  /// known without Python once its code has been met.
  bool plain_library(PyFrameObject* frame) const;
  /// The same test of a code object met before (a code not met answers false).
  bool plain_library_code(const PyObject* code) const { return code_front_.settled(code); }
  /// The same test from the code's first slot of the front alone (`kFurther` when that
  /// slot holds another code): what the installed hooks read before any call.
  scanner::CodeFront<CodeInfo>::Answer plain_library_near(const PyObject* code) const {
    return code_front_.settled_at_first(code);
  }
  /// Whether a return event of `frame` records nothing: the frame and the one it returns
  /// into both run plain library code, or it returns into no frame at all. Read from the
  /// frames in place, with no reference taken and no frame object made.
  bool library_return(PyFrameObject* frame) const;
  /// Settles an event of a plain library frame as the trace hook does, in one read of the
  /// frame's code: a call has its line events turned off (the frame's own flag, written in
  /// place), a return into plain library code or into no frame records nothing, and lines
  /// and exceptions record nothing. False when the event needs the handlers (the frame is
  /// not plain library code, or it returns into code that is not).
  bool settle_library_event(PyFrameObject* frame, int what) const;
  /// The file's parser; with `create`, parsed on first use. A file that cannot be parsed
  /// gets an empty parser, so nothing of it is captured and it is parsed once.
  std::shared_ptr<AstParser> parser_of(CodeInfo& info, bool create);
  std::shared_ptr<AstParser> parser_for(const std::string& filename, bool create);
  /// The last scan's parser of the file, or nullptr.
  const AstParser* earlier_parser(const std::string& filename) const;
  const std::unordered_map<std::string, std::shared_ptr<AstParser>>& parsers() const { return parsers_; }
  /// Counts the parsers made: what was decided without a file's parser may change with one.
  std::uint64_t parser_generation() const { return parser_generation_; }

  /// The file name a frame's code goes by.
  std::string filename_of(PyFrameObject* frame);
  /// Whether a frame runs user code: every frame without library paths, else the decision
  /// of its file (`followed_file`).
  bool is_user_code(PyFrameObject* frame) { return skip_module_paths.is_none() || code_info(frame).user; }
  /// Whether a model's `fit`, `predict` or `evaluate` entered at `frame` is called by the
  /// user: the method is the user's own code, or the user's code is reached above it before
  /// any model method of a library. What an installed library's estimators call among
  /// themselves (a regressor's `fit` handing the arrays it converted to its base class's, a
  /// pipeline's steps) records nothing.
  bool user_model_call(PyFrameObject* frame);
  /// The frame's locals as a dict: a copy with `copy`, else the frame's own mapping when it
  /// is a dict.
  static nb::dict locals_of(PyFrameObject* frame, bool copy);
  /// The frame's local "self" (a new reference), or null when it has none; no copy of the
  /// locals is made.
  PyObject* self_of(PyFrameObject* frame);
  /// The entry "self" of the frame's local "kwargs" when that is a non-empty dict (a new
  /// reference), or null; no copy of the locals is made.
  PyObject* kwargs_self_of(PyFrameObject* frame);
  /// The frame's local `name` kept at `slot` (of its code's `local_slot`), or an unset object
  /// when it has none; the mapping is read only when the slot says so.
  static nb::object local_of(PyFrameObject* frame, int slot, nb::handle name);
  /// Whether the locals' "self" is a model (the classifier protocol).
  bool self_is_model(const nb::dict& locals) const;
  /// Whether the handler of the model call `call` runs for the locals' "self": a model, or,
  /// for a call that scores (any but a fit), a model's fitted results (a statsmodels fit's),
  /// which score for the model that made them.
  bool scores_for_model(const nb::dict& locals, ModelCall call) const;
  /// `canonic` through `fncache` when the scanner keeps one.
  std::string canonic_name(const std::string& filename);

  /// The state kind a value gets: a model when it follows the classifier protocol.
  ValueKind kind_of(nb::handle value);
  /// Whether a value is of a captured type, the cheap tests first; classes never are.
  bool capturable(nb::handle value);
  /// The kind that the value's registered type gives (the protocol not tested), cached per type.
  ValueKind type_kind(nb::handle value);
  /// `fit` and `predict` present and not None.
  bool classifier(nb::handle value) const;

  /// The code a scan runs (a source text compiled as "<string>"), with the namespaces
  /// defaulted: the `__main__` module's, and the locals the globals. The scan's own frame is
  /// marked as no user code.
  nb::object prepare_run(const nb::object& cmd, nb::object& globals, nb::object& locals);
  /// Whether a script's `SystemExit` is a clean end: no status, or the status 0.
  static bool clean_exit(nb::handle exit);
  /// The sentence that tells how a script's `SystemExit` with a failing status ended it.
  static nb::str exit_message(nb::handle exit);
  /// The trace event code of a Python hook's event name; "line" only with `lines`, and -1
  /// for every event a scan ignores.
  static int event_code(const std::string& name, bool lines);

  /// Runs `code` in the scan's own frame: `on()` first and `off()` last when they are given,
  /// so that the frame's own calls and return are not seen by a hook they install. The
  /// builtins that the code deleted or rebound are back when it returns or raises.
  void run(nb::handle code, nb::handle globals, nb::handle locals, nb::handle on, nb::handle off);
  /// Whether `frame` runs the code that `run` is running now (the scanned script's own).
  bool runs_script(PyFrameObject* frame) const {
    if (running_code_ == nullptr) return false;
    PyCodeObject* code = PyFrame_GetCode(frame);
    Py_DECREF(code);  // the frame holds it
    return reinterpret_cast<PyObject*>(code) == running_code_;
  }
  /// The file name of the scan's own frame.
  static constexpr const char* kRunFile = "<pellar_navlet scan>";

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  /// Enters a record in the front, settled in the hooks when it is plain library code.
  void fill_code_slot(PyObject* code, CodeInfo& info);
  /// Keeps in `codes_` only the lasting records whose file is decided as before, each file
  /// decided once; the others go after the members are consistent again.
  void keep_lasting_codes();
  /// The library paths in canonical form. Absolute ones, in a list, tuple or set, are kept
  /// while its items stay the same (their form depends on no working folder); any others
  /// are made again at every call.
  const std::vector<std::string>& library_dirs();
  /// The position of a file among `files_`, added at its first lasting code.
  std::uint32_t file_position(const std::string& filename);
  /// Beyond this many records a scan starts from none (code made at run time, met once).
  static constexpr std::size_t kLastingCodes = 1 << 16;

  std::unordered_map<std::string, std::shared_ptr<AstParser>> parsers_;
  /// The last scan's parsers, whose parse a text unchanged since is given.
  std::unordered_map<std::string, std::shared_ptr<AstParser>> earlier_parsers_;
  std::unordered_map<PyObject*, CodeInfo> codes_;
  std::vector<nb::object> code_refs_;
  /// The files of the lasting records, by position, and the position of each.
  std::vector<std::string> files_;
  /// Each of `files_` as the text the caller's mapping is keyed by, made once for every scan
  /// that decides the file again.
  std::vector<nb::object> file_keys_;
  std::unordered_map<std::string, std::uint32_t> file_positions_;
  /// A front of `codes_` that holds every record of it: an entry is only ever a code that
  /// `code_refs_` keeps alive, and it is emptied whenever `codes_` is. Its look-ups move the
  /// codes they find toward their first slots, which changes no answer.
  mutable scanner::CodeFront<CodeInfo> code_front_;
  /// The kind of each type met, kept for the kernel's life (the types too, in `type_refs_`),
  /// and the last one answered.
  std::unordered_map<PyTypeObject*, ValueKind> types_;
  PyTypeObject* last_type_ = nullptr;
  ValueKind last_kind_ = ValueKind::kNone;
  std::vector<nb::object> type_refs_;
  std::vector<std::string> protected_dirs_;
  /// `library_dirs()`'s answer and the items it was made of (unset while none is kept).
  std::vector<std::string> library_dirs_;
  std::vector<nb::object> library_items_;
  bool library_dirs_kept_ = false;
  PyObject* script_globals_ = nullptr;
  std::uint64_t parser_generation_ = 1;
  nb::object fit_, predict_, lambda_, self_name_, kwargs_name_;
  /// `_run(code, globals, locals, on, off)`, compiled once.
  nb::object runner_;
  /// The text the last scan compiled, and its code.
  nb::object last_source_, last_code_;
  /// The code `run` runs, while it runs (held by its caller).
  PyObject* running_code_ = nullptr;
};

/// Whether a returned value is looked into for the values it holds: a list, a tuple or a set.
inline bool returned_container(nb::handle value) {
  return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PySet_CheckExact(value.ptr());
}

/// Hands every capturable value found in a returned value to `capture`: the value itself,
/// or the items of lists, tuples and sets at any depth below it, the last item first. The
/// walk is bounded (depth, items, each container once); text, bytes, ranges, mappings,
/// iterators and other objects are not looked into.
void walk_returned(nb::handle value, ScannerKernel& kernel, const std::function<void(nb::handle)>& capture);

/// Whether the tables in a container the script's last statement receives (`value`, returned
/// into `caller`, whose code record is `info`) can be named or read by nothing after it: with
/// no model stored (`stored_models`), which may still take a nameless table as its labels once
/// the run is over, their states would leave the store nameless when the run ends, so none is
/// made. The same answer for both hooks.
bool unread_after_run(ScannerKernel& kernel, std::size_t stored_models, PyFrameObject* caller, CodeInfo& info,
                      nb::handle value);

/// A function stack's entries (outermost first) as the tuple of texts a state records.
nb::tuple stack_tuple(const std::deque<std::string>& entries);

/// Whether a code name is `interned` (an interned string): the pointers decide unless
/// the name was not interned.
inline bool same_name(PyObject* name, const nb::object& interned) {
  if (name == interned.ptr()) return true;
  if (!PyUnicode_Check(name) || PyUnicode_CHECK_INTERNED(name) != 0) return false;
  return PyUnicode_Compare(name, interned.ptr()) == 0;
}

}  // namespace pellar::engine::implementations::scanner::py
