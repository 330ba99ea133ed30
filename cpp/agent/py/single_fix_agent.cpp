/*
 * Has a language model rewrite one region of a script and checks the answer before handing it out.
 * init_single_fix_agent must store the agent on the owner before query can run it. The context
 * record supplies the region's coordinates and the metadata that the two summaries describe to the
 * model. check_output parses the new code alone with parse_failure, shared with the reconciliation
 * agent, then applies it to the script and verifies the whole. The exception type used when a run
 * gives up sits in one process-wide slot that is filled separately.
 */
#include "agent/py/single_fix_agent.hpp"

#include <vector>

#include "agent/code_fix_schema.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/py/code_fix_agent.hpp"
#include "agent/py/code_fix_instructions.hpp"
#include "agent/py/code_fix_records.hpp"
#include "agent/py/reconciliation_agent.hpp"
#include "agent/py/agent_model.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/record_errors.hpp"
#include "common/str_cat.hpp"
#include "common/py/code_utils.hpp"

namespace pellar::agent::py::single_fix {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

// Starts as a null object and is filled by set_invalid_python_code_error_type. Being
// heap-allocated and never deleted, it runs no destructor that would release a Python reference
// after shutdown.
nb::object& error_type_slot() {
  static auto* type = new nb::object();  // kept past the interpreter's end
  return *type;
}

// 0, 0.0 and False equal zero; None does not.
bool equals_zero(nb::handle value) {
  // Strings and other non-numbers answer false without a comparison, so "0" is not zero, whereas
  // -0.0 is.
  if (value.is_none() || !PyNumber_Check(value.ptr())) return false;
  nb::object zero = nb::int_(0);
  int equal = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_EQ);
  // -1 means the comparison itself raised; that Python error is passed on, not read as "not
  // equal".
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

// Always writes three decimals: 0.5 becomes "0.500" and 0.12345 becomes "0.123".
std::string python_decimals(nb::handle value) { return common::py::format_value(value, ".3f"); }

// Numbers as the interpreter's own format() writes them.
const NumberReading kPythonNumbers{equals_zero, python_decimals};

// Takes its arguments by value so that the coroutine frame owns them until the check is done.
CoroutineTask validate_task(nb::object ctx, nb::object output) { co_return check_output(ctx, output); }

}  // namespace

// Must run before query, which reads the slot at each call. The slot holds its own reference, and
// a later call replaces the type for all following runs.
void set_invalid_python_code_error_type(nb::handle type) { error_type_slot() = nb::borrow(type); }

std::string FullCodeContext::repr() const {
  return common::str_cat("FullCodeContext(original_code=", repr_of(original_code), ", start_line=", start_line,
                         ", start_column=", start_column, ", end_line=", end_line, ", end_column=", end_column,
                         ", test_result_metadata=", repr_of(test_result_metadata),
                         ", dataset_metadata=", repr_of(dataset_metadata), ")");
}

// Reports just the three Python objects; the coordinates are plain integers and hold no
// references. A new object field belongs both here and in clear().
int FullCodeContext::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, original_code, test_result_metadata, dataset_metadata);
}

void FullCodeContext::clear() {
  original_code = nb::object();
  test_result_metadata = nb::object();
  dataset_metadata = nb::object();
}

// Returns a copy of an existing record unchecked, or reads a dict strictly. Errors of both fields
// are collected before raising, so {"fixed_code": 1} reports a wrong type for the first and "Field
// required" for the second.
CodeFixOutput CodeFixOutput::model_validate(nb::handle value) {
  CodeFixOutput* same = nullptr;
  if (nb::try_cast<CodeFixOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  CodeFixOutput output;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of CodeFixOutput");
    errors.raise_if_any("CodeFixOutput");
  }
  auto text_field = [&](const char* name, std::string& out) {
    // The dict lends this reference, so it must not be released here. A null result means the key
    // is absent; a present None goes on to the string check and fails there.
    PyObject* item = PyDict_GetItemString(value.ptr(), name);
    if (item == nullptr) {
      errors.add(name, "Field required");
    } else if (!PyUnicode_Check(item)) {
      errors.add(name, "Input should be a valid string");
    } else {
      out = nb::cast<std::string>(nb::handle(item));
    }
  };
  text_field("fixed_code", output.fixed_code);
  text_field("fix_description", output.fix_description);
  errors.raise_if_any("CodeFixOutput");
  return output;
}

