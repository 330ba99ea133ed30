// The tracer's capture of states: which code and values count, and the call, return
// and line handlers that turn them into data, model and agent states.
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/table_copies.hpp"
#include "engine/implementations/scanner/py/tracer_internal.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using namespace tracer_internal;

bool TracerScannerImplementation::is_user_code(nb::handle frame) { return kernel_.is_user_code(as_frame(frame)); }

bool TracerScannerImplementation::is_user_file(const std::string& filename) { return kernel_.is_user_file(filename); }

void TracerScannerImplementation::on_model_call(PyFrameObject* frame, ModelCall call) {
  void (*handler)(nb::handle, nb::handle) = call == ModelCall::kFit       ? &handle_model_fit
                                            : call == ModelCall::kPredict ? &handle_model_predict
                                            : call == ModelCall::kScore   ? &handle_model_score
                                                                          : &handle_model_evaluate;
  try {
    const bool user = kernel_.user_model_call(frame);
    // Of a library's own model calls only a fit is noted, for the model it fits.
    if (!user && call != ModelCall::kFit) return;
    nb::dict locals = locals_of(frame);
    const bool model = kernel_.self_is_model(locals);
    // A model's fitted results score for the model that made them.
    if (!model && (!user || !kernel_.scores_for_model(locals, call))) return;
    if (!user) {
      std::optional<LibraryFit> fit = library_fit(locals, *sink_.store);
      if (fit) library_fits_.insert_or_assign(fit->model.ptr(), std::move(*fit));
      return;
    }
    if (model) adopt_reached_model(frame, locals);
    const std::size_t before = sink_.store->size();
    handler(nb::handle(reinterpret_cast<PyObject*>(frame)), sink_.result());
    if (model && call == ModelCall::kFit) fit_results_.fitting(frame, locals["self"], *sink_.store);
    place_states_made_in_call(frame, before);
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    note_skipped("Model call not recorded: ", e);
  } catch (const std::exception& e) {
    note_skipped("Model call not recorded: ", e);
  }
}

void TracerScannerImplementation::adopt_reached_model(PyFrameObject* frame, const nb::dict& locals) {
  nb::object model = locals["self"];
  if (sink_.store->has_object(id_of(model))) return;
  // The user's line that made the call: above the library's wrappers of the method.
  nb::object caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  while (caller.is_valid() && !code_info(as_frame(caller)).user) {
    caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(as_frame(caller))));
  }
  if (!caller.is_valid()) return;
  CodeInfo& info = code_info(as_frame(caller));
  std::shared_ptr<AstParser> parser = parser_of(info, true);
  const long lineno = PyFrame_GetLineNumber(as_frame(caller));
  const LineInfo* line = parser->line(lineno);
  nb::object node = line == nullptr ? nb::none() : nb::cast(AstNode(parser->tree(), line->node));
  auto fit = library_fits_.find(model.ptr());
  const LibraryFit* fitted = fit == library_fits_.end() ? nullptr : &fit->second;
  nb::object state = reached_model_state(model, lineno, create_stack(as_frame(caller)), node, fitted);
  if (fit != library_fits_.end()) {
    LibraryFit done = std::move(fit->second);  // released after the erase, not inside it
    library_fits_.erase(fit);
  }
  sink_.store->add_result(state);
}

void TracerScannerImplementation::place_states_made_in_call(PyFrameObject* frame, std::size_t before) {
  const std::size_t after = sink_.store->size();
  if (after == before) return;
  nb::object caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  while (caller.is_valid() && !code_info(as_frame(caller)).user) {
    caller = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(as_frame(caller))));
  }
  if (!caller.is_valid()) return;
  std::shared_ptr<AstParser> parser = parser_of(code_info(as_frame(caller)), true);
  const long lineno = PyFrame_GetLineNumber(as_frame(caller));
  const LineInfo* line = parser->line(lineno);
  if (line == nullptr) return;
  nb::list states = sink_.store->values();
  for (std::size_t i = before; i < after && i < nb::len(states); ++i) {
    state_model::State* state = state_model::as_state(states[i]);
    if (!state->node.is_none()) continue;
    state->line_no = nb::int_(lineno);
    state->node = nb::cast(AstNode(parser->tree(), line->node));
  }
}

void TracerScannerImplementation::on_file_call(PyFrameObject* frame, FileCall call) {
  try {
    files_.called(frame, call, kernel_, *sink_.store, [this](PyFrameObject* user) { return create_stack(user); });
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    note_skipped("File call not followed: ", e);
  } catch (const std::exception& e) {
    note_skipped("File call not followed: ", e);
  }
}

