#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"
#include "engine/implementations/scanner/func_stack.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"
#include "engine/implementations/scanner/py/file_lineage.hpp"
#include "engine/implementations/scanner/py/fit_results.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/result_sink.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::implementations::scanner::py {

class TracerScannerImplementation;

// The trace object installed with the C-level hook, in the scanning thread and (through
// `threading.settrace`) in every thread the scanned code starts. Called as a Python
// trace function (a new thread's bootstrap, or a `sys.settrace` of what `sys.gettrace`
// gave) it moves its thread onto the C hook. It belongs to one scan: once that scan has
// ended its events are ignored and it removes itself.
class TraceHook {
 public:
  TraceHook(nb::object tracer, std::uint64_t generation);
  nb::object tracer;
  std::uint64_t generation;
  /// The tracer's own object, read without nanobind on every event; valid while `tracer` is set.
  TracerScannerImplementation* owner = nullptr;

  nb::object call(nb::handle frame, nb::handle event, nb::handle arg);
  /// Leaves the calling thread for good: the hook, `self`, stops being its trace function
  /// and lets its tracer go, but stays alive until the thread ends.
  void retire(nb::handle self);
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// Runs a source text under the native trace hook and records the datasets, models and
// agents it creates or passes between its functions, with their names, stacks and parents.
class TracerScannerImplementation : public interfaces::py::AbstractCodeTracer {
 public:
  TracerScannerImplementation(nb::object skip_module_paths, nb::object user_code_cache);

  nb::object scan(const std::string& cmd, nb::object scan_globals, nb::object scan_locals);
  /// Runs `cmd` (a text, compiled under "<string>", or a code object) under the trace hooks;
  /// an error of the code becomes the scan error of the current result.
  void run(nb::handle self, nb::object cmd, nb::object scan_globals, nb::object scan_locals);
  /// The clean-ups after a run, on the current result: data states are relinked past
  /// their nameless parents and the nameless ones dropped; of each loop variable's states
  /// the first one is kept.
  void remove_nameless_states();
  void clean_up_loop_vars();
  /// The trace function as Python calls it: handles one "call", "return" or "line" event
  /// (any other does nothing) and answers the trace function for the frame, `self.tracer`.
  nb::object tracer(nb::handle self, nb::handle frame, const std::string& event, nb::handle arg);
  /// The parser of a file of user code, made from the file's current text on first need.
  std::shared_ptr<AstParser> get_or_create_parser(const std::string& frame_file);
  bool is_user_code(nb::handle frame);
  bool is_user_file(const std::string& filename);
  nb::object scan_results() const;
  nb::dict parser_dict() const;
  nb::tuple func_stack(nb::handle frame);
  /// The names of the user's functions met while function stacks were built in this scan.
  nb::set user_functions() const;

  /// The handlers of one event of a user frame, as the hook runs them. `trace_call` counts
  /// the frame in and captures what its parameters continue; `trace_return` counts it out
  /// (unless it is asynchronous) and captures what it hands back, whoever receives it;
  /// `trace_line` names the states its locals hold and follows agent outputs.
  void trace_call(PyFrameObject* frame);
  void trace_return(PyFrameObject* frame, nb::handle return_value);
  void trace_line(PyFrameObject* frame);

  /// The capture steps the handlers run, each on its own: the argument states of a user
  /// call, the state of one value returned from `frame` into its caller (with the event's
  /// FunctionMapping), and the names that a frame's locals give the states they hold.
  void capture_from_call(PyFrameObject* frame);
  void capture_from_return(PyFrameObject* frame, nb::handle value, nb::handle mapping);
  void capture_local_variable_names(PyFrameObject* frame);
  /// The state of a value returned into `caller` (not stored): a data state linked to the
  /// callee's state one call deeper or else to the data states the line reads (by the
  /// names of `parents`); an agent state linked to the callee's state only; a model state
  /// without links. `stack` is the caller's function stack; `mapping` may be None, which
  /// links nothing.
  nb::object make_df_state_from_return(PyFrameObject* caller, nb::handle value, const NodeInfo& parents,
                                       nb::handle mapping, nb::handle node, nb::handle stack);
  nb::object make_agent_state_from_return(PyFrameObject* caller, nb::handle value, nb::handle mapping, nb::handle node,
                                          nb::handle stack);
  /// For a frame made with no recorded parent from a list of the script that a loop filled
  /// (`pd.DataFrame(rows)` after `rows.append({...})`), the rows that list held, a state of the
  /// loop's statement that adds them, stored as the frame's parent: a fault in the rows is
  /// found there, and the states the loop iterates over are its parents.
  void link_built_rows(PyFrameObject* caller, const AstNode& node, const NodeInfo& reads, nb::handle state,
                       nb::handle mapping, nb::handle stack);
  nb::object make_model_state_from_return(PyFrameObject* caller, nb::handle value, nb::handle node, nb::handle stack);
  nb::object create_func_stack(PyFrameObject* frame) { return create_stack(frame); }

