/*
 * Publishes the scanning engine and the test-log store to Python. bind_engine_implementations
 * creates the modules and calls one function per area: the store, the scan results, the
 * trace-based scanner, the profile-based scanner and the frame utilities. Most bindings point
 * straight at native methods; the lambdas check Python arguments first, above all frames through
 * frame_arg and mappings through two small helpers, so native code gets the kind of object it
 * expects. Several classes derive from contracts in engine.interfaces, which therefore has to be
 * bound before this code runs.
 */
#include <algorithm>
#include <nanobind/stl/shared_ptr.h>

#include <nanobind/stl/pair.h>
#include "common/py/container_casters.hpp"

#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/implementations/scanner/py/ast_parser.hpp"
#include "engine/implementations/scanner/py/code_scanner.hpp"
#include "engine/implementations/scanner/py/coroutine_helpers.hpp"
#include "engine/implementations/scanner/py/frame_helpers.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/profiler_scanner.hpp"
#include "engine/implementations/scanner/py/task_helpers.hpp"
#include "engine/implementations/scanner/py/tracer_scanner.hpp"
#include "engine/implementations/scanner/py/unstructured_target.hpp"
#include "engine/interfaces/py/contracts.hpp"
#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"

namespace pellar::bindings::engine_implementations_bind {
namespace {

using engine::implementations::scanner::py::frame_arg;

/// A FunctionMapping or None given from Python; anything else is a TypeError.
nb::handle checked_mapping(nb::handle mapping) {
  // Returning the same borrowed handle lets a call site wrap its argument in place. The caller's
  // reference keeps the object alive, so no ownership changes hands.
  if (!mapping.is_none() && !nb::isinstance<engine::entities::scanner::py::FunctionMapping>(mapping)) {
    throw nb::type_error("function_mapping must be a FunctionMapping or None.");
  }
  return mapping;
}

/// A FunctionMapping given from Python; anything else is a TypeError.
nb::handle required_mapping(nb::handle mapping) {
  // The tracer's binding marks its mapping argument as `.none()` even though None is refused here.
  // That lets None get through argument matching, so the user sees this message and not a general
  // complaint about the signature.
  if (!nb::isinstance<engine::entities::scanner::py::FunctionMapping>(mapping)) {
    throw nb::type_error("function_mapping must be a FunctionMapping.");
  }
  return mapping;
}

/// The syntax-tree node given to the parser question `operation`, or null for None; anything
/// else is a TypeError that says what the question takes.
const engine::implementations::scanner::py::AstNode* syntax_node_or_none(nb::handle node, const char* operation) {
  // Null stands for None, and each caller decides what that means: the loop questions give an
  // empty answer, while get_function_inputs raises.
  if (node.is_none()) return nullptr;
  if (!nb::isinstance<engine::implementations::scanner::py::AstNode>(node)) {
    nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(node.ptr())));
    // Passing 3 to get_loop_iterated_variables gives "get_loop_iterated_variables needs a
    // syntax-tree node of a parsed source (or None); got a int.". The text is a temporary, which
    // is fine because the exception copies it.
    throw nb::type_error((std::string(operation) + " needs a syntax-tree node of a parsed source (or None); got a " +
                          nb::cast<std::string>(nb::str(type.attr("__name__"))) + ".")
                             .c_str());
  }
  // Points into the Python object and owns nothing, so the result is valid while the caller's
  // handle keeps that object alive.
  return &nb::cast<const engine::implementations::scanner::py::AstNode&>(node);
}

/// The variables a statement reads, each with the labels of the calls it flows into, from
/// the mapping `parse_node_info` gives ({name: {labels}}).
engine::implementations::scanner::py::NodeInfo unfiltered_parents(nb::handle parents) {
  // The borrow below does not check the type itself, so anything that is not a dict has to be
  // stopped here.
  if (!nb::isinstance<nb::dict>(parents))
    throw nb::type_error("unfiltered_parents must be a dict of names to label sets.");
  engine::implementations::scanner::py::NodeInfo info;
  // Variables keep the order of the dict, while the labels of each are sorted. {"df": {"merge",
  // "head"}} becomes one entry, "df" with ["head", "merge"].
  for (auto [name, labels] : nb::borrow<nb::dict>(parents)) {
    std::vector<std::string> texts;
    // Wrapping in nb::str turns a label that is not text into its `str()` form, so the cast to
    // std::string has a string to work on.
    for (nb::handle label : labels) texts.push_back(nb::cast<std::string>(nb::str(label)));
    // A set has no order: its labels are taken sorted, so one mapping always gives one answer.
    std::sort(texts.begin(), texts.end());
    // The labels are moved, so `texts` must not be read after this; it is declared inside the loop
    // and starts empty for the next variable.
    info.parent_info.emplace_back(nb::cast<std::string>(nb::str(name)), std::move(texts));
  }
  return info;
}

using engine::implementations::db::py::SQLiteStorageTestLogs;

// Binds the store and then registers it with the StorageTestLogs contract by calling the
// contract's `register`. That is why it takes the engine module as well: engine.interfaces.db has
// to exist already, or the attribute lookup raises. The store is registered this way and not
// derived from the contract as a nanobind base.
void bind_db(nb::module_& engine, nb::module_& db) {
  nb::class_<SQLiteStorageTestLogs> storage(db, "SQLiteStorageTestLogs",
                                            "Test logs kept in table test_logs of the engine database.");
  // The session is optional. Omitting it or passing None hands the constructor an empty
  // shared_ptr, and a given session is shared between Python and the store.
  storage.def(nb::init<std::shared_ptr<engine::db::Session>>(), "db_session"_a.none() = nb::none())
      .def_prop_ro("db_session", &SQLiteStorageTestLogs::db_session)
      .def("store", &SQLiteStorageTestLogs::store, "test_results"_a, "Store test results as test logs.")
      .def("get", &SQLiteStorageTestLogs::get, "args"_a, "kwargs"_a, "The stored test logs matching named filters.");
  // Set on the class, so all stores see the same map of operators.
  storage.attr("operator_map") = SQLiteStorageTestLogs::operator_map();
  set_public_module(storage, "pellar_navlet.engine.implementations.db");
  // The store implements the contract of engine.interfaces.db.
  engine.attr("interfaces").attr("db").attr("StorageTestLogs").attr("register")(storage);
}

