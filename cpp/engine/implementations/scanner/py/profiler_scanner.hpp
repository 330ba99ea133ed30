#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"
#include "engine/implementations/scanner/py/file_lineage.hpp"
#include "engine/implementations/scanner/py/fit_results.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/result_sink.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::scanner::py {

// Runs a script on the calling thread under that thread's profile hook, which reports
// calls and returns only, and records the datasets and models its code receives, creates
// and passes on, with their names, stacks, producing calls, parents and the data that
// trained and evaluated each model.
class ProfilerScannerImplementation : public interfaces::py::AbstractCodeTracer {
 public:
  ProfilerScannerImplementation(nb::object skip_module_paths, nb::object user_code_cache);

  nb::object scan(const std::string& cmd, nb::object scan_globals, nb::object scan_locals);
  void run(nb::object cmd, nb::object scan_globals, nb::object scan_locals);

  /// The profile functions as Python calls them: the gate hands the thread over to the
  /// dispatcher at the first event from user code; both move it onto the native hook.
  nb::object gate_profiler(nb::handle frame, nb::handle event, nb::handle arg);
  nb::object profiler(nb::handle frame, nb::handle event, nb::handle arg);
  void profile_call(PyFrameObject* frame);
  void profile_return(PyFrameObject* frame, nb::handle return_value);
  void remove_nameless_states();
  bool is_user_code(PyFrameObject* frame);
  /// Whether the scan follows the frame's code: `is_user_code`, but without library paths
  /// the interpreter's own folders are not followed.
  bool follows(PyFrameObject* frame) { return kernel_.code_info(frame).user; }

  void capture_local_variable_names(PyFrameObject* frame);
  /// The same, with the frame's code record already looked up.
  void capture_local_variable_names(PyFrameObject* frame, CodeInfo& info);
  void capture_from_return(PyFrameObject* frame, nb::handle return_value, nb::handle mapping);
  nb::tuple create_func_stack(PyFrameObject* frame);
  std::string create_hash_from_frame(PyFrameObject* frame);
  void capture_from_call(PyFrameObject* frame);
  void capture_from_call(PyFrameObject* frame, CodeInfo& info);
  void handle_model_fit(PyFrameObject* frame);
  void handle_model_predict(PyFrameObject* frame);
  void handle_model_score(PyFrameObject* frame);
  void handle_model_evaluate(PyFrameObject* frame);
  std::string get_filename_from_frame(PyFrameObject* frame) { return kernel_.filename_of(frame); }
  std::string canonic(const std::string& filename) { return kernel_.canonic_name(filename); }

  /// Whether an event records nothing for being library code's: a call of a library frame
  /// that is no model method, or a return of one into library code. Runs no Python.
  bool library_event(PyFrameObject* frame, int what) const {
    return what == PyTrace_CALL ? kernel_.plain_library(frame) : kernel_.library_return(frame);
  }
  /// Handles one event natively; a failure of a handler is logged and the event skipped.
  int dispatch(PyFrameObject* frame, int what, PyObject* arg);
  /// `dispatch` for an event already known not to be a library one.
  int dispatch_followed(PyFrameObject* frame, int what, PyObject* arg);
  /// Whether a scan of this scanner runs now.
  bool scanning() const { return scanning_; }
  /// The profile objects of the running scan (null between scans): the gate, which waits for
  /// the first user frame, and the dispatcher.
  PyObject* hook_gate() const { return hook_gate_; }
  PyObject* hook_dispatcher() const { return hook_dispatcher_; }
  bool hook_objects_of(const PyObject* object) const {
    return object != nullptr && (object == hook_gate_ || object == hook_dispatcher_);
  }

  nb::object scan_results() const { return sink_.result(); }
  nb::object skip_module_paths() const { return kernel_.skip_module_paths; }
  nb::object user_code_cache() const { return kernel_.user_code_cache; }
  nb::object data_types_to_capture() const { return kernel_.data_types; }
  nb::object types_to_capture;
  nb::object parser_dict;
  nb::object fncache;
  /// None: a value returned into a tuple assignment finds its element by where its caller
  /// stands, so no single-target assignments wait from one value of the line to the next.
  nb::object return_tuple;
  nb::object user_functions;

  /// The bound methods by the names of the model methods and of the profile events.
  nb::dict tracked_function_handlers();
  nb::dict profiler_handlers();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  /// Where a frame of a stack walk stands: its code, line and last instruction.
  struct FrameMark {
    PyObject* code;
    int line;
    int lasti;
    bool operator==(const FrameMark&) const = default;
  };
  /// A stack made before, by the frames its walk passed (codes kept alive by the kernel).
  struct KnownStack {
    std::vector<FrameMark> marks;
    bool ended_at_top = false;
    std::uint64_t generation = 0;
    nb::tuple stack;
  };
  /// Empties the stacks of the event that ends (most events made none).
  void forget_event_stacks() {
    if (!event_stacks_.empty()) event_stacks_.clear();
  }
  nb::dict locals_of(PyFrameObject* frame) { return ScannerKernel::locals_of(frame, false); }
  /// The function-stack entry name of a frame's current line ("main" without a parser).
  const std::string& entry_name(PyFrameObject* frame, CodeInfo& info);
  /// The frame's stack, computed once per event.
  nb::tuple stack_of(PyFrameObject* frame);
  void note_user_function(const std::string& name);
  /// Notes the frame's own function as a walk of its stack would, without the walk.
  void note_own_function(PyFrameObject* frame, CodeInfo& info);
  /// Whether a frame whose locals hold no recorded value was settled before at the same
  /// instruction of the same code in this parser generation: its function is noted.
  bool noted_before(PyFrameObject* frame, CodeInfo& info);
  void run_model_handler(PyFrameObject* frame, ModelCall call);

  ScannerKernel kernel_;
  ResultSink sink_;
  FileLineage files_;
  FitResults fit_results_;
  NodeObjects node_objects_;
  /// The merges the statements returned, for the calls chained on them.
  MergeCalls merge_calls_;
  std::unordered_set<std::string> user_function_names_;
  /// The stacks made for the event that runs, by frame: an event asks for one or two.
  std::vector<std::pair<PyObject*, nb::tuple>> event_stacks_;
  /// The marks of the walk that runs, kept between walks so that a walk allocates nothing.
  std::vector<FrameMark> walk_marks_;
  /// Stacks by the frames their walk passed: a frame called again from where it was before
  /// (a callback per row) has its stack found without hashing a frame.
  std::unordered_map<std::size_t, KnownStack> known_stacks_;
  PyObject* hook_gate_ = nullptr;  // held by the running scan's own frame
  PyObject* hook_dispatcher_ = nullptr;
  bool scanning_ = false;
};

}  // namespace pellar::engine::implementations::scanner::py