void TracerScannerImplementation::on_call(PyFrameObject* frame, CodeInfo& info) {
  if (info.model_call != ModelCall::kNone) on_model_call(frame, info.model_call);
  if (info.file_call != FileCall::kNone) on_file_call(frame, info.file_call);
  if (!info.user) {
    stop_line_events(frame);
    return;
  }
  trace_call(frame, info);
}

void TracerScannerImplementation::trace_call(PyFrameObject* frame) { trace_call(frame, code_info(frame)); }

void TracerScannerImplementation::trace_call(PyFrameObject* frame, CodeInfo& info) {
  const auto id = reinterpret_cast<PyObject*>(frame);
  if (seen_frames_.find(id) == seen_frames_.end()) {
    seen_frames_.emplace(id, nb::borrow(id));
    ++frame_id_index_[reinterpret_cast<std::uintptr_t>(id)];
  }
  capture_from_call(frame, info);
}

void TracerScannerImplementation::capture_from_call(PyFrameObject* frame) {
  capture_from_call(frame, code_info(frame));
}

bool TracerScannerImplementation::locals_have_state(PyFrameObject* frame) {
  return locals_may_have_state(frame, *sink_.store);
}

void TracerScannerImplementation::capture_from_call(PyFrameObject* frame, CodeInfo& info) {
  std::shared_ptr<AstParser> parser = parser_of(info, true);
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
  if (line != nullptr && line->comprehension) return;
  // A value without any state has neither a parent nor a state of its own here, and the
  // stack is walked once a local has a state: a per-row callback's arguments seldom do. A
  // library that calls the function may have handed it a copy of a recorded table, which
  // continues that table.
  HandedCopies copies(frame, kernel_, *sink_.store);
  if (!locals_have_state(frame) && !copies.any()) return;
  nb::object stack;
  nb::dict locals = locals_of(frame);
  for (auto [name, value] : locals) {
    nb::object recorded = copies.recorded(value);
    if (!recorded.is_valid()) continue;
    if (nb::cast<std::string>(name) == "self") continue;
    if (!capturable(value)) continue;
    if (!stack.is_valid()) stack = create_stack(frame);
    nb::object parent = sink_.store->get_parent_or_existing_state(recorded, stack);
    if (parent.is_none()) continue;
    const ValueKind kind = kind_of(value);
    state_model::State* p = state_model::as_state(parent);
    nb::dict fields =
        argument_state_fields(parent, name, value, PyFrame_GetLineNumber(frame), stack,
                              line == nullptr ? nb::none() : node_objects_.of(AstNode(parser->tree(), line->node)));
    ValueKind parent_kind = dynamic_cast<state_model::ModelState*>(p) != nullptr ? ValueKind::kModel
                            : kind == ValueKind::kModel                          ? ValueKind::kData
                                                                                 : kind;
    nb::object state = make_state(parent_kind, fields);
    if (state.is_none()) continue;
    common::py::add_item(p->children_set(), state);
    sink_.store->add_result(state);
  }
}

nb::object TracerScannerImplementation::make_state(ValueKind kind, nb::dict fields) {
  switch (kind) {
    case ValueKind::kModel:
      return state_model::create_state(nb::type<state_model::ModelState>(), fields);
    case ValueKind::kData:
      return state_model::create_datastate(fields);
    case ValueKind::kAgent:
      return state_model::create_agentstate(fields);
    default:
      return nb::none();
  }
}

void TracerScannerImplementation::leave_frame(PyFrameObject* frame, const CodeInfo& info) {
  if (info.user && !pending_statements_.empty()) {
    auto pending = pending_statements_.find(reinterpret_cast<PyObject*>(frame));
    if (pending != pending_statements_.end()) {
      nb::dict reads = std::move(pending->second.reads);  // released after the erase
      pending_statements_.erase(pending);
    }
  }
  // Only user frames enter the live set.
  if (!info.user || info.async || seen_frames_.empty()) return;
  auto seen = seen_frames_.find(reinterpret_cast<PyObject*>(frame));
  if (seen == seen_frames_.end()) return;
  nb::object keep = std::move(seen->second);  // released after the erase, not inside it
  seen_frames_.erase(seen);
}