// Binds the container of recorded states. Many Python methods differ only in the kind of state
// they ask for, so four small lambdas generate them from one native method each, and the remaining
// methods are bound directly.
void bind_scan_results(nb::module_& m) {
  using engine::implementations::scanner::py::CodeScannerResult;
  using engine::implementations::scanner::py::StateKind;
  using R = CodeScannerResult;
  // AbstractCodeScannerResult must already be registered with nanobind, since it is named as the
  // base here.
  nb::class_<R, engine::interfaces::py::AbstractCodeScannerResult> cls(
      m, "CodeScannerResult", nb::type_slots(common::py::gc_slots<R>),
      "The states one scan recorded, keyed by object and call-context stack, with the scan's error and imports.");
  // Returns a lambda that remembers the kind. by_kind(StateKind::kModel) becomes
  // `get_model_state(name, line_number=None)`, and the data and agent versions follow the same
  // pattern, so a new kind needs just one more line per query.
  auto by_kind = [](StateKind kind) {
    return [kind](const R& self, nb::handle name, nb::handle line) { return self.get_state_by_name(kind, name, line); };
  };
  auto names_of = [](StateKind kind) { return [kind](const R& self) { return self.list_names(kind); }; };
  auto states_of = [](StateKind kind) { return [kind](const R& self) { return self.states_of(kind); }; };
  // The native method takes the kind by pointer, and this passes the address of the copy inside
  // the closure, which stays valid for the whole call. `get_best_state_by_id_and_func_stack`
  // passes nullptr in its place, so it names no kind.
  auto best_of = [](StateKind kind) {
    return [kind](const R& self, nb::handle id, nb::handle stack) { return self.get_best_state(id, stack, &kind); };
  };
  // The two candidate properties call one native method and differ in its last flag, which is true
  // for the debug version. They pass the Python object along with the native pointer, which is why
  // their lambdas take a handle. The arguments marked `.none()` may be None; for the others
  // nanobind's normal rules apply.
  cls.def(nb::init<>())
      .def_prop_rw("scan_errors", &R::scan_errors, &R::set_scan_errors)
      .def_prop_ro("working_directory", &R::working_directory)
      .def_prop_ro("values", &R::values)
      .def("__len__", &R::size)
      .def("add_result", &R::add_result, "state"_a,
           "Stores a state, or adds its names to the state stored under its key.")
      .def("get_state_by_object_id", &R::get_state_by_object_id, "object_id"_a)
      .def("get_state_by_id_and_func_stack", &R::get_state_by_id_and_func_stack, "object_id"_a, "func_stack"_a)
      .def("get_states_by_object_id", &R::get_states_by_object_id, "object_id"_a)
      .def(
          "get_dataframe_state_by_object_id",
          [](const R& self, nb::handle id) { return self.first_of_kind_by_object_id(id, StateKind::kData); },
          "object_id"_a.none())
      .def(
          "get_model_state_by_object_id",
          [](const R& self, nb::handle id) { return self.first_of_kind_by_object_id(id, StateKind::kModel); },
          "object_id"_a.none())
      .def(
          "get_best_state_by_id_and_func_stack",
          [](const R& self, nb::handle id, nb::handle stack) { return self.get_best_state(id, stack, nullptr); },
          "object_id"_a, "func_stack"_a)
      .def("get_dataframe_by_id_and_func_stack", best_of(StateKind::kData), "object_id"_a, "func_stack"_a)
      .def("get_agent_by_id_and_func_stack", best_of(StateKind::kAgent), "object_id"_a, "func_stack"_a)
      .def("get_model_state", by_kind(StateKind::kModel), "name"_a, "line_number"_a.none() = nb::none())
      .def("get_dataframe_state", by_kind(StateKind::kData), "name"_a, "line_number"_a.none() = nb::none())
      .def("get_agent_state", by_kind(StateKind::kAgent), "name"_a, "line_number"_a.none() = nb::none())
      .def("list_dataframes", names_of(StateKind::kData))
      .def("list_models", names_of(StateKind::kModel))
      .def("list_agents", names_of(StateKind::kAgent))
      .def("get_models", states_of(StateKind::kModel))
      .def("get_dataframes", states_of(StateKind::kData))
      .def("get_agent_states", states_of(StateKind::kAgent))
      .def("get_unstructured_states", states_of(StateKind::kUnstructured))
      .def("get_last_state_from_func_name", &R::get_last_state_from_func_name, "func_name"_a)
      .def("clear", &R::clear_states, "Removes every state; the scan error and imports stay.")
      .def("remove_invalid_modelstates", &R::remove_invalid_modelstates)
      .def("create_full_lineage_graph", &R::create_full_lineage_graph, "graph_format"_a = "dot")
      .def("remove_nameless_states", &R::remove_nameless_states)
      .def("get_or_add_state_from_dataframe", &R::get_or_add_state_from_dataframe, "dataframe"_a,
           "line_number"_a.none())
      .def("get_validation_dfstate", &R::get_validation_dfstate, "state"_a)
      .def("get_shortest_path", &R::get_shortest_path, "parent_node"_a, "child_node"_a)
      .def("get_parent_or_existing_state", &R::get_parent_or_existing_state, "value"_a.none(), "func_stack"_a)
      .def("clean_up_loop_vars", &R::clean_up_loop_vars, "loop_vars"_a.none())
      .def_prop_ro("candidate_test_states",
                   [](nb::handle self) { return nb::inst_ptr<R>(self)->candidate_test_states(self, false); })
      .def_prop_ro("debug_candidate_test_states",
                   [](nb::handle self) { return nb::inst_ptr<R>(self)->candidate_test_states(self, true); });
  set_public_module(cls, "pellar_navlet.engine.implementations.scanner.scan_results");
}

