#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The state kinds the tracer tells apart when it looks states up.
enum class SinkKind : std::uint8_t { kAny, kData, kAgent };

// What the tracer writes into and reads from the result of one scan: every write of the
// tracer goes through this one interface, so that the store behind it is one choice.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  /// The Python object handed back to the scanner's caller.
  virtual nb::object result() = 0;
  virtual void add_result(nb::handle state) = 0;
  virtual nb::object state_at(std::uintptr_t object_id, nb::handle func_stack) = 0;
  virtual std::vector<nb::object> states_of(std::uintptr_t object_id) = 0;
  /// Whether any state of the object is stored.
  virtual bool knows(std::uintptr_t object_id) = 0;
  virtual nb::object parent_or_existing(nb::handle value, nb::handle func_stack) = 0;
  virtual nb::object best_state(std::uintptr_t object_id, nb::handle func_stack, SinkKind kind) = 0;
  /// The state at the deepest stack that is `func_stack` or encloses it entry by entry, or None.
  virtual nb::object enclosing_state(std::uintptr_t object_id, nb::handle func_stack, SinkKind kind) = 0;
  /// The first stored state of the object recorded one call deeper than `func_stack` (its
  /// stack is `func_stack` and one more entry), or None.
  nb::object state_one_call_deeper(std::uintptr_t object_id, nb::handle func_stack);
  virtual nb::object last_state_from_func_name(const std::string& func_name) = 0;
  virtual bool names_a_dataframe(const std::string& name) = 0;
  /// Whether any agent state is stored (the agent handlers do nothing until one is).
  virtual bool has_agents() = 0;
  /// The first agent state in store order that bears `name`, or None.
  virtual nb::object agent_named(const std::string& name) = 0;
  virtual void set_scan_errors(nb::object record) = 0;
  virtual void set_imports(nb::object imports) = 0;
  /// Relinks every data state past its nameless parents, then drops the nameless data states.
  virtual void remove_nameless_states() = 0;
  /// Drops the model states whose value has no bound `predict`.
  virtual void remove_invalid_modelstates() = 0;
  /// Keeps the first state of each loop variable (name, line), relinking the others' children.
  virtual void clean_up_loop_vars(const std::vector<std::pair<std::string, long>>& loop_vars) = 0;
  /// The clean-ups after the run, in this order: nameless data states, invalid models, loop variables.
  void finish(const std::vector<std::pair<std::string, long>>& loop_vars) {
    remove_nameless_states();
    remove_invalid_modelstates();
    clean_up_loop_vars(loop_vars);
  }
  virtual int traverse(visitproc visit, void* arg) const = 0;
  virtual void clear() = 0;
};

/// Makes `parent` a parent of `state` and lists it among the arguments of `mapping` (a
/// FunctionMapping).
void link_parent(nb::handle state, nb::handle parent, nb::handle mapping);

/// Names `mapping` (a FunctionMapping) after the first call label of the statement's names.
void name_by_first_label(nb::handle mapping, const NodeInfo& info);

/// Links a state made from a value returned into a statement to the recorded data states
/// the statement reads (names of `info` that name a recorded data state and are `locals`),
/// each once, in order. A call of one of the user's own functions (`user_function` of the
/// mapping's name) links the state recorded last inside that function instead, and renames
/// the mapping "Assign".
void link_read_parents(ResultSink& sink, nb::handle state, nb::handle mapping, const NodeInfo& info,
                       const nb::dict& locals, nb::handle stack,
                       const std::function<bool(const std::string&)>& user_function);

/// The fields of the state an argument of a call gets in the called function's context:
/// named after the parameter, made from the caller's state `parent` by "Assign".
nb::dict argument_state_fields(nb::handle parent, nb::handle name, nb::handle value, long line_no, nb::handle stack,
                               nb::handle node);

/// A sink over a new, empty CodeScannerResult.
std::unique_ptr<ResultSink> make_result_sink();

}  // namespace pellar::engine::implementations::scanner::py