void TracerScannerImplementation::on_return(PyFrameObject* frame, CodeInfo& info, nb::handle value) {
  // A returning frame that is not asynchronous leaves the live set whoever receives the value,
  // so a frame that returns into library code (a per-row callback) is not kept alive.
  leave_frame(frame, info);
  fit_results_.returned(frame, value);
  // A fit's results bound on the frame's last line have no line event after it.
  if (info.user && fit_results_.held() && !info.lambda) fit_results_.name_all(locals_of(frame));
  if (info.user) name_returned(frame, value);
  if (info.user && files_.reads_pending()) files_.left(frame);
  // The receiving frame is looked for only when there is something to hand it: for a
  // coroutine that is a search of the running tasks, and most returns (a suspension, a
  // helper's number or text) carry nothing capturable.
  nb::object returned = returned_object(frame, value);
  if (!returned.is_valid()) return;
  PyFrameObject* raw_back = back_of(frame);
  if (raw_back == nullptr) return;
  nb::object back = steal_frame(raw_back);
  CodeInfo& back_info = code_info(as_frame(back));
  if (!back_info.user) return;
  if (returned_container(returned) &&
      unread_after_run(kernel_, sink_.store->count_of(StateKind::kModel), as_frame(back), back_info, returned))
    return;
  capture_returned_object(frame, returned);
}

void TracerScannerImplementation::trace_return(PyFrameObject* frame, nb::handle return_value) {
  leave_frame(frame, code_info(frame));
  name_returned(frame, return_value);
  capture_returned(frame, return_value);
}

nb::object TracerScannerImplementation::returned_object(PyFrameObject* frame, nb::handle value) {
  if (value.is_none()) {
    // What the frame worked on, when it returns nothing: a constructor's new object, or the
    // object handed on by keyword as `self` to a function taking `**kwargs`.
    nb::object self = nb::steal(kernel_.self_of(frame));
    if (self.is_valid() && !self.is_none() && capturable(self)) return self;
    nb::object keyword_self = nb::steal(kernel_.kwargs_self_of(frame));
    if (keyword_self.is_valid() && !keyword_self.is_none() && capturable(keyword_self)) return keyword_self;
    return {};
  }
  if (!returned_container(value) && !capturable(value)) return {};
  return nb::borrow(value);
}

void TracerScannerImplementation::capture_returned(PyFrameObject* frame, nb::handle value) {
  nb::object returned = returned_object(frame, value);
  if (returned.is_valid()) capture_returned_object(frame, returned);
}

void TracerScannerImplementation::capture_returned_object(PyFrameObject* frame, nb::handle returned) {
  nb::object mapping;
  walk_returned(returned, kernel_, [&](nb::handle item) {
    if (!mapping.is_valid())
      mapping = nb::cast(
          state_model::FunctionMapping(nb::object(), nb::borrow<nb::str>(common::py::interned_name("Anonymous"))));
    capture_from_return(frame, item, mapping);
  });
}

void TracerScannerImplementation::capture_from_return(PyFrameObject* frame, nb::handle value, nb::handle mapping) {
  PyFrameObject* raw_caller = back_of(frame);
  if (raw_caller == nullptr) return;
  nb::object caller = steal_frame(raw_caller);
  nb::object stack = create_stack(as_frame(caller));
  if (!sink_.store->state_at(id_of(value), stack).is_none()) return;
  CodeInfo& info = code_info(as_frame(caller));
  std::shared_ptr<AstParser> parser = parser_of(info, true);
  const long lineno = PyFrame_GetLineNumber(as_frame(caller));
  const LineInfo* line = parser->line(lineno);
  if (line == nullptr) return;  // no statement owns the receiving line
  AstNode node(parser->tree(), line->node);
  const scanner::SourceSpan at = instruction_span(as_frame(caller), info);
  const long made_on = returned_on_line(node, at, lineno);
  // On a tuple assignment the value belongs to the element being evaluated where the caller
  // stands: a value its element only works on takes that element's node without using it up.
  if (AstParser::is_tuple_return(node)) node = AstParser::tuple_element_node(node, at);
  const NodeInfo& node_info = AstParser::parse_node_info(node);
  if (node_info.parent_info.empty() || node_info.assign_names.empty()) return;
  name_by_first_label(mapping, node_info);
  const ValueKind kind = kind_of(value);
  nb::object node_object = node_objects_.of(node);
  nb::object state;
  if (kind == ValueKind::kModel) {
    state = make_model_state_from_return(as_frame(caller), value, node_object, stack);
  } else if (kind == ValueKind::kData) {
    state = make_df_state_from_return(as_frame(caller), value, node_info, mapping, node_object, stack);
    if (!state.is_none() && nb::isinstance<state_model::AbstractDataState>(state) && answers_library_transform(frame))
      nb::inst_ptr<state_model::AbstractDataState>(state)->transformer_output = true;
    // A merge's keys go with its call: the walks over the lineage read which table it looked up.
    if (!state.is_none()) merge_calls_.record(frame, as_frame(caller), node_object, value, mapping);
    files_.link_read(state, as_frame(caller), lineno, mapping);
    if (!state.is_none() && repeats_library_run(as_frame(caller), info, state, at, stack)) return;
    if (!state.is_none()) link_built_rows(as_frame(caller), node, node_info, state, mapping, stack);
  } else if (kind == ValueKind::kAgent) {
    // The variables the agent was made from become its parents, stored before it.
    nb::list inputs = capture_agent_inputs(as_frame(caller), node);
    state = make_agent_state_from_return(as_frame(caller), value, mapping, node_object, stack);
    if (state.is_none()) return;
    auto* function_mapping = nb::inst_ptr<state_model::FunctionMapping>(mapping);
    state_model::State* s = state_model::as_state(state);
    for (nb::handle input : inputs) {
      common::py::add_item(state_model::as_state(input)->children_set(), state);
      common::py::add_item(function_mapping->arguments_set(), state_model::as_state(input)->state_id());
      common::py::add_item(s->parent_set(), input);
      sink_.store->add_result(input);
    }
  }
  if (state.is_none()) return;
  // A method chained over several lines (`long.pivot_table(...,\n dropna=False).reset_index()`)
  // returns on its own line: the value is made where the call starts.
  if (made_on != lineno) state_model::as_state(state)->line_no = nb::int_(made_on);
  // A return statement's text names only the value that the function returns: what its
  // expression works out on the way (`X["age"] - 18.0` of `return X.assign(...)`) stays
  // nameless, as it does in an assignment. Which value that is shows when the frame returns;
  // a generator or coroutine, which leaves and resumes, names each value at once.
  const bool suspends = info.async || (PyFrame_GetCode(as_frame(caller))->co_flags & CO_GENERATOR) != 0;
  nb::object text = suspends ? nb::object(nb::none()) : returned_expression_text(node);
  store_returned_state(*sink_.store, state, node, mapping, suspends);
  if (!text.is_none()) unnamed_returns_[caller.ptr()].push_back({state, std::move(text)});
}

