#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

namespace pellar::engine::implementations::scanner::py {

// The result of one scan that a hook writes into and reads from: a new CodeScannerResult,
// reached natively, and its Python object, handed back to the scanner's caller.
struct ResultSink {
  /// A sink over a new, empty CodeScannerResult.
  static ResultSink make();

  // The store comes first: a sink assigned over another is whole before the old result's
  // object is released, which may run any code.
  CodeScannerResult* store = nullptr;
  nb::object object;

  /// The Python object handed back to the scanner's caller.
  nb::object result() const { return object.is_valid() ? object : nb::none(); }
  int traverse(visitproc visit, void* arg) const;
  /// The store stays valid for a late caller; only its states go.
  void clear() const;
};

/// The first stored state of the object recorded one call deeper than `func_stack` (its
/// stack is `func_stack` and one more entry), or None.
nb::object state_one_call_deeper(const CodeScannerResult& store, std::uintptr_t object_id, nb::handle func_stack);

/// Relinks every data state past its nameless parents, then drops the nameless data states.
void remove_nameless_after_run(CodeScannerResult& store);

/// Keeps the first state of each loop variable (name, line), relinking the others' children.
void clean_up_loop_variables(CodeScannerResult& store, const std::vector<std::pair<std::string, long>>& loop_vars);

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
void link_read_parents(const CodeScannerResult& store, nb::handle state, nb::handle mapping, const NodeInfo& info,
                       const nb::dict& locals, nb::handle stack,
                       const std::function<bool(const std::string&)>& user_function);

/// Makes the callee's state of `value`, one call deeper than `stack`, the parent of `state`
/// (renaming `mapping` "Assign"); false when there is none or `mapping` is None.
bool link_callee_state(const CodeScannerResult& store, nb::handle state, nb::handle value, nb::handle stack,
                       nb::handle mapping);

/// The fields of a state made from a value returned into line `line_no` of a caller.
nb::dict returned_state_fields(nb::handle value, long line_no, nb::handle stack, nb::handle node);

/// The model state of a model returned into a caller's line: not stored, without links.
nb::object returned_model_state(nb::handle value, long line_no, nb::handle stack, nb::handle node);

/// The data state of a value returned into a caller's line, not stored (None for a value no
/// data state takes): linked to the callee's state (`link_callee_state`), or else to the data
/// states the line reads (`link_read_parents` over the caller's locals, read only then, and
/// only when one of them may hold a recorded value; with no `caller`, the values given are
/// read as they are: they were recorded when read). A None `mapping` links nothing.
nb::object returned_data_state(const CodeScannerResult& store, nb::handle value, long line_no, nb::handle stack,
                               nb::handle node, nb::handle mapping, const NodeInfo& info, PyFrameObject* caller,
                               const std::function<nb::dict()>& caller_locals,
                               const std::function<bool(const std::string&)>& user_function);

/// The text of the expression that a return statement returns (None for another statement, or
/// a bare `return`), unparsed once per statement.
nb::object returned_expression_text(const AstNode& node);

/// Stores a state made from a returned value, under the event's `mapping`; with
/// `name_expression`, a return statement's returned expression names it too.
void store_returned_state(CodeScannerResult& store, nb::handle state, const AstNode& node, nb::handle mapping,
                          bool name_expression);

/// The fields of the state an argument of a call gets in the called function's context:
/// named after the parameter, made from the caller's state `parent` by "Assign".
nb::dict argument_state_fields(nb::handle parent, nb::handle name, nb::handle value, long line_no, nb::handle stack,
                               nb::handle node);

}  // namespace pellar::engine::implementations::scanner::py