nb::object CodeFixOutput::model_json_schema() { return common::py::json_loads(single_fix_output_schema().dump()); }

nb::dict CodeFixOutput::model_dump() const {
  nb::dict out;
  out["fixed_code"] = fixed_code;
  out["fix_description"] = fix_description;
  return out;
}

std::string CodeFixOutput::repr() const {
  // The sizes are passed along so that a NUL character inside a field does not end its text early.
  return common::str_cat("CodeFixOutput(fixed_code=", repr_of(nb::str(fixed_code.c_str(), fixed_code.size())),
                         ", fix_description=", repr_of(nb::str(fix_description.c_str(), fix_description.size())), ")");
}

void init_single_fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                           int max_query_retries, double temperature) {
  // The shared fix_agent builder gets the output type, the context type and the names of the two
  // summary methods, and its result becomes the agent that query runs.
  nb::cast<AbstractCodeFixAgent&>(self).agent =
      fix_agent(self, api_key, model_name, system_prompt, max_query_retries, temperature, nb::type<CodeFixOutput>(),
                nb::type<FullCodeContext>(), {"summarize_test_metadata", "summarize_dataset_metadata"});
}

std::string summarize_test_metadata(nb::handle ctx) {
  nb::object metadata = nb::getattr(nb::getattr(ctx, "deps"), "test_result_metadata");
  // A test without this key yields None as the dataset id instead of raising.
  nb::object dataset_id = metadata.attr("get")("dataset_object_id", nb::none());
  return test_summary_text(read_test_summary(metadata, dataset_id, false));
}

std::string summarize_dataset_metadata(nb::handle ctx) {
  nb::object record = nb::getattr(nb::getattr(ctx, "deps"), "dataset_metadata");
  return dataset_summary_text(read_dataset_summary(record, kPythonNumbers));
}

// Returns the output unchanged if it passes. A fragment is parsed on its own first, so its first
// line may not be indented even when the region lies inside an indented block.
nb::object check_output(nb::handle ctx, nb::handle output) {
  nb::object code = nb::getattr(output, "fixed_code");
  if (std::optional<ParseFailure> failure = parse_failure(code)) {
    // Only syntax errors are sent back to the model. Text with a NUL character or too deeply
    // nested for the parser raises its original exception again, with its own type, and no retry
    // is requested.
    if (failure->kind != ParseFailure::Kind::kSyntax) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure->error.ptr())), failure->error.ptr());
      throw nb::python_error();
    }
    raise_model_retry("Syntax error on line " + failure->line + ": " +
                          nb::cast<std::string>(nb::str(nb::getattr(failure->error, "msg", nb::none()))) +
                          ". Please fix the Python syntax and try again.",
                      failure->error);
  }
  // The context must be a real FullCodeContext; another object with the same attributes fails this
  // cast.
  const auto& deps = nb::cast<const FullCodeContext&>(nb::getattr(ctx, "deps"));
  nb::str fixed = common::py::apply_code_fix(deps.original_code, code, deps.start_line, deps.start_column,
                                             deps.end_line, deps.end_column);
  nb::tuple verdict = common::py::verify_code(fixed);
  std::string errors = nb::cast<std::string>(verdict[1]);
  // Both conditions must hold for a retry: a first entry above zero and a non-empty error text.
  if (nb::cast<long long>(verdict[0]) > 0 && !errors.empty()) {
    raise_model_retry(
        "The code fix led to errors in the code: " + errors + ".Please fix the Python syntax and try again.",
        nb::handle());
  }
  return nb::borrow(output);
}

Coroutine validate_output(nb::object ctx, nb::object output) {
  return Coroutine(validate_task(std::move(ctx), std::move(output)));
}

nb::object query(nb::handle self, nb::object prompt, nb::object code_context) {
  // Hands over the slot's current type, so a run that gives up raises this module's own error and
  // not the one of another agent.
  return run_sync_or_give_up(nb::cast<AbstractCodeFixAgent&>(self).agent, std::move(prompt), std::move(code_context),
                             error_type_slot());
}

}  // namespace pellar::agent::py::single_fix
