#include "agent/py/single_fix_agent.hpp"

#include <vector>

#include "agent/code_fix_schema.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/py/code_fix_agent.hpp"
#include "agent/py/code_fix_instructions.hpp"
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

constexpr const char* kGaveUp = "Agent failed to produce valid Python code after multiple attempts.";

nb::object& error_type_slot() {
  static auto* type = new nb::object();  // kept past the interpreter's end
  return *type;
}

std::string repr_of(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

std::string text(nb::handle value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

nb::object get(nb::handle mapping, const char* key, nb::handle fallback) { return mapping.attr("get")(key, fallback); }

// 0, 0.0 and False equal zero; None does not.
bool equals_zero(nb::handle value) {
  if (value.is_none() || !PyNumber_Check(value.ptr())) return false;
  nb::object zero = nb::int_(0);
  int equal = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

nb::list clean_list(nb::handle value) {
  nb::list out;
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) return out;
  for (nb::handle item : value) {
    if (!item.is_none()) out.append(item);
  }
  return out;
}

std::string joined(nb::handle values) {
  std::string out;
  bool first = true;
  for (nb::handle item : values) {
    if (!first) out += ", ";
    first = false;
    append_value_text(out, item);
  }
  return out;
}

CoroutineTask validate_task(nb::object ctx, nb::object output) { co_return check_output(ctx, output); }

}  // namespace

void set_invalid_python_code_error_type(nb::handle type) { error_type_slot() = nb::borrow(type); }

std::string FullCodeContext::repr() const {
  return common::str_cat("FullCodeContext(original_code=", repr_of(original_code), ", start_line=", start_line,
                         ", start_column=", start_column, ", end_line=", end_line, ", end_column=", end_column,
                         ", test_result_metadata=", repr_of(test_result_metadata),
                         ", dataset_metadata=", repr_of(dataset_metadata), ")");
}

int FullCodeContext::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, original_code, test_result_metadata, dataset_metadata);
}

void FullCodeContext::clear() {
  original_code = nb::object();
  test_result_metadata = nb::object();
  dataset_metadata = nb::object();
}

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
  return common::str_cat("CodeFixOutput(fixed_code=", repr_of(nb::str(fixed_code.c_str(), fixed_code.size())),
                         ", fix_description=", repr_of(nb::str(fix_description.c_str(), fix_description.size())), ")");
}

int AbstractCodeFixAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, agent);
}
void AbstractCodeFixAgent::clear() { agent = nb::object(); }

void init_single_fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                           int max_query_retries, double temperature) {
  common::py::ensure_concrete(self);
  nb::object model = agent_model(self, api_key, model_name, temperature);
  nb::object prompt = system_prompt_or(system_prompt, "system_prompt");
  nb::object agent = nb::cast(llm::py::Agent(model, prompt, nb::borrow(nb::type<CodeFixOutput>()),
                                             nb::borrow(nb::type<FullCodeContext>()), max_query_retries));
  auto& built = nb::cast<llm::py::Agent&>(agent);
  built.instructions(method_of(self, "summarize_test_metadata"));
  built.instructions(method_of(self, "summarize_dataset_metadata"));
  built.output_validator(self.attr("validate_output"));
  nb::cast<AbstractCodeFixAgent&>(self).agent = agent;
}

std::string summarize_test_metadata(nb::handle ctx) {
  nb::object metadata = nb::getattr(nb::getattr(ctx, "deps"), "test_result_metadata");
  nb::object results = get(metadata, "results_summary", nb::dict());
  nb::object features = get(results, "features", nb::none());
  nb::object measures = get(results, "measure", nb::none());
  nb::list clean_features = clean_list(is_filled(features) ? features : nb::list());
  nb::list clean_measures = clean_list(is_filled(measures) ? measures : nb::list());
  std::vector<std::string> lines;
  lines.push_back("The test **" + text(get(metadata, "test_name", nb::str("Unknown test"))) + "** was executed.");
  lines.push_back("It is designed to: " + text(get(metadata, "description", nb::str(""))));
  lines.push_back("The test was run on the dataset with ID **" + text(get(metadata, "dataset_object_id", nb::none())) +
                  "**.");
  nb::object comparison = get(metadata, "comparison_dataset_object_id", nb::none());
  if (is_filled(comparison)) {
    lines.push_back("It also compared this dataset to another dataset with ID **" + text(comparison) + "**.");
  }
  nb::object model = get(metadata, "model_object_id", nb::none());
  if (is_filled(model)) lines.push_back("The test involved a model identified as **" + text(model) + "**.");
  lines.emplace_back();
  lines.emplace_back("### What the test discovered");
  nb::object thresholds = get(results, "thresholds", nb::none());
  if (is_filled(thresholds)) {
    lines.push_back("- The expected acceptable range for this test is " + text(thresholds) +
                    " (interpreted according to test type).");
  }
  nb::object measured = get(results, "value", nb::none());
  if (is_filled(measured)) {
    lines.push_back("- The measured value is " + text(measured) + " and is outside the range of the thresholds.");
  }
  if (nb::len(clean_features) > 0) {
    lines.push_back("The issue is associated with the following features: " + joined(clean_features) + ".");
  } else {
    lines.emplace_back("No specific features were flagged by the test.");
  }
  if (nb::len(clean_measures) > 0) {
    lines.push_back("The test reported these measure values: " + joined(clean_measures) + ".");
  } else {
    lines.emplace_back("The test did not report any associated measures.");
  }
  return common::str_join(lines, "\n");
}