void TracerScannerImplementation::name_returned(PyFrameObject* frame, nb::handle value) {
  if (unnamed_returns_.empty()) return;
  auto found = unnamed_returns_.find(reinterpret_cast<PyObject*>(frame));
  if (found == unnamed_returns_.end()) return;
  // Taken out before they are read: naming runs no code, but what the entries release may.
  std::vector<UnnamedReturn> made = std::move(found->second);
  unnamed_returns_.erase(found);
  for (const UnnamedReturn& entry : made) {
    state_model::State* s = state_model::as_state(entry.state);
    if (s->value().ptr() == value.ptr()) common::py::add_item(s->names_set(), entry.text);
  }
}

nb::object TracerScannerImplementation::make_model_state_from_return(PyFrameObject* caller, nb::handle value,
                                                                     nb::handle node, nb::handle stack) {
  return returned_model_state(value, PyFrame_GetLineNumber(caller), stack, node);
}

nb::object TracerScannerImplementation::make_agent_state_from_return(PyFrameObject* caller, nb::handle value,
                                                                     nb::handle mapping, nb::handle node,
                                                                     nb::handle stack) {
  nb::object state =
      make_state(ValueKind::kAgent, returned_state_fields(value, PyFrame_GetLineNumber(caller), stack, node));
  if (!state.is_none()) link_callee_state(*sink_.store, state, value, stack, mapping);
  return state;
}

nb::object TracerScannerImplementation::make_df_state_from_return(PyFrameObject* caller, nb::handle value,
                                                                  const NodeInfo& parents, nb::handle mapping,
                                                                  nb::handle node, nb::handle stack) {
  return returned_data_state(
      *sink_.store, value, PyFrame_GetLineNumber(caller), stack, node, mapping, parents, caller,
      [&] { return locals_of(caller); },
      [this](const std::string& called) {
        return std::find(user_functions_.begin(), user_functions_.end(), called) != user_functions_.end();
      });
}