  /// What the handlers share, as Python reads it: a copy of each.
  nb::dict frame_id_index() const;
  nb::set seen_frames() const;
  nb::dict frame_stack_cache() const;
  /// The loop variables met in the scan under way or the last one; AttributeError before the first scan.
  nb::set loop_vars() const;
  /// None once a scan has begun; AttributeError before the first scan.
  nb::object default_base_frame() const;
  bool scanned() const { return scanned_; }

  /// The locks that guard the shared attributes for code that reads or changes them from
  /// Python; the native handlers run under the interpreter lock, one step at a time.
  nb::object user_code_cache_lock;
  nb::object parser_lock;
  nb::object loop_vars_lock;
  nb::object user_functions_lock;
  nb::object frame_id_index_lock;
  nb::object frame_stack_cache_lock;
  /// "fit", "predict" and "evaluate" to the model handlers of the scanner module.
  nb::dict tracked_function_handlers;

  nb::object skip_module_paths;
  nb::object user_code_cache;
  nb::object data_types_to_capture;
  nb::object agent_types_to_capture;
  nb::object types_to_capture;
  /// Pending agent outputs by the variable name that will receive them (`UnstructuredTarget`).
  nb::dict unstructured_targets;
  /// The context variable "return_tuple_var", None in every execution context: a value
  /// returned into a tuple assignment finds its element by where its caller stands, so
  /// nothing waits from one value of the line to the next.
  nb::object return_tuple_var;

  /// Leaves a pending output for each name that a statement using an agent assigns.
  void populate_unstructured_targets(PyFrameObject* frame);
  /// Turns each pending output whose name is a local of the frame into an unstructured
  /// state under its agent.
  void capture_unstructured_states(PyFrameObject* frame);
  /// The variables that the calls of `node` take, as unstructured states of the caller frame.
  nb::list capture_agent_inputs(PyFrameObject* caller_frame, const AstNode& node);