std::string summarize_dataset_metadata(nb::handle ctx) {
  nb::object record = nb::getattr(nb::getattr(ctx, "deps"), "dataset_metadata");
  nb::object names = get(record, "variable_names", nb::list());
  nb::object table = get(record, "table", nb::dict());
  nb::object parent = get(record, "parent_function", nb::none());
  std::vector<std::string> lines;
  lines.push_back("The dataset with ID **" + text(get(record, "id", nb::none())) + "** (object ID " +
                  text(get(record, "object_id", nb::none())) + ") was used in this analysis.");
  lines.push_back("It contains **" + text(get(table, "number_of_rows", nb::none())) + " rows** and **" +
                  text(get(table, "number_of_columns", nb::none())) + " columns**.");
  if (is_filled(names)) {
    std::string line = "It is associated with the following variable names: ";
    bool first = true;
    for (nb::handle name : names) {
      if (!PyUnicode_Check(name.ptr())) throw nb::type_error("A variable name must be a text.");
      if (!first) line += ", ";
      first = false;
      line += nb::cast<std::string>(name);
    }
    lines.push_back(line + ".");
  }
  if (is_filled(parent)) {
    lines.push_back("The dataset originates from the function **" + text(get(parent, "function_name", nb::none())) +
                    "** (function ID " + text(get(parent, "function_id", nb::none())) + ").");
  }
  lines.emplace_back();
  lines.emplace_back("### Column-by-column summary");
  nb::object columns = get(record, "columns", nb::dict());
  nb::object items = columns.attr("items")();
  for (nb::handle item : items) {
    nb::object name = item[0];
    nb::object column = item[1];
    lines.push_back("- **" + text(name) + "** (dtype: `" + text(get(column, "dtype", nb::str("unknown"))) + "`):");
    if (is_filled(get(column, "is_id_feature", nb::bool_(false)))) {
      lines.emplace_back("  - This column is marked as an identifier feature, meaning values uniquely identify rows.");
    }
    nb::object nulls = get(column, "number_of_nulls", nb::int_(0));
    if (equals_zero(nulls)) {
      lines.emplace_back("  - Contains no missing values.");
    } else {
      lines.push_back("  - Contains " + text(nulls) + " missing values.");
    }
    lines.push_back("  - Has " + text(get(column, "number_of_unique", nb::none())) + " unique values.");
    nb::object low = get(column, "min", nb::none());
    nb::object high = get(column, "max", nb::none());
    if (!low.is_none() || !high.is_none()) {
      lines.push_back("  - Numeric values range from " + text(low) + " to " + text(high) + ".");
      nb::object mean = get(column, "mean", nb::none());
      nb::object std = get(column, "std", nb::none());
      if (!mean.is_none() && !std.is_none()) {
        lines.push_back("  - Mean: " + common::py::format_value(mean, ".3f") +
                        ", Standard deviation: " + common::py::format_value(std, ".3f") + ".");
      }
    }
    nb::object counts = get(column, "category_counts", nb::none());
    if (is_filled(counts)) {
      lines.push_back("  - Categorical column with " + std::to_string(nb::len(counts)) + " categories.");
      std::string samples = "  - Sample categories: ";
      int shown = 0;
      nb::object entries = counts.attr("items")();
      for (nb::handle entry : entries) {
        if (shown == 5) break;
        if (shown > 0) samples += ", ";
        samples += text(entry[0]) + ": " + text(entry[1]);
        ++shown;
      }
      lines.push_back(samples);
    }
    lines.emplace_back();
  }
  lines.emplace_back("This summary provides an overview of the dataset's structure and value distributions.");
  return common::str_join(lines, "\n");
}

nb::object check_output(nb::handle ctx, nb::handle output) {
  nb::object code = nb::getattr(output, "fixed_code");
  if (std::optional<ParseFailure> failure = parse_failure(code)) {
    if (failure->kind != ParseFailure::Kind::kSyntax) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure->error.ptr())), failure->error.ptr());
      throw nb::python_error();
    }
    raise_model_retry("Syntax error on line " + failure->line + ": " +
                          nb::cast<std::string>(nb::str(nb::getattr(failure->error, "msg", nb::none()))) +
                          ". Please fix the Python syntax and try again.",
                      failure->error);
  }
  const auto& deps = nb::cast<const FullCodeContext&>(nb::getattr(ctx, "deps"));
  nb::str fixed = common::py::apply_code_fix(deps.original_code, code, deps.start_line, deps.start_column,
                                             deps.end_line, deps.end_column);
  nb::tuple verdict = common::py::verify_code(fixed);
  std::string errors = nb::cast<std::string>(verdict[1]);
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
  nb::object agent = nb::cast<AbstractCodeFixAgent&>(self).agent;
  try {
    return agent.attr("run_sync")(prompt, "deps"_a = code_context);
  } catch (nb::python_error& e) {
    if (!e.matches(common::py::python_error_type(common::ErrorKind::kUnexpectedModelBehavior))) throw;
    nb::object cause = common::py::exception_value(e);
    nb::handle type = error_type_slot();
    nb::object error = nb::borrow(type)(kGaveUp);
    PyException_SetCause(error.ptr(), cause.release().ptr());
    PyErr_SetObject(type.ptr(), error.ptr());
    throw nb::python_error();
  }
}

}  // namespace pellar::agent::py::single_fix