// Binds the syntax tree, the trace hook, the tracer, the outer scanner and the model handlers.
// AstNode comes before the parser whose methods take and return it. The last loop has to stay
// behind the `def` calls of the handlers, because it looks them up by name.
void bind_scanner(nb::module_& scanner) {
  using namespace engine::implementations::scanner::py;
  using common::py::gc_slots;
  // All classes are created in one native module, but set_public_module reports them under three
  // Python modules. Moving a class between those modules means changing the constant it is given.
  constexpr const char* kAstModule = "pellar_navlet.engine.implementations.scanner.ast_parser";
  constexpr const char* kTracerModule = "pellar_navlet.engine.implementations.scanner.tracer_scanner";
  constexpr const char* kScannerModule = "pellar_navlet.engine.implementations.scanner.code_scanner";

  // Wraps the interpreter's own `ast` node and adds what that node lacks, such as the parent, the
  // source file and the regenerated text. There is no constructor, so Python obtains instances
  // from native code, for example from the parser.
  nb::class_<AstNode> node(scanner, "AstNode", "A node of a parsed source, with its position and regenerated text.");
  node.def_prop_ro("lineno", [](const AstNode& n) { return n.node().lineno; })
      .def_prop_ro("end_lineno", [](const AstNode& n) { return n.node().end_lineno; })
      .def_prop_ro("col_offset", [](const AstNode& n) { return n.attr("col_offset"); })
      .def_prop_ro("end_col_offset", [](const AstNode& n) { return n.attr("end_col_offset"); })
      .def_prop_ro("parent", &AstNode::parent)
      .def_prop_ro(
          "source_file",
          [](const AstNode& n) -> nb::object {
            // An empty file name marks the scanned text itself and turns into None, so Python code
            // can tell it from a node of an imported module.
            const std::string& file = n.tree().source_file;
            if (file.empty()) return nb::none();
            return nb::str(file.c_str(), file.size());
          },
          "The file of the user's module the node was parsed from; None for the scanned text.")
      .def_prop_ro(
          "node", [](const AstNode& n) { return nb::borrow(n.object()); }, "The interpreter's own `ast` node.")
      .def_prop_ro("kind", &AstNode::kind_name)
      .def_prop_ro("split_from", &AstNode::split_from,
                   "The tuple assignment of the source that this one element's assignment was split from; "
                   "None for a node of the source.")
      .def("as_string", &AstNode::as_string, "The node's source text regenerated from the tree.")
      .def("repr_name", &AstNode::repr_name)
      .def("node_ancestors", &AstNode::node_ancestors)
      .def("__repr__",
           [](const AstNode& n) {
             return "<AstNode " + nb::cast<std::string>(n.kind_name()) + " line " + std::to_string(n.node().lineno) +
                    ">";
           })
      .def("__eq__",
           [](const AstNode& a, nb::handle b) {
             // Equality means wrapping the same `ast` object, and the hash is that object's
             // address, so the two agree: two wrappers of one node compare equal and share a slot
             // in a dict. Nodes with identical text from two separate parses are different. The
             // isinstance test keeps a comparison with another type from throwing.
             return nb::isinstance<AstNode>(b) && nb::cast<const AstNode&>(b).object().is(a.object());
           })
      .def("__hash__", [](const AstNode& n) { return reinterpret_cast<std::uintptr_t>(n.object().ptr()); });
  set_public_module(node, kAstModule);

  // An instance holds the result of parse_source, which `line_mappings` and `get_func_name` then
  // read. The static methods work on the node or text they are given and need no instance.
  nb::class_<AstParser> parser(scanner, "AstParser", "The parsed view of one source text.");
  // The lambda around parse_source drops any result, so Python gets None from it; the parsed
  // content is reached through the instance afterwards.
  parser.def(nb::init<>())
      .def(
          "parse_source", [](AstParser& p, const std::string& source) { p.parse_source(source); }, "source_str"_a)
      .def_prop_ro("line_mappings", &AstParser::line_mappings)
      .def("get_func_name", &AstParser::get_func_name, "lineno"_a)
      .def_static("format_func_name", &AstParser::format_func_name, "node"_a)
      .def_static("parse_node_info", &node_info_tuple, "node"_a)
      .def_static("is_tuple_return", &AstParser::is_tuple_return, "node"_a)
      .def_static("is_list_comprehension", &AstParser::is_list_comprehension, "node"_a)
      .def_static("split_tuple_return", &AstParser::split_tuple_return, "node"_a)
      .def_static("get_imports", &AstParser::get_imports, "code_str"_a)
      // Given no node, the loop questions answer no loop and no variable.
      .def_static(
          "find_enclosing_loop_astroid",
          [](nb::handle node) {
            // Every loop question passes its own Python name to the check, so an error names the
            // method that the caller used.
            const AstNode* at = syntax_node_or_none(node, "find_enclosing_loop_astroid");
            return at == nullptr ? nb::none() : AstParser::find_enclosing_loop(*at);
          },
          "node"_a.none())
      .def_static(
          "find_all_enclosing_loop_astroid",
          [](nb::handle node) {
            const AstNode* at = syntax_node_or_none(node, "find_all_enclosing_loop_astroid");
            // The empty vector reaches Python as an empty list, so callers can iterate over the
            // answer without testing for None.
            return at == nullptr ? std::vector<AstNode>{} : AstParser::find_all_enclosing_loops(*at);
          },
          "node"_a.none())
      .def_static(
          "get_loop_iterated_variables",
          [](nb::handle loop) {
            const AstNode* at = syntax_node_or_none(loop, "get_loop_iterated_variables");
            // Gives a new empty set for None, the same type as the normal answer.
            return at == nullptr ? nb::set() : loop_iterated_variable_set(*at);
          },
          "loop_node"_a.none())
      .def_static(
          "get_function_inputs",
          [](nb::handle node) {
            const AstNode* at = syntax_node_or_none(node, "get_function_inputs");
            // Unlike the loop questions this one has no sensible answer for None. The argument is
            // still marked `.none()`, so that None arrives here and gets this specific message.
            if (at == nullptr) throw nb::type_error("get_function_inputs needs a syntax-tree node; got None.");
            return AstParser::get_function_inputs(*at);
          },
          "mapped_node"_a.none());
  // Evaluated once, when the module is set up, and stored as an attribute of the class.
  parser.attr("NODE_TYPES_TO_CAPTURE") = AstParser::node_types_to_capture();
  set_public_module(parser, kAstModule);

  // Callable with the three arguments that Python passes to a trace function. `arg` has to accept
  // None because the interpreter sends None with call and line events.
  nb::class_<TraceHook> hook(scanner, "TraceHook", nb::type_slots(gc_slots<TraceHook>),
                             "The trace object of one scan, installed in every traced thread.");
  hook.def("__call__", &TraceHook::call, "frame"_a, "event"_a, "arg"_a.none());
  set_public_module(hook, kTracerModule);

  new_exception(scanner, "pellar_navlet.engine.implementations.scanner.tracer_scanner.UnabletoGetSourceError",
                "No statement of the receiving frame's source owns the line that a returned value reaches.",
                PyExc_Exception);
  // Builds `Callable[[FrameType, str, Any], Any]`, a type alias for annotations. The three
  // argument types go into a list because Callable expects its parameters in that form, followed
  // by the return type.
  nb::handle typing = common::py::cached_module("typing");
  nb::list trace_arguments;
  trace_arguments.append(common::py::cached_module("types").attr("FrameType"));
  trace_arguments.append(common::py::cached_module("builtins").attr("str"));
  trace_arguments.append(typing.attr("Any"));
  scanner.attr("TracerFuncType") = typing.attr("Callable")[nb::make_tuple(trace_arguments, typing.attr("Any"))];

  // Keeps what is needed to build a state later: the node, the parent state, the call stack and
  // the mapping. Python creates it from keyword arguments and can change each field afterwards.
  nb::class_<UnstructuredTarget> target(scanner, "UnstructuredTarget", nb::type_slots(gc_slots<UnstructuredTarget>),
                                        "A pending output of an LLM agent, waiting for the variable that receives it.");
  target.def(nb::init<nb::kwargs>())
      .def_rw("parent_name", &UnstructuredTarget::parent_name)
      .def_rw("node", &UnstructuredTarget::node)
      .def_rw("parent_state", &UnstructuredTarget::parent_state)
      .def_rw("func_stack", &UnstructuredTarget::func_stack)
      .def_rw("func_mapping", &UnstructuredTarget::func_mapping);
  set_public_module(target, kTracerModule);

  // Runs user code with tracing and records the states it meets. The underscore methods are bound
  // along with the public ones, which lets Python code drive a single capture step, such as
  // `_capture_from_return`, without a full run.
  nb::class_<TracerScannerImplementation, engine::interfaces::py::AbstractCodeTracer> tracer(
      scanner, "TracerScannerImplementation", nb::type_slots(gc_slots<TracerScannerImplementation>),
      "Runs code under the native trace hook and records its states.");
  // The attributes at the end of this chain are read-only in the sense that Python cannot rebind
  // them; a dict or list behind one can still be changed in place. Several come with a lock of
  // matching name, such as `_loop_vars` and `_loop_vars_lock`, and both must be kept in step.
  tracer
      .def(nb::init<nb::object, nb::object>(), "skip_module_paths"_a.none() = nb::none(),
           "user_code_cache"_a.none() = nb::none())
      .def("scan", &TracerScannerImplementation::scan, "cmd"_a, "scan_globals"_a.none() = nb::none(),
           "scan_locals"_a.none() = nb::none())
      .def(
          "run",
          [](nb::handle self, nb::object cmd, nb::object scan_globals, nb::object scan_locals) {
            // The native method gets the Python object as well as the native pointer, so the
            // lambda takes a handle instead of a reference. The three objects are moved because
            // the lambda owns them and has no further use for them.
            nb::inst_ptr<TracerScannerImplementation>(self)->run(self, std::move(cmd), std::move(scan_globals),
                                                                 std::move(scan_locals));
          },
          "cmd"_a, "scan_globals"_a.none() = nb::none(), "scan_locals"_a.none() = nb::none(),
          "Runs a source text or code object under the trace hooks; its error becomes the scan error.")
      .def("clean_up_loop_vars", &TracerScannerImplementation::clean_up_loop_vars,
           "Keeps the first state of each loop variable met in the run, relinking the others' children.")
      .def(
          "tracer",
          [](nb::handle self, nb::handle frame, const std::string& event, nb::handle arg) {
            // Called for its check alone; the result is dropped and the original handle is passed
            // on. Answering the tracer itself matters, because Python uses the return value of a
            // trace function as the trace function for the rest of that frame.
            frame_arg(frame);
            return nb::inst_ptr<TracerScannerImplementation>(self)->tracer(self, frame, event, arg);
          },
          "frame"_a, "event"_a, "arg"_a.none(), "Handles one trace event and answers the tracer itself.")
      .def("remove_nameless_states", &TracerScannerImplementation::remove_nameless_states,
           "Relinks the data states past their nameless parents, then drops the nameless data states.")
      .def("is_user_code", &TracerScannerImplementation::is_user_code, "frame"_a)
      .def(
          "_capture_local_variable_names",
          [](TracerScannerImplementation& t, nb::handle frame) { t.capture_local_variable_names(frame_arg(frame)); },
          "frame"_a, "Names the states that the frame's locals hold, and notes its loop variables.")
      .def(
          "_capture_from_return",
          [](TracerScannerImplementation& t, nb::handle frame, nb::handle value, nb::handle mapping) {
            // The three steps of checking the frame, checking the mapping and calling the native
            // method all happen here, so a wrong argument raises before any state is recorded.
            t.capture_from_return(frame_arg(frame), value, required_mapping(mapping));
          },
          "frame"_a, "return_value"_a.none(), "function_mapping"_a.none(),
          "Records the state of a value that the frame returns into its caller's line.")
      .def(
          "_make_df_state_from_return",
          [](TracerScannerImplementation& t, nb::handle caller, nb::handle value, nb::handle parents,
             nb::handle mapping, nb::handle node) {
            // Converts the Python dict with unfiltered_parents and computes the call stack from
            // the caller's frame. The native method receives that stack as an argument, so the
            // lambda has to derive it from the very frame it passes first. None is allowed for the
            // mapping, unlike in `_capture_from_return`.
            return t.make_df_state_from_return(frame_arg(caller), value, unfiltered_parents(parents),
                                               checked_mapping(mapping), node, t.create_func_stack(frame_arg(caller)));
          },
          "caller_frame"_a, "value"_a.none(), "unfiltered_parents"_a, "function_mapping"_a.none(),
          "node"_a.none() = nb::none(), "The data state of a returned value, linked to its parents; not stored.")
      .def(
          "_make_agent_state_from_return",
          [](TracerScannerImplementation& t, nb::handle caller, nb::handle value, nb::handle, nb::handle mapping,
             nb::handle node) {
            // The unnamed parameter takes `unfiltered_parents` and ignores it. It stays in the
            // signature so that this method can be called with the same arguments as
            // `_make_df_state_from_return`.
            return t.make_agent_state_from_return(frame_arg(caller), value, checked_mapping(mapping), node,
                                                  t.create_func_stack(frame_arg(caller)));
          },
          "caller_frame"_a, "value"_a.none(), "unfiltered_parents"_a.none(), "function_mapping"_a.none(),
          "node"_a.none() = nb::none(),
          "The agent state of a returned value, linked to the callee's state; not stored.")
      .def(
          "_make_model_state_from_return",
          [](TracerScannerImplementation& t, nb::handle caller, nb::handle value, nb::handle, nb::handle node) {
            // Ignores the parents as well, and takes no mapping at all: a model state made here
            // starts without links, so neither is needed.
            return t.make_model_state_from_return(frame_arg(caller), value, node,
                                                  t.create_func_stack(frame_arg(caller)));
          },
          "caller_frame"_a, "value"_a.none(), "unfiltered_parents"_a.none(), "node"_a.none() = nb::none(),
          "The model state of a returned model, without links; not stored.")
      .def(
          "_capture_from_call",
          [](TracerScannerImplementation& t, nb::handle frame) { t.capture_from_call(frame_arg(frame)); }, "frame"_a,
          "Records the argument states of a user call whose values the caller's states hold.")
      .def("_get_or_create_parser", &TracerScannerImplementation::get_or_create_parser, "frame_file"_a,
           "The parser of a file of user code, made from its current text on first need.")
      .def("_create_func_stack", &TracerScannerImplementation::func_stack, "caller_frame"_a)
      .def(
          "_populate_unstructured_targets",
          [](TracerScannerImplementation& t, nb::handle frame) { t.populate_unstructured_targets(frame_arg(frame)); },
          "frame"_a,
          "Extracts the node from a frame, and creates unstructured targets if any call involves an agent state")
      .def(
          "_capture_unstructured_states",
          [](TracerScannerImplementation& t, nb::handle frame) { t.capture_unstructured_states(frame_arg(frame)); },
          "frame"_a,
          "Checks the current list of unstructured targets, creates a state if any match the current frames locals")
      .def(
          "_capture_agent_inputs",
          [](TracerScannerImplementation& t, nb::handle frame, const AstNode& node) {
            // The node is taken by reference, so nanobind itself rejects None and foreign types,
            // and no syntax_node_or_none check is needed.
            return t.capture_agent_inputs(frame_arg(frame), node);
          },
          "caller_frame"_a, "mapped_node"_a,
          "Takes a node used to create an agent state, and returns any input arguments as UnstructuredStates")
      .def(
          "trace_call",
          [](TracerScannerImplementation& t, nb::handle frame, nb::handle) { t.trace_call(frame_arg(frame)); },
          "frame"_a, "_"_a.none(), "Counts a user frame in and captures the states its parameters continue.")
      .def(
          "trace_return",
          [](TracerScannerImplementation& t, nb::handle frame, nb::handle value) {
            // The returned value is passed on as it is and may be None, which is what a function
            // without a return statement gives. trace_call, in contrast, accepts a second argument
            // only to drop it, so both can be called with the same number of arguments.
            t.trace_return(frame_arg(frame), value);
          },
          "frame"_a, "return_value"_a.none(), "Counts a frame out and captures the states of what it returns.")
      .def(
          "trace_line", [](TracerScannerImplementation& t, nb::handle frame) { t.trace_line(frame_arg(frame)); },
          "frame"_a, "Names the states a user frame's locals hold, and follows agent outputs.")
      .def_rw("unstructured_targets", &TracerScannerImplementation::unstructured_targets)
      .def_ro("return_tuple_var", &TracerScannerImplementation::return_tuple_var)
      .def_prop_ro("user_functions", &TracerScannerImplementation::user_functions)
      .def_prop_ro("_frame_id_index", &TracerScannerImplementation::frame_id_index)
      .def_prop_ro("_seen_frames", &TracerScannerImplementation::seen_frames)
      .def_prop_ro("_frame_stack_cache", &TracerScannerImplementation::frame_stack_cache)
      .def_prop_ro("_loop_vars", &TracerScannerImplementation::loop_vars)
      .def_prop_ro("_default_base_frame", &TracerScannerImplementation::default_base_frame)
      .def_ro("_user_code_cache_lock", &TracerScannerImplementation::user_code_cache_lock)
      .def_ro("_parser_lock", &TracerScannerImplementation::parser_lock)
      .def_ro("_loop_vars_lock", &TracerScannerImplementation::loop_vars_lock)
      .def_ro("_user_functions_lock", &TracerScannerImplementation::user_functions_lock)
      .def_ro("_frame_id_index_lock", &TracerScannerImplementation::frame_id_index_lock)
      .def_ro("_frame_stack_cache_lock", &TracerScannerImplementation::frame_stack_cache_lock)
      .def_ro("_tracked_function_handlers", &TracerScannerImplementation::tracked_function_handlers)
      .def_prop_ro("scan_results", &TracerScannerImplementation::scan_results)
      .def_prop_ro("parser_dict", &TracerScannerImplementation::parser_dict)
      .def_ro("skip_module_paths", &TracerScannerImplementation::skip_module_paths)
      .def_ro("user_code_cache", &TracerScannerImplementation::user_code_cache)
      .def_ro("data_types_to_capture", &TracerScannerImplementation::data_types_to_capture)
      .def_ro("agent_types_to_capture", &TracerScannerImplementation::agent_types_to_capture)
      .def_ro("types_to_capture", &TracerScannerImplementation::types_to_capture);
  set_public_module(tracer, kTracerModule);

  // The outer entry point: it exposes the tracer it uses as `tracer_scanner` and the cache of user
  // code as `user_code_cache`, both without a setter. AbstractCodeScanner has to be registered
  // before this line.
  nb::class_<DebuggerCodeScanner, engine::interfaces::py::AbstractCodeScanner> code_scanner(
      scanner, "DebuggerCodeScanner", nb::type_slots(gc_slots<DebuggerCodeScanner>),
      "The scanner of scripts and notebook cells.");
  // Telemetry is optional and defaults to None. `scan_code` accepts None for both namespaces, so a
  // caller can scan a text without supplying any.
  code_scanner.def(nb::init<nb::object>(), "telemetry"_a.none() = nb::none())
      .def("scan_code", &DebuggerCodeScanner::scan_code, "code_str"_a, "scan_globals"_a.none() = nb::none(),
           "scan_locals"_a.none() = nb::none())
      .def("populate_user_code_cache", &DebuggerCodeScanner::populate_user_code_cache)
      .def_ro("MODULE_PATHS_TO_SKIP", &DebuggerCodeScanner::module_paths_to_skip)
      .def_ro("user_code_cache", &DebuggerCodeScanner::user_code_cache)
      .def_ro("tracer_scanner", &DebuggerCodeScanner::tracer_scanner)
      .def_ro("telemetry", &DebuggerCodeScanner::telemetry);
  set_public_module(code_scanner, kScannerModule);

  // The four handlers are free functions with one signature, a frame and the scan results. That
  // common shape lets a table hold them and call them alike.
  scanner.def("handle_model_fit", &handle_model_fit, "frame"_a, "scan_results"_a,
              "Links the data of a model's fit call to its state as training data.");
  scanner.def("handle_model_predict", &handle_model_predict, "frame"_a, "scan_results"_a,
              "Links the data of a model's predict call to its state as validation data.");
  scanner.def("handle_model_score", &handle_model_score, "frame"_a, "scan_results"_a,
              "Links the data and labels of a model's score call to its state as validation data.");
  scanner.def("handle_model_evaluate", &handle_model_evaluate, "frame"_a, "scan_results"_a,
              "Links the data and labels of a model's evaluate call to its state as validation data.");
  // A copy for Python readers; rebinding the attribute has no effect on the native constant.
  scanner.attr("BINARY_PARAM_LENGTH") = kBinaryParamLength;
  // The tracer's table of model handlers holds these same functions.
  for (const char* name : {"handle_model_fit", "handle_model_predict", "handle_model_score", "handle_model_evaluate"}) {
    // Stores a strong reference under a key such as "scanner.handle_model_fit". Looking the
    // function up through the module gives the object created by the `def` above, so Python code
    // and the table compare it as identical. A new handler needs a `def` and its name in this
    // list.
    common::py::hold_object(std::string("scanner.") + name, nb::object(scanner.attr(name)));
  }
}