  /// Handles one event natively; never lets an error of its own reach the user's code.
  /// `library_tested`: the event is known not to be settled as plain library code's.
  int dispatch(PyFrameObject* frame, int what, PyObject* arg, bool library_tested = false);
  /// Handles an event of a plain library frame without a handler when it can (no Python
  /// runs); false when the handlers must run (a return into user code, or into code not met
  /// yet, or a frame that is not plain library code).
  bool skip_library_event(PyFrameObject* frame, int what) const { return kernel_.settle_library_event(frame, what); }
  std::uint64_t generation() const { return generation_; }
  nb::handle hook() const { return hook_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  /// Frames nested deeper than this in their thread (the interpreter's own count, which the
  /// default recursion limit keeps below it) are not followed.
  static constexpr int kDeepestFollowedFrame = 1000;
  static bool nested_too_deep() {
    const PyThreadState* thread = PyThreadState_Get();
    return thread->recursion_limit - thread->recursion_remaining > kDeepestFollowedFrame;
  }

  void reset(const std::string& cmd, const nb::object& globals);
  /// Waits, bounded, until no handler of an earlier event runs in another thread.
  void wait_for_handlers();
  CodeInfo& code_info(PyFrameObject* frame) { return kernel_.code_info(frame); }
  std::shared_ptr<AstParser> parser_of(CodeInfo& info, bool create) { return kernel_.parser_of(info, create); }
  ValueKind kind_of(nb::handle value) { return kernel_.kind_of(value); }
  bool capturable(nb::handle value) { return kernel_.capturable(value); }
  nb::object create_stack(PyFrameObject* frame);
  /// The stack built by walking the frame's logical callers.
  nb::object build_stack(PyFrameObject* frame);
  /// The frame's address with the count of frame objects the tracer has met there.
  std::pair<std::uintptr_t, std::uint64_t> frame_key(PyFrameObject* frame) const;
  /// The frame's logical caller (a new reference, or null); for a coroutine frame, the answer
  /// found since the thread's last coroutine call or return event.
  PyFrameObject* back_of(PyFrameObject* frame);
  /// Drops the logical callers of coroutine frames found in this thread during its last step;
  /// where a step ends, the frames they name are held until the next step starts.
  void forget_async_backs(bool step_ends) noexcept;
  /// Drops every answer kept about the tasks' callers (the steps' answers, the waiting
  /// parentless frames and tasks, the gathered children's shared callers).
  void drop_task_answers();
  nb::dict locals_of(PyFrameObject* frame) { return ScannerKernel::locals_of(frame, true); }

  /// Runs the fit/predict/evaluate handler of a model's method call (user or library code).
  void on_model_call(PyFrameObject* frame, ModelCall call);
  /// Gives the model of a method the user's code calls a state when it has none, made at
  /// the user's calling line, with what a library fitted it on.
  void adopt_reached_model(PyFrameObject* frame, const nb::dict& locals);
  /// Sets the states that the handler of a model's method call stored (from position
  /// `before` on) without a statement, made of values the scan never saw, on the user's line
  /// that made the call, under its statement.
  void place_states_made_in_call(PyFrameObject* frame, std::size_t before);
  /// Notes the table a library's writer writes to a file, or the file its reader reads.
  void on_file_call(PyFrameObject* frame, FileCall call);
  void on_call(PyFrameObject* frame, CodeInfo& info);
  void on_return(PyFrameObject* frame, CodeInfo& info, nb::handle value);
  void on_line(PyFrameObject* frame, CodeInfo& info);
  void trace_call(PyFrameObject* frame, CodeInfo& info);
  /// Takes a frame that is not asynchronous out of the live set.
  void leave_frame(PyFrameObject* frame, const CodeInfo& info);
  /// Hands each capturable value found in what the frame returns to `capture_from_return`.
  void capture_returned(PyFrameObject* frame, nb::handle value);
  /// What a return hands over: the value, or for None the frame's capturable "self"; unset
  /// when that is neither capturable nor a container that may hold something capturable.
  nb::object returned_object(PyFrameObject* frame, nb::handle value);
  void capture_returned_object(PyFrameObject* frame, nb::handle returned);
  void trace_line(PyFrameObject* frame, CodeInfo& info);
  /// The calling context's queue, made (and set) when the context has none.
  /// Names the states that the frame's locals hold, and collects loop variables.
  void capture_local_variable_names(PyFrameObject* frame, CodeInfo& info);
  /// Gives a data state to each value that the frame's last statement assigned without a
  /// call whose return the tracer sees (an array that NumPy's own code indexes or computes),
  /// when the statement recorded nothing while it ran, linked to the recorded values it read;
  /// then notes the statement beginning.
  void capture_assigned_without_return(PyFrameObject* frame, CodeInfo& info);
  /// The data states of the values that the statement `node` of line `lineno` assigned to
  /// the frame's locals without a state, linked to the recorded values of `reads`.
  void capture_assigned(PyFrameObject* frame, const AstNode& node, long lineno, const nb::dict& reads);
  void capture_from_call(PyFrameObject* frame, CodeInfo& info);
  /// Whether any of the frame's locals holds a value that has a state.
  bool locals_have_state(PyFrameObject* frame);
  nb::object make_state(ValueKind kind, nb::dict fields);

  ScannerKernel kernel_;
  ResultSink sink_;
  struct FrameHash {
    std::size_t operator()(const std::pair<std::uintptr_t, std::uint64_t>& frame) const {
      return std::hash<std::uintptr_t>()(frame.first) ^ (std::hash<std::uint64_t>()(frame.second) << 1);
    }
  };
  /// Stack heads of live user frames by frame key: dropped when the frame returns or a
  /// coroutine frame resumes.
  std::unordered_map<std::pair<std::uintptr_t, std::uint64_t>, nb::object, FrameHash> heads_;
  std::unordered_map<std::uintptr_t, std::uint64_t> frame_id_index_;
  std::unordered_map<PyObject*, nb::object> seen_frames_;
  /// Logical callers of coroutine frames by thread, valid until a coroutine of that thread
  /// is called or returns (no task moves in between).
  std::unordered_map<unsigned long, std::unordered_map<PyObject*, nb::object>> async_backs_;
  /// The answers of each thread's last ended step, no longer read: held until its next step.
  std::unordered_map<unsigned long, std::unordered_map<PyObject*, nb::object>> ended_async_backs_;
  /// A suspended outermost frame of a task without a parent task, as found: it answers no
  /// caller while it waits and its task's done-callbacks (where a gather or a task group
  /// that takes the task in adds its own) stay those seen.
  struct RootFrame {
    nb::object frame;
    nb::object task;
    TaskCallbacks callbacks;
  };
  std::unordered_map<PyObject*, RootFrame> root_frames_;
  /// The tasks found without a parent task, until their callbacks change.
  ParentlessTasks parentless_tasks_;
  /// The callers that the children of each gathering future share, each dropped as its
  /// parent task's outermost frame resumes.
  GatherBacks gather_backs_;
  /// Drops the shared callers whose parent task resumes at `frame`.
  void forget_gather_backs(PyFrameObject* frame);
  /// Whether a frame noted in `root_frames_` still waits, in its task, with the same callbacks.
  static bool still_root(PyFrameObject* frame, const RootFrame& root);
  /// Models without a state fitted inside another model's method, by identity, until the
  /// user's code calls one of them (or the next scan).
  std::unordered_map<PyObject*, LibraryFit> library_fits_;
  /// A statement of a user frame that assigns names and reads recorded values, as its first
  /// line began: its line, its node, the number of states stored then and those values, held
  /// until the frame's next statement.
  struct PendingStatement {
    long line = 0;
    int node = -1;
    std::size_t stored = 0;
    nb::dict reads;
  };
  std::unordered_map<PyObject*, PendingStatement> pending_statements_;
  /// The states that calls returned into a return statement of a user frame, with the text of
  /// the returned expression, held until the frame returns: the one it returns takes the name.
  struct UnnamedReturn {
    nb::object state;
    nb::object text;
  };
  std::unordered_map<PyObject*, std::vector<UnnamedReturn>> unnamed_returns_;
  /// The merges the statements returned, for the calls chained on them.
  MergeCalls merge_calls_;
  /// Whether the table `state`, made by the call at `at` in the user frame `caller` (of code
  /// `info`), is one that a function of the script made again in another call by library
  /// code from rows the scan never saw (`LibraryRuns`): the first such table stands for them
  /// all. Every such table, the first too, is marked a library slice.
  bool repeats_library_run(PyFrameObject* caller, const CodeInfo& info, nb::handle state, const scanner::SourceSpan& at,
                           nb::handle stack);
  scanner::LibraryRuns library_runs_;
  /// Whether the frame returning data to the script is a method of a library's transformer (an
  /// object with `fit` and `transform` that is no model, whose `transform` the script did not
  /// write): what it answers holds the transformer's values, not the columns it was handed.
  bool answers_library_transform(PyFrameObject* frame);
  /// Names, by the text of its return statement, the state of the value `frame` returns.
  void name_returned(PyFrameObject* frame, nb::handle value);
  /// The tables written to files in this scan, and the reads of them.
  FileLineage files_;
  FitResults fit_results_;
  NodeObjects node_objects_;
  std::vector<std::string> user_functions_;
  std::vector<std::pair<std::string, long>> loop_vars_;
  std::uint64_t generation_ = 0;
  bool scanned_ = false;
  /// Events being handled now, in any thread (a handler's calls into Python let others in).
  int in_dispatch_ = 0;
  nb::object hook_;
};

}  // namespace pellar::engine::implementations::scanner::py
