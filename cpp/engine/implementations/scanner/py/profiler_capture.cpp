// The profile hook's capture of states: the naming of recorded states after a return, the
// states of values returned into user code and of the arguments of user calls, function
// stacks, and the model methods' calls.
#include "engine/implementations/scanner/py/profiler_scanner.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "engine/entities/scanner/py/function_mapping.hpp"
#include "engine/entities/scanner/py/model_state.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/func_stack.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/merge_arguments.hpp"
#include "engine/implementations/scanner/py/model_handlers.hpp"
#include "engine/implementations/scanner/py/table_copies.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

namespace state_model = entities::scanner::py;

std::uintptr_t id_of(nb::handle value) { return reinterpret_cast<std::uintptr_t>(value.ptr()); }
nb::object frame_object(PyFrameObject* frame) { return nb::borrow(reinterpret_cast<PyObject*>(frame)); }

/// The (name, value) pairs of a frame's locals, as its locals mapping lists them, whose values
/// are captured and have a recorded state (or, with `copies`, continue a recorded table), in
/// its order; "self" left out when `skip_self`.
std::vector<std::pair<nb::object, nb::object>> recorded_locals(PyFrameObject* frame, ScannerKernel& kernel,
                                                               const CodeScannerResult& store, bool skip_self,
                                                               HandedCopies* copies = nullptr) {
  auto recorded = [&](const nb::object& name, const nb::object& value) {
    if (skip_self && PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "self") == 0)
      return false;
    if (!kernel.capturable(value)) return false;
    return copies == nullptr ? store.has_object(id_of(value)) : copies->recorded(value).is_valid();
  };
  std::vector<std::pair<nb::object, nb::object>> out;
  // A plain function's variables are read in place, without making its mapping; every pair
  // is held before the tests below run any code.
  if (plain_locals(frame, out)) {
    std::erase_if(out, [&](const auto& pair) { return !recorded(pair.first, pair.second); });
    return out;
  }
  const nb::dict locals = ScannerKernel::locals_of(frame, false);
  for (auto [borrowed_name, borrowed_value] : locals) {
    // The mapping may be the frame's own namespace, which the tests below can run code
    // that changes: each pair is held before any of them runs.
    nb::object name = nb::borrow(borrowed_name);
    nb::object value = nb::borrow(borrowed_value);
    if (recorded(name, value)) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace

void ProfilerScannerImplementation::note_user_function(const std::string& name) {
  if (user_function_names_.insert(name).second)
    common::py::add_item(user_functions, nb::str(name.c_str(), name.size()));
}

std::string ProfilerScannerImplementation::create_hash_from_frame(PyFrameObject* frame) {
  CodeInfo& info = kernel_.code_info(frame);
  if (info.hash_prefix.empty()) {
    // The text of (file name, line, code name, last instruction) as the interpreter prints it.
    nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    info.hash_prefix =
        "(" + nb::cast<std::string>(nb::repr(nb::str(info.filename.c_str(), info.filename.size()))) + ", ";
    info.hash_name =
        ", " + nb::cast<std::string>(nb::repr(nb::handle(reinterpret_cast<PyCodeObject*>(code.ptr())->co_name))) + ", ";
  }
  return xxh64_hex({info.hash_prefix, scanner::profile_line_text(PyFrame_GetLineNumber(frame)), info.hash_name,
                    scanner::profile_hash_end(PyFrame_GetLasti(frame))},
                   0);
}

bool ProfilerScannerImplementation::noted_before(PyFrameObject* frame, CodeInfo& info) {
  if (info.noted_of != kernel_.parser_generation()) return false;
  const int lasti = PyFrame_GetLasti(frame);
  return std::find(info.noted_at.begin(), info.noted_at.end(), lasti) != info.noted_at.end();
}

void ProfilerScannerImplementation::note_own_function(PyFrameObject* frame, CodeInfo& info) {
  if (caller_code(frame) == nullptr) return;
  note_user_function(entry_name(frame, info));
  // A callback per row returns and calls at the same few instructions: those are kept.
  if (info.noted_of != kernel_.parser_generation()) {
    info.noted_at.fill(CodeInfo::kNotNoted);
    info.noted_of = kernel_.parser_generation();
  }
  info.noted_at[info.noted_next++ % info.noted_at.size()] = PyFrame_GetLasti(frame);
}

const std::string& ProfilerScannerImplementation::entry_name(PyFrameObject* frame, CodeInfo& info) {
  if (info.names_of != kernel_.parser_generation()) {
    info.names.clear();
    info.names_of = kernel_.parser_generation();
  }
  const int line = PyFrame_GetLineNumber(frame);
  auto found = info.names.find(line);
  if (found != info.names.end()) return found->second;
  std::shared_ptr<AstParser> parser = kernel_.parser_of(info, false);
  return info.names.emplace(line, parser ? parser->scan_func_name(line) : std::string(FrameConstants::kMainFunc))
      .first->second;
}

nb::tuple ProfilerScannerImplementation::create_func_stack(PyFrameObject* frame) {
  scanner::FuncStackWalk walk;
  nb::object current = frame_object(frame);
  while (true) {
    auto* raw = reinterpret_cast<PyFrameObject*>(current.ptr());
    nb::object back = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
    if (!back.is_valid()) break;
    const std::string name = entry_name(raw, kernel_.code_info(raw));
    note_user_function(name);
    if (walk.ends_at(name)) break;
    walk.add(name, scanner::FuncStackWalk::hashed(name)
                       ? create_hash_from_frame(reinterpret_cast<PyFrameObject*>(back.ptr()))
                       : std::string());
    current = std::move(back);
  }
  return stack_tuple(walk.entries());
}

nb::tuple ProfilerScannerImplementation::stack_of(PyFrameObject* frame) {
  auto key = reinterpret_cast<PyObject*>(frame);
  for (const auto& [made_for, stack] : event_stacks_) {
    if (made_for == key) return stack;
  }
  // The walk of `create_func_stack` without its texts: the frames passed, and where it stops.
  std::vector<FrameMark>& marks = walk_marks_;
  marks.clear();
  bool at_top = false;
  bool last_main = false;
  std::size_t hash = 0;
  nb::object current = frame_object(frame);
  while (true) {
    auto* raw = reinterpret_cast<PyFrameObject*>(current.ptr());
    PyCodeObject* code = PyFrame_GetCode(raw);
    Py_DECREF(code);  // the frame holds it
    const FrameMark mark{reinterpret_cast<PyObject*>(code), PyFrame_GetLineNumber(raw), PyFrame_GetLasti(raw)};
    marks.push_back(mark);
    hash = hash * 1000003u ^ (std::hash<const void*>()(mark.code) + static_cast<std::size_t>(mark.line) * 31u +
                              static_cast<std::size_t>(mark.lasti) * 131u);
    nb::object back = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
    if (!back.is_valid()) {
      at_top = true;
      break;
    }
    const bool main = entry_name(raw, kernel_.code_info(raw)) == FrameConstants::kMainFunc;
    if (marks.size() > 1 && main && last_main) break;
    last_main = main;
    current = std::move(back);
  }
  auto known = known_stacks_.find(hash);
  if (known != known_stacks_.end() && known->second.generation == kernel_.parser_generation() &&
      known->second.ended_at_top == at_top && known->second.marks == marks) {
    event_stacks_.emplace_back(key, known->second.stack);
    return known->second.stack;
  }
  nb::tuple stack = create_func_stack(frame);
  known_stacks_[hash] = KnownStack{marks, at_top, kernel_.parser_generation(), stack};
  event_stacks_.emplace_back(key, stack);
  return stack;
}

void ProfilerScannerImplementation::capture_local_variable_names(PyFrameObject* frame) {
  capture_local_variable_names(frame, kernel_.code_info(frame));
}

void ProfilerScannerImplementation::capture_local_variable_names(PyFrameObject* frame, CodeInfo& info) {
  if (!info.user) return;
  if (fit_results_.held() && !info.lambda) fit_results_.name_all(ScannerKernel::locals_of(frame, false));
  // Most frames hold nothing recorded, which is known without building their locals mapping.
  const bool may_have_state = locals_may_have_state(frame, *sink_.store);
  if (!may_have_state && noted_before(frame, info)) return;
  std::shared_ptr<AstParser> parser = kernel_.parser_of(info, false);
  if (parser) {
    const LineInfo* line = parser->line(PyFrame_GetLineNumber(frame));
    if ((line != nullptr && line->comprehension) || info.lambda) return;
  }
  const auto locals = may_have_state ? recorded_locals(frame, kernel_, *sink_.store, false)
                                     : std::vector<std::pair<nb::object, nb::object>>{};
  if (locals.empty()) {
    // No stack is needed; the frame's function is still one of the user's functions met.
    note_own_function(frame, info);
    return;
  }
  nb::tuple stack = stack_of(frame);
  if (stack.size() == 0) return;
  for (const auto& [name, value] : locals) {
    nb::object state = sink_.store->state_at(id_of(value), stack);
    if (state.is_none()) continue;
    state_model::State* s = state_model::as_state(state);
    common::py::add_item(s->names_set(), name);
    if (s->state_name.is_none()) s->state_name = name;
  }
}

void ProfilerScannerImplementation::capture_from_return(PyFrameObject* frame, nb::handle return_value,
                                                        nb::handle mapping) {
  nb::object caller_object = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
  if (!caller_object.is_valid()) return;
  auto* caller = reinterpret_cast<PyFrameObject*>(caller_object.ptr());
  nb::tuple stack = stack_of(caller);
  if (!sink_.store->state_at(id_of(return_value), stack).is_none()) return;
  CodeInfo& info = kernel_.code_info(caller);
  std::shared_ptr<AstParser> parser = kernel_.parser_of(info, true);
  const LineInfo* line = parser->line(PyFrame_GetLineNumber(caller));
  if (line == nullptr) throw common::NotFound("Unable to get source for function");
  AstNode node(parser->tree(), line->node);
  // On a tuple assignment the value belongs to the element being evaluated where the caller
  // stands: a value its element only works on takes that element's node without using it up.
  const scanner::SourceSpan at = instruction_span(caller, info);
  if (AstParser::is_tuple_return(node)) node = AstParser::tuple_element_node(node, at);
  const NodeInfo& node_info = AstParser::parse_node_info(node);
  if (node_info.parent_info.empty() || node_info.assign_names.empty()) return;
  name_by_first_label(mapping, node_info);
  nb::object node_object = node_objects_.of(node);
  const long line_no = PyFrame_GetLineNumber(caller);
  const long made_on = returned_on_line(AstNode(parser->tree(), line->node), at, line_no);
  nb::object state;
  if (kernel_.type_kind(return_value) == ValueKind::kData) {
    state = returned_data_state(
        *sink_.store, return_value, made_on, stack, node_object, mapping, node_info, caller,
        [&] { return locals_of(caller); },
        [this](const std::string& called) { return user_function_names_.count(called) != 0; });
    // A merge's keys go with its call: the walks over the lineage read which table it looked up.
    if (!state.is_none()) merge_calls_.record(frame, caller, node_object, return_value, mapping);
    files_.link_read(state, caller, line_no, mapping);
  } else if (kernel_.classifier(return_value)) {
    state = returned_model_state(return_value, made_on, stack, node_object);
  }
  if (!state.is_valid() || state.is_none()) return;
  const bool anonymous = std::find(node_info.assign_names.begin(), node_info.assign_names.end(), "anon_return") !=
                         node_info.assign_names.end();
  store_returned_state(*sink_.store, state, node, mapping, anonymous);
}

void ProfilerScannerImplementation::capture_from_call(PyFrameObject* frame) {
  capture_from_call(frame, kernel_.code_info(frame));
}

void ProfilerScannerImplementation::capture_from_call(PyFrameObject* frame, CodeInfo& info) {
  // A library that calls the function may have handed it a copy of a recorded table, which
  // continues that table.
  HandedCopies copies(frame, kernel_, *sink_.store);
  const bool may_have_state = locals_may_have_state(frame, *sink_.store) || copies.any();
  if (!may_have_state && noted_before(frame, info)) return;
  const long line_no = PyFrame_GetLineNumber(frame);
  std::shared_ptr<AstParser> parser = kernel_.parser_of(info, false);
  const LineInfo* line = nullptr;
  if (parser) {
    line = parser->line(line_no);
    // The frames of comprehensions, generator expressions and lambdas assigned on a line.
    if (line != nullptr && line->comprehension) return;
  } else {
    parser = kernel_.parser_of(info, true);
    line = parser->line(line_no);
  }
  const auto locals = may_have_state ? recorded_locals(frame, kernel_, *sink_.store, true, &copies)
                                     : std::vector<std::pair<nb::object, nb::object>>{};
  if (locals.empty()) {
    note_own_function(frame, info);
    return;
  }
  nb::tuple stack = stack_of(frame);
  nb::object node = line == nullptr ? nb::none() : nb::cast(AstNode(parser->tree(), line->node));
  for (const auto& [name, value] : locals) {
    const nb::object recorded = copies.recorded(value);
    nb::object parent = sink_.store->state_at(id_of(recorded), stack);
    const StateKind data = StateKind::kData;
    if (parent.is_none()) parent = sink_.store->enclosing_state(id_of(recorded), stack, &data);
    if (parent.is_none()) continue;
    state_model::State* p = state_model::as_state(parent);
    nb::dict fields = argument_state_fields(parent, name, value, line_no, stack, node);
    const bool model = dynamic_cast<state_model::ModelState*>(p) != nullptr;
    nb::object state = model ? state_model::create_state(nb::type<state_model::ModelState>(), fields)
                             : state_model::create_datastate(fields);
    if (state.is_none()) continue;
    common::py::add_item(p->children_set(), state);
    sink_.store->add_result(state);
  }
}

void ProfilerScannerImplementation::run_model_handler(PyFrameObject* frame, ModelCall call) {
  switch (call) {
    case ModelCall::kFit:
      handle_model_fit(frame);
      break;
    case ModelCall::kPredict:
      handle_model_predict(frame);
      break;
    case ModelCall::kScore:
      handle_model_score(frame);
      break;
    case ModelCall::kEvaluate:
      handle_model_evaluate(frame);
      break;
    default:
      break;
  }
}

void ProfilerScannerImplementation::handle_model_fit(PyFrameObject* frame) {
  link_model_fit(frame_object(frame), sink_.result(), FitFeatures::kUpperFirst);
  nb::object self = nb::steal(kernel_.self_of(frame));
  if (self.is_valid()) fit_results_.fitting(frame, self, *sink_.store);
}

void ProfilerScannerImplementation::handle_model_predict(PyFrameObject* frame) {
  nb::object dataset = link_model_predict(frame_object(frame), sink_.result());
  // A predict method of the user's own that attached nothing offers a model state of its own.
  if (dataset.is_none() || !follows(frame)) return;
  nb::list validation;
  validation.append(dataset);
  nb::dict fields;
  fields["line_no"] = PyFrame_GetLineNumber(frame);
  fields["value"] = locals_of(frame)["self"];
  fields["validation_dataset"] = validation;
  fields["func_stack"] = stack_of(frame);
  sink_.store->add_result(state_model::create_state(nb::type<state_model::ModelState>(), fields));
}

void ProfilerScannerImplementation::handle_model_score(PyFrameObject* frame) {
  ::pellar::engine::implementations::scanner::py::handle_model_score(frame_object(frame), sink_.result());
}

void ProfilerScannerImplementation::handle_model_evaluate(PyFrameObject* frame) {
  ::pellar::engine::implementations::scanner::py::handle_model_evaluate(frame_object(frame), sink_.result());
}

}  // namespace pellar::engine::implementations::scanner::py