// Binds the counterpart of the tracer that works through the profile hook. Its method names
// largely follow those of the tracer, but it has handler methods of its own for fit, predict,
// score and evaluate, and it keeps its own parsers, caches and results.
void bind_profiler(nb::module_& scanner) {
  using engine::implementations::scanner::py::ProfilerScannerImplementation;
  using P = ProfilerScannerImplementation;
  // Shares the base AbstractCodeTracer with TracerScannerImplementation, so Python code written
  // against that contract can take either one.
  nb::class_<P, engine::interfaces::py::AbstractCodeTracer> cls(
      scanner, "ProfilerScannerImplementation", nb::type_slots(common::py::gc_slots<P>),
      "Runs code under the calling thread's profile hook and records its datasets and models.");
  // `scan` and `run` are bound directly, without the handle that the tracer's `run` needs. The
  // hooks `gate_profiler` and `profiler` accept None for `arg`, and `profile_call` takes an
  // argument list that it ignores.
  cls.def(nb::init<nb::object, nb::object>(), "skip_module_paths"_a.none() = nb::none(),
          "user_code_cache"_a.none() = nb::none())
      .def("scan", &P::scan, "cmd"_a, "scan_globals"_a.none() = nb::none(), "scan_locals"_a.none() = nb::none())
      .def("run", &P::run, "cmd"_a, "scan_globals"_a.none() = nb::none(), "scan_locals"_a.none() = nb::none())
      .def("gate_profiler", &P::gate_profiler, "frame"_a, "event"_a, "arg"_a.none())
      .def("profiler", &P::profiler, "frame"_a, "event"_a, "arg"_a.none())
      .def(
          "profile_call", [](P& p, nb::handle frame, nb::handle) { p.profile_call(frame_arg(frame)); }, "frame"_a,
          "argument_list"_a.none())
      .def(
          "profile_return", [](P& p, nb::handle frame, nb::handle value) { p.profile_return(frame_arg(frame), value); },
          "frame"_a, "return_value"_a.none())
      .def("remove_nameless_states", &P::remove_nameless_states)
      .def(
          "is_user_code", [](P& p, nb::handle frame) { return p.is_user_code(frame_arg(frame)); }, "frame"_a)
      .def(
          "_capture_local_variable_names",
          [](P& p, nb::handle frame) { p.capture_local_variable_names(frame_arg(frame)); }, "frame"_a)
      .def(
          "_capture_from_return",
          [](P& p, nb::handle frame, nb::handle value, nb::handle mapping) {
            // The same mapping check as in the tracer, though the keyword here is
            // `afunction_mapping`, so callers that pass it by name cannot switch between the two
            // classes unchanged.
            p.capture_from_return(frame_arg(frame), value, required_mapping(mapping));
          },
          "frame"_a, "return_value"_a, "afunction_mapping"_a)
      .def(
          "_create_func_stack", [](P& p, nb::handle frame) { return p.create_func_stack(frame_arg(frame)); },
          "caller_frame"_a)
      .def(
          "_create_hash_from_frame", [](P& p, nb::handle frame) { return p.create_hash_from_frame(frame_arg(frame)); },
          "frame"_a)
      .def(
          "_capture_from_call", [](P& p, nb::handle frame) { p.capture_from_call(frame_arg(frame)); }, "frame"_a)
      .def(
          "_handle_model_fit", [](P& p, nb::handle frame) { p.handle_model_fit(frame_arg(frame)); }, "frame"_a)
      .def(
          "_handle_model_predict", [](P& p, nb::handle frame) { p.handle_model_predict(frame_arg(frame)); }, "frame"_a)
      .def(
          "_handle_model_score", [](P& p, nb::handle frame) { p.handle_model_score(frame_arg(frame)); }, "frame"_a)
      .def(
          "_handle_model_evaluate", [](P& p, nb::handle frame) { p.handle_model_evaluate(frame_arg(frame)); },
          "frame"_a)
      .def(
          "_get_filename_from_frame",
          [](P& p, nb::handle frame) { return p.get_filename_from_frame(frame_arg(frame)); }, "frame"_a)
      .def_static("_get_code_source", &engine::implementations::scanner::py::get_code_source, "filepath"_a)
      .def("canonic", &P::canonic, "filename"_a)
      .def_prop_ro("scan_results", &P::scan_results)
      .def_prop_ro("skip_module_paths", &P::skip_module_paths)
      .def_prop_ro("user_code_cache", &P::user_code_cache)
      .def_prop_ro("data_types_to_capture", &P::data_types_to_capture)
      .def_ro("types_to_capture", &P::types_to_capture)
      .def_ro("parser_dict", &P::parser_dict)
      .def_ro("fncache", &P::fncache)
      .def_ro("return_tuple", &P::return_tuple)
      .def_ro("user_functions", &P::user_functions)
      .def_prop_ro("_tracked_function_handlers", &P::tracked_function_handlers)
      .def_prop_ro("profiler_handlers", &P::profiler_handlers);
  set_public_module(cls, "pellar_navlet.engine.implementations.scanner.profiler_scanner");
}