void TracerScannerImplementation::link_built_rows(PyFrameObject* caller, const AstNode& node, const NodeInfo& reads,
                                                  nb::handle state, nb::handle mapping, nb::handle stack) {
  if (mapping.is_none() || !nb::isinstance<state_model::AbstractDataState>(state)) return;
  state_model::State* made = state_model::as_state(state);
  nb::object parents = made->parent_set();
  if (parents.is_valid() && PySet_Check(parents.ptr()) && PySet_GET_SIZE(parents.ptr()) > 0) return;
  nb::object frame = made->value();
  if (!nb::isinstance(frame, common::py::cached_module("pandas").attr("DataFrame"))) return;
  const scanner::SyntaxTree& tree = node.tree().syntax;
  nb::dict locals;
  bool read = false;
  for (const auto& [name, labels] : reads.parent_info) {
    auto known = node.tree().loop_appends.find({node.index(), name});
    if (known == node.tree().loop_appends.end()) {
      known =
          node.tree()
              .loop_appends.emplace(std::pair{node.index(), name}, scanner::loop_appending_to(tree, node.index(), name))
              .first;
    }
    const int appended = known->second;
    if (appended < 0) continue;
    if (!read) locals = locals_of(caller);
    read = true;
    nb::str key(name.c_str(), name.size());
    if (!locals.contains(key)) continue;
    nb::object rows = locals[key];
    // The list of the frame's rows, one an item, that no state holds.
    if (!PyList_Check(rows.ptr()) || PyList_GET_SIZE(rows.ptr()) != static_cast<Py_ssize_t>(nb::len(frame))) continue;
    if (sink_.store->has_object(id_of(rows))) continue;
    const AstNode statement(node.tree_ptr(), appended);
    // The rows as the loop left them: the frame's columns under an object of its own, which no
    // look-up by identity takes for the frame; a column the script assigns later is the frame's.
    nb::dict fields = returned_state_fields(nb::object(frame.attr("copy")(nb::arg("deep") = false)),
                                            tree.at(appended).lineno, stack, node_objects_.of(statement));
    nb::set names;
    names.add(key);
    fields["names"] = names;
    fields["state_name"] = key;
    nb::object built = entities::scanner::py::create_datastate(fields);
    if (built.is_none()) continue;
    const std::optional<std::string> label = scanner::plain_callee_text(tree, tree.at(appended).first("value"));
    nb::object appending = nb::cast(state_model::FunctionMapping(
        nb::object(),
        label ? nb::str(label->c_str(), label->size()) : nb::borrow<nb::str>(common::py::interned_name("Anonymous"))));
    const std::vector<int> loops = scanner::enclosing_loops(tree, appended);
    const AstNode loop(node.tree_ptr(), loops.back());
    link_read_parents(*sink_.store, built, appending, AstParser::parse_node_info(loop), locals, stack,
                      [this](const std::string& called) {
                        return std::find(user_functions_.begin(), user_functions_.end(), called) !=
                               user_functions_.end();
                      });
    store_returned_state(*sink_.store, built, statement, appending, false);
    link_parent(state, built, mapping);
    return;
  }
}

void TracerScannerImplementation::on_line(PyFrameObject* frame, CodeInfo& info) {
  if (info.user) trace_line(frame, info);
}

void TracerScannerImplementation::trace_line(PyFrameObject* frame) { trace_line(frame, code_info(frame)); }

void TracerScannerImplementation::trace_line(PyFrameObject* frame, CodeInfo& info) {
  capture_assigned_without_return(frame, info);
  capture_local_variable_names(frame, info);
  capture_unstructured_states(frame);
  populate_unstructured_targets(frame);
}

void TracerScannerImplementation::capture_local_variable_names(PyFrameObject* frame) {
  capture_local_variable_names(frame, code_info(frame));
}

void TracerScannerImplementation::capture_local_variable_names(PyFrameObject* frame, CodeInfo& info) {
  if (info.lambda) return;
  std::shared_ptr<AstParser> parser = parser_of(info, false);
  if (!parser) return;
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
  if (line != nullptr && line->comprehension) return;
  // The stack is walked where a loop's variables are noted or a local has a state; a frame
  // without callers has an empty one and notes nothing.
  nb::object stack;
  auto walked = [&]() {
    if (!stack.is_valid()) stack = create_stack(frame);
    return nb::len(stack) != 0;
  };
  if (line != nullptr && !line->loop_vars.empty()) {
    if (!walked()) return;
    for (const auto& pair : line->loop_vars) {
      if (std::find(loop_vars_.begin(), loop_vars_.end(), pair) == loop_vars_.end()) loop_vars_.push_back(pair);
    }
  }
  if (!locals_have_state(frame)) return;
  nb::dict locals = locals_of(frame);
  for (auto [name, value] : locals) {
    if (!sink_.store->has_object(id_of(value)) || !capturable(value)) {
      if (fit_results_.held()) fit_results_.name(name, value);
      continue;
    }
    if (!walked()) return;
    nb::object state = sink_.store->best_state(id_of(value), stack, nullptr);
    if (state.is_none()) continue;
    state_model::State* s = state_model::as_state(state);
    common::py::add_item(s->names_set(), name);
    if (s->state_name.is_none()) s->state_name = nb::borrow(name);
  }
}

}  // namespace pellar::engine::implementations::scanner::py