// Binds stateless helpers. Apart from CoroChain, the classes here have no constructor or instance
// methods and act as namespaces for static functions and constants.
void bind_frame_utils(nb::module_& scanner) {
  using namespace engine::implementations::scanner::py;
  using common::py::gc_slots;
  constexpr const char* kFrameModule = "pellar_navlet.engine.implementations.scanner.frame_utils";

  // Carries the native constants as class attributes, so Python code compares frames against the
  // same values as the tracer does.
  nb::class_<FrameConstants> constants(
      scanner, "FrameConstants", "The texts, module names and code flags that the tracer compares frames against.");
  constants.attr("FROZEN_PREFIX") = FrameConstants::kFrozenPrefix;
  constants.attr("TMP_PREFIX") = FrameConstants::kTmpPrefix;
  constants.attr("STRING_MARKER") = FrameConstants::kStringMarker;
  constants.attr("MAIN_FUNC") = FrameConstants::kMainFunc;
  constants.attr("LAMBDA_FUNC") = FrameConstants::kLambdaFunc;
  // Collected in a list first because a frozenset cannot be extended after it is made. The frozen
  // form supports membership tests and keeps Python code from altering the names in place.
  nb::list internal_modules;
  for (const char* name : FrameConstants::kAsyncioInternalModules) internal_modules.append(nb::str(name));
  constants.attr("ASYNCIO_INTERNAL_MODULES") = nb::frozenset(internal_modules);
  constants.attr("ASYNC_FLAGS") = FrameConstants::kAsyncFlags;
  set_public_module(constants, kFrameModule);
  scanner.attr("MAX_TASK_DEPTH") = kMaxTaskDepth;

  // All of its functions are static. Those that take a frame directly run it through frame_arg
  // first, while get_back_frame and build_frame_key are bound as they are and also accept None.
  // The seed of create_hash_from_frame has no default and is unsigned, so a negative number is
  // refused.
  nb::class_<FrameUtils> utils(
      scanner, "FrameUtils",
      "Canonical file names, source texts and hashes of frames; logical callers and call-chain keys.");
  utils
      .def_static("canonic", &canonic, "filename"_a,
                  "The file name made absolute and case-normalised; a \"<...>\" pseudo-name unchanged.")
      .def_static(
          "get_filename_from_frame", [](nb::handle frame) { return filename_from_frame(frame_arg(frame)); }, "frame"_a,
          "The file name under which the tracer knows the frame's code.")
      .def_static("get_code_source", &get_code_source, "filepath"_a,
                  "The file's current text, read afresh through the line cache; empty when unreadable.")
      .def_static(
          "create_hash_from_frame",
          [](nb::handle frame, std::uint64_t seed) { return create_hash_from_frame(frame_arg(frame), seed); },
          "frame"_a, "seed"_a, "The seeded xxh64 of the frame's code, line and instruction, in 16 hex digits.")
      .def_static("get_back_frame", &FrameUtils::get_back_frame, "frame"_a.none(),
                  "default_base_frame"_a.none() = nb::none(), "The frame's logical caller, or None.")
      .def_static("build_frame_key", &FrameUtils::build_frame_key, "frame"_a.none(),
                  "frame_resuse_dict"_a.none() = nb::none(),
                  "(address, reuse count, last instruction) of each frame of the logical call chain.");
  // One cache object, created here and attached to the class, so all users of FrameUtils share it.
  utils.attr("_filename_cache") = make_filename_cache();
  set_public_module(utils, kFrameModule);

  // An iterator that works out each pair on demand, so a caller that stops early does not pay for
  // the rest of the chain.
  nb::class_<CoroChain> chain(scanner, "CoroChain", nb::type_slots(gc_slots<CoroChain>),
                              "The pairs (object, frame) of an await chain, computed one at a time.");
  // Returning itself from `__iter__` makes the chain usable in a for loop but good for a single
  // pass. The borrow takes a new reference, which is needed because the returned object is handed
  // over to Python.
  chain.def("__iter__", [](nb::handle self) { return nb::borrow(self); }).def("__next__", &CoroChain::py_next);
  set_public_module(chain, kFrameModule);

  nb::class_<CoroutineHelpers> coroutines(scanner, "CoroutineHelpers", "Frames and await links of coroutines.");
  // All three functions accept None, so a caller can pass on the end of an await link without
  // testing it first.
  coroutines.def_static("_coro_frame", &CoroutineHelpers::coro_frame, "coro"_a.none())
      .def_static("_coro_await", &CoroutineHelpers::coro_await, "coro"_a.none())
      .def_static("iter_coro_chain", &CoroutineHelpers::iter_coro_chain, "coro"_a.none(),
                  "The await chain of an object: (object, frame) pairs, ending before an object met again.");
  set_public_module(coroutines, kFrameModule);

  // Finds out which task a frame belongs to and tells the frames of the runtime from those of the
  // user. Each function accepts None, so the result of a lookup that found nothing can be passed
  // straight in.
  nb::class_<FrameHelpers> frames(scanner, "FrameHelpers", "The task of a frame, and runtime and user frames.");
  // find_task_for_frame is overloaded in C++, so its plain address would be ambiguous.
  // overload_cast picks the version that takes a Python handle; the same is done for the three
  // functions of TaskHelpers.
  frames
      .def_static("find_task_for_frame", nb::overload_cast<nb::handle>(&FrameHelpers::find_task_for_frame),
                  "target_frame"_a.none())
      .def_static("is_internal_frame", &FrameHelpers::is_internal_frame, "frame"_a.none())
      .def_static("is_async_user_frame", &FrameHelpers::is_async_user_frame, "frame"_a.none())
      .def_static("first_async_user_frame_above", &FrameHelpers::first_async_user_frame_above, "frame"_a.none())
      .def_static("last_user_frame_in_task", &FrameHelpers::last_user_frame_in_task, "task"_a.none());
  set_public_module(frames, kFrameModule);

  nb::class_<TaskHelpers> tasks(scanner, "TaskHelpers", "The parent task of a task.");
  // Some interpreters have an asyncio without TaskGroup. The default turns the attribute into None
  // there, where a plain lookup would make the import of the whole module fail.
  tasks.attr("_TASK_GROUP_TYPE") = nb::getattr(common::py::cached_module("asyncio"), "TaskGroup", nb::none());
  // Two separate lookups cover the ways in which a task can get a parent, through gather and
  // through a task group, and find_parent_task is the general question.
  tasks.def_static("_gather_parent_of", nb::overload_cast<nb::handle>(&TaskHelpers::gather_parent_of), "child"_a.none())
      .def_static("_taskgroup_parent_of", nb::overload_cast<nb::handle>(&TaskHelpers::taskgroup_parent_of),
                  "child"_a.none())
      .def_static("find_parent_task", nb::overload_cast<nb::handle>(&TaskHelpers::find_parent_task), "child"_a.none());
  set_public_module(tasks, kFrameModule);
}

}  // namespace

// Needs engine.interfaces to be bound beforehand, both for the nanobind base classes and for the
// StorageTestLogs contract that bind_db reads from the module. The scan results get a submodule of
// their own, while the scanner, the profiler and the frame utilities all add their classes to the
// one `scanner` module, so their names must not clash.
void bind_engine_implementations(nb::module_& engine) {
  nb::module_ implementations = def_submodule(engine, "implementations");
  nb::module_ db = def_submodule(implementations, "db");
  bind_db(engine, db);
  nb::module_ scanner = def_submodule(implementations, "scanner");
  nb::module_ scan_results = def_submodule(scanner, "scan_results");
  bind_scan_results(scan_results);
  bind_scanner(scanner);
  bind_profiler(scanner);
  bind_frame_utils(scanner);
}

}  // namespace pellar::bindings::engine_implementations_bind
