/*
 * Merges the fixes proposed for one dataset into a single fix through a language model.
 * init_reconciliation_agent must run first: it stores the prompt loader and the agent on the
 * owner, and run_task reads both. During a run, the two instruction builders turn the context in
 * `deps` into text for the model, and the answer goes to check_reconciled_output. That check
 * parses the fix alone, then applies it to the script and verifies the result; either failure goes
 * back to the model as a retry message. The Python-facing records list their object references to
 * the garbage collector.
 */
#include "agent/py/reconciliation_agent.hpp"

#include <cstring>
#include <vector>

#include "agent/code_fix_schema.hpp"
#include "agent/code_fix_summaries.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/llm/py/xml_format.hpp"
#include "agent/prompts/py/prompt_loader.hpp"
#include "agent/py/code_fix_agent.hpp"
#include "agent/py/code_fix_records.hpp"
#include "agent/py/agent_model.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/conversions.hpp"
#include "common/py/event_loop.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/record_errors.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/typed_attributes.hpp"
#include "common/str_cat.hpp"
#include "common/py/code_utils.hpp"

namespace pellar::agent::py {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

// Selects this agent's entry in the loader for both the "system" prompt at construction and the
// "user" prompt of each run.
constexpr const char* kAgentKey = "reconciliation_agent";

// The logger is built on the first call and reused after that, so nothing touches it during static
// initialisation.
const common::py::Logger& logger() {
  static const common::py::Logger log(kReconciliationLogger);
  return log;
}

using common::py::text_of;

// A key of a metadata mapping, or `fallback` when it is absent (a present None stays).
nb::object get(nb::handle mapping, const char* key, nb::handle fallback) { return mapping.attr("get")(key, fallback); }

// Uses Python truthiness, so an empty string, an empty container and 0 count as unfilled, just
// like None.
bool filled(nb::handle value) { return !value.is_none() && common::py::truth(value); }

// A column of a dataset record as the reconciliation summary tells it.
ColumnSummary read_column(nb::handle name, nb::handle info) {
  // Optional parts of the column stay unset when their key is missing or None, so the summary can
  // tell "not known" from a real value.
  ColumnSummary column;
  column.name = text_of(name);
  column.dtype = text_of(get(info, "dtype", nb::str("unknown")));
  column.is_id_feature = filled(get(info, "is_id_feature", nb::none()));
  // Only None is skipped here, not falsy values: a count of 0 nulls is kept and reaches the
  // summary as "0".
  nb::object nulls = get(info, "number_of_nulls", nb::none());
  if (!nulls.is_none()) column.nulls = text_of(nulls);
  nb::object uniques = get(info, "number_of_unique", nb::none());
  if (!uniques.is_none()) column.unique = text_of(uniques);
  nb::object low = get(info, "min", nb::none());
  nb::object high = get(info, "max", nb::none());
  // A range needs both ends. Mean and deviation are read only inside this branch, so a column
  // without a full range carries neither, even if the metadata holds them.
  if (!low.is_none() && !high.is_none()) {
    column.range.emplace(text_of(low), text_of(high));
    nb::object mean = get(info, "mean", nb::none());
    nb::object std = get(info, "std", nb::none());
    if (!mean.is_none() && !std.is_none()) {
      // Formatted in its own statement because C++ leaves the order of argument evaluation open;
      // this way the mean is always formatted before the deviation. A mean of 2.5 becomes "2.500".
      std::string mean_text = common::py::format_value(mean, ".3f");
      column.mean_std.emplace(std::move(mean_text), common::py::format_value(std, ".3f"));
    }
  }
  nb::object counts = get(info, "category_counts", nb::none());
  if (filled(counts)) {
    // Counts all categories, while the loop below stops at kMaxCategoriesInPreview samples: 12
    // categories give a count of 12 and 5 samples, the first five in the mapping's own order.
    column.category_count = nb::len(counts);
    for (nb::handle category : counts) {
      if (column.sample_categories.size() == static_cast<std::size_t>(kMaxCategoriesInPreview)) break;
      std::string shown = text_of(category);
      column.sample_categories.emplace_back(std::move(shown), text_of(counts[category]));
    }
  }
  return column;
}

// Both parameters are owning objects taken by value, so the coroutine frame keeps them alive while
// the check runs.
CoroutineTask validate_task(nb::object ctx, nb::object output) { co_return check_reconciled_output(ctx, output); }

// Renders the user prompt and awaits the agent. `owner` is a reference into the object held by
// `self`, which the coroutine frame keeps alive across the suspension at co_await.
CoroutineTask run_task(nb::object self, nb::object code_context) {
  auto& owner = nb::cast<AbstractCodeFixReconciliationAgent&>(self);
  nb::object scan = code_context.attr("code_scan_results");
  // A context without a scan, and a scan without an `imports` attribute, both end as None and so
  // take the "imports no packages" wording below.
  nb::object imports = scan.is_none() ? nb::none() : nb::getattr(scan, "imports", nb::none());
  nb::dict variables;
  if (!imports.is_none() && common::py::truth(imports)) {
    // Python's own str.format writes the value, so a list appears in its Python form: ['numpy']
    // gives "...imported in my script: ['numpy']".
    variables["imports_description"] =
        nb::str("These are the packages imported in my script: {}").attr("format")(imports);
  } else {
    variables["imports_description"] = "This script imports no packages.";
  }
  auto& loader = nb::cast<prompts::py::PromptLoader&>(owner.prompt_loader);
  nb::str prompt = loader.render(kAgentKey, "user", variables);
  co_return co_await nb::cast(run_or_give_up(owner.agent, prompt, code_context));
}

}  // namespace

// Returns nullopt when the text parses, otherwise the kind of failure with the parser's exception.
// The conversion to UTF-8 stands before the try block, so a value that is not a string, or one
// that cannot be encoded, raises to the caller instead of being classified.
std::optional<ParseFailure> parse_failure(nb::handle code) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  try {
    // A C string ends at the first NUL; the interpreter refuses such text, and so do we.
    if (std::memchr(data, '\0', static_cast<std::size_t>(size)) != nullptr) {
      // Thrown inside the try block on purpose: the handler below catches this ValueError and
      // reports it as kStructure.
      PyErr_SetString(PyExc_ValueError, "source code string cannot contain null bytes");
      throw nb::python_error();
    }
    PyCompilerFlags flags = _PyCompilerFlags_INIT;
    // Stops after building the syntax tree, so the model's text is never executed. Errors that
    // Python finds only in later compile steps, such as `return` outside a function, do not show
    // up here.
    flags.cf_flags = PyCF_ONLY_AST;
    nb::object tree = nb::steal(Py_CompileStringExFlags(data, "<unknown>", Py_file_input, &flags, -1));
    if (!tree.is_valid()) throw nb::python_error();
    return std::nullopt;
  } catch (nb::python_error& e) {
    nb::object error = common::py::exception_value(e);
    // Subclasses match too, so an IndentationError is also reported as kSyntax.
    if (e.matches(PyExc_SyntaxError)) {
      nb::object line = nb::getattr(error, "lineno", nb::none());
      // A line number of None or 0 points at no real line and is told as "unknown"; a `lineno` of
      // 3 becomes "3".
      std::string where =
          line.is_none() || common::py::attribute_value<long long>(error, "lineno", line, "an integer") == 0
              ? "unknown"
              : text_of(line);
      return ParseFailure{ParseFailure::Kind::kSyntax, where, error};
    }
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) {
      return ParseFailure{ParseFailure::Kind::kStructure, "", error};
    }
    if (e.matches(PyExc_MemoryError) || e.matches(PyExc_RecursionError)) {
      return ParseFailure{ParseFailure::Kind::kTooComplex, "", error};
    }
    // Other exceptions, a KeyboardInterrupt for instance, say nothing about the text and pass
    // through unchanged.
    throw;
  }
}

std::string CodeReconciliationContext::repr() const {
  return common::str_cat(
      "CodeReconciliationContext(original_code=", repr_of(original_code),
      ", code_fix_region=", repr_of(code_fix_region), ", single_code_fixes=", repr_of(single_code_fixes),
      ", dataset_metadata=", repr_of(dataset_metadata), ", code_scan_results=", repr_of(code_scan_results), ")");
}

// Every Python reference the record owns has to be listed here and reset in clear(); a field added
// to one must be added to both, or reference cycles through it cannot be collected.
int CodeReconciliationContext::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, original_code, code_fix_region, single_code_fixes, dataset_metadata,
                               code_scan_results);
}

// Drops the references so that the collector can break a cycle. The fields are null handles
// afterwards, not None, and must not be used as Python objects.
void CodeReconciliationContext::clear() {
  original_code = nb::object();
  code_fix_region = nb::object();
  single_code_fixes = nb::object();
  dataset_metadata = nb::object();
  code_scan_results = nb::object();
}

// Accepts an existing record, returned as a copy without further checks, or a dict. For a dict the
// problems of all fields are gathered first, so one error reports them together.
ReconciledSingleCodeFix ReconciledSingleCodeFix::model_validate(nb::handle value) {
  ReconciledSingleCodeFix* same = nullptr;
  if (nb::try_cast<ReconciledSingleCodeFix*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  ReconciledSingleCodeFix fix;
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of ReconciledSingleCodeFix");
    // Raises at once, because the field lookups below need a dict.
    errors.raise_if_any("ReconciledSingleCodeFix");
  }
  nb::object object_id = record_field(value, "object_id");
  if (!object_id.is_valid()) {
    // bool is a subclass of int in Python, so True would pass the integer check alone; it is
    // refused explicitly. Strings such as "7" are not converted.
    errors.add("object_id", "Field required");
  } else if (!PyLong_Check(object_id.ptr()) || PyBool_Check(object_id.ptr())) {
    errors.add("object_id", "Input should be a valid integer");
  } else {
    // Out-of-range values set `overflow` instead of raising: 2**63 yields -1 with overflow 1. That
    // -1 never leaves the function, since the recorded error makes raise_if_any throw.
    int overflow = 0;
    fix.object_id = PyLong_AsLongLongAndOverflow(object_id.ptr(), &overflow);
    if (overflow != 0) errors.add("object_id", "Input should be an integer of 64 bits");
  }
  // Shared rule for the text fields: the key must be present and hold a real string; None and
  // numbers are refused, not converted.
  auto text_field = [&](const char* name, std::string& out) {
    nb::object text = record_field(value, name);
    if (!text.is_valid()) {
      errors.add(name, "Field required");
    } else if (!PyUnicode_Check(text.ptr())) {
      errors.add(name, "Input should be a valid string");
    } else {
      out = nb::cast<std::string>(text);
    }
  };
  text_field("code_fix", fix.code_fix);
  text_field("code_fix_description", fix.code_fix_description);
  text_field("reconciliation_description", fix.reconciliation_description);
  errors.raise_if_any("ReconciledSingleCodeFix");
  return fix;
}

nb::object ReconciledSingleCodeFix::model_json_schema() {
  // Goes through JSON text to turn the C++ schema into plain Python objects.
  return common::py::json_loads(reconciled_code_fix_schema().dump());
}

nb::dict ReconciledSingleCodeFix::model_dump() const {
  nb::dict out;
  out["object_id"] = object_id;
  out["code_fix"] = code_fix;
  out["code_fix_description"] = code_fix_description;
  out["reconciliation_description"] = reconciliation_description;
  return out;
}

std::string ReconciledSingleCodeFix::repr() const {
  // Each string is passed with its size, so a NUL character inside the text does not cut the
  // output short.
  return common::str_cat("ReconciledSingleCodeFix(object_id=", object_id,
                         ", code_fix=", repr_of(nb::str(code_fix.c_str(), code_fix.size())), ", code_fix_description=",
                         repr_of(nb::str(code_fix_description.c_str(), code_fix_description.size())),
                         ", reconciliation_description=",
                         repr_of(nb::str(reconciliation_description.c_str(), reconciliation_description.size())), ")");
}

int AbstractCodeFixReconciliationAgent::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, prompt_loader, agent);
}

void AbstractCodeFixReconciliationAgent::clear() {
  prompt_loader = nb::object();
  agent = nb::object();
}

// Assigns the owner's fields only at the end, so an exception on the way leaves them as they were.
void init_reconciliation_agent(nb::handle self, nb::handle api_key, const std::string& prompt_template_filename,
                               nb::handle model_name, nb::handle system_prompt, int max_query_retries,
                               double temperature) {
  // Checked before anything is built, so a class with abstract members left open fails without
  // side effects.
  common::py::ensure_concrete(self);
  // Out-of-range settings are corrected, not refused: a temperature of -0.5 becomes 0.0, and 0 or
  // -3 retries become 1. Only a debug message tells the caller.
  if (temperature < 0.0) {
    temperature = 0.0;
    logger().debug("Cannot have negative model `temperature` values. Setting to 0.0.");
  }
  if (max_query_retries < 1) {
    max_query_retries = 1;
    logger().debug("Cannot have less than 1 query retries. Setting to 1.");
  }
  nb::object model = agent_model(self, api_key, model_name, temperature);
  nb::object loader = nb::cast(prompts::py::PromptLoader(prompt_template_filename));
  // The packaged system prompt is rendered only when the caller gave none, either as a null handle
  // or as None.
  nb::object prompt =
      system_prompt.is_valid() && !system_prompt.is_none()
          ? nb::borrow(system_prompt)
          : nb::object(nb::cast<prompts::py::PromptLoader&>(loader).render(kAgentKey, "system", nb::dict()));
  nb::object agent = nb::cast(llm::py::Agent(model, prompt, nb::borrow(nb::type<ReconciledSingleCodeFix>()),
                                             nb::borrow(nb::type<CodeReconciliationContext>()), max_query_retries));
  auto& built = nb::cast<llm::py::Agent&>(agent);
  // Both instruction builders and the validator must be attached before the agent is stored for
  // runs; without the validator, unparsable fixes would be returned as results.
  built.instructions(method_of(self, "code_fixes_instructions"));
  built.instructions(method_of(self, "summarize_dataset_metadata"));
  built.output_validator(self.attr("validate_output"));
  auto& owner = nb::cast<AbstractCodeFixReconciliationAgent&>(self);
  owner.prompt_loader = loader;
  owner.agent = agent;
}

// Passes on just the code and the description of each proposed fix, in the given order, under the
// shorter keys `code` and `description`.
std::string code_fixes_instructions(nb::handle ctx) {
  nb::list records;
  nb::object fixes = nb::getattr(nb::getattr(ctx, "deps"), "single_code_fixes");
  for (nb::handle fix : fixes) {
    nb::dict record;
    record["code"] = nb::getattr(fix, "code_fix");
    record["description"] = nb::getattr(fix, "code_fix_description");
    records.append(record);
  }
  return "The following are the proposed individual code fixes: \n" +
         llm::py::format_as_xml(records, nb::str("Code Fixes"), "Code Fix", "  ");
}

std::string summarize_reconciliation_dataset(nb::handle ctx) {
  nb::object metadata = ctx.attr("deps").attr("dataset_metadata");
  nb::str unknown("Unknown");
  ReconciliationDataset dataset;
  dataset.id = text_of(get(metadata, "id", unknown));
  nb::object object_id = get(metadata, "object_id", unknown);
  dataset.object_id = text_of(object_id);
  // The empty dict as fallback lets the two lookups below work without a table; both then yield
  // None and the shape stays unset. One missing dimension also leaves it unset.
  nb::object table = get(metadata, "table", nb::dict());
  nb::object rows = get(table, "number_of_rows", nb::none());
  nb::object cols = get(table, "number_of_columns", nb::none());
  if (!rows.is_none() && !cols.is_none()) dataset.shape.emplace(text_of(rows), text_of(cols));
  nb::object names = get(metadata, "variable_names", nb::none());
  if (filled(names)) dataset.variable_names = text_of(nb::str(", ").attr("join")(names));
  nb::object parent = get(metadata, "parent_function", nb::dict());
  // Anything but a non-empty dict is passed over silently, and so is a parent without a function
  // name; a missing id alone is shown as "N/A".
  if (PyDict_Check(parent.ptr()) && nb::len(parent) > 0) {
    nb::object function_name = get(parent, "function_name", nb::none());
    if (filled(function_name)) {
      std::string name = text_of(function_name);
      dataset.parent_function.emplace(std::move(name), text_of(get(parent, "function_id", nb::str("N/A"))));
    }
  }
  nb::object columns = get(metadata, "columns", nb::dict());
  dataset.with_columns = common::py::truth(columns);
  if (dataset.with_columns) {
    for (nb::handle col_name : columns) dataset.columns.push_back(read_column(col_name, columns[col_name]));
  }
  nb::dict record;
  // The original object goes in here, while `dataset.object_id` holds its text form.
  record["dataset_id"] = object_id;
  record["metadata"] = reconciliation_dataset_text(dataset);
  return "The following is the test metadata: \n<dataset_metadata>" +
         llm::py::format_as_xml(record, nb::str("metadata"), "item", "  ") + "</dataset_metadata>";
}

nb::object check_reconciled_output(nb::handle ctx, nb::handle output) {
  nb::object code = output.attr("code_fix");
  if (std::optional<ParseFailure> failure = parse_failure(code)) {
    std::string detail = text_of(failure->error);
    // The cases have no break because raise_model_retry leaves by throwing; if it ever returned,
    // control would fall into the next case.
    switch (failure->kind) {
      case ParseFailure::Kind::kSyntax:
        raise_model_retry("Syntax error on line " + failure->line + ": " +
                              text_of(nb::getattr(failure->error, "msg", nb::none())) + ".",
                          failure->error);
      case ParseFailure::Kind::kStructure:
        raise_model_retry("Invalid code structure: " + detail + ". Please provide valid Python code.", failure->error);
      case ParseFailure::Kind::kTooComplex:
        raise_model_retry("Code is too complex to parse: " + detail + ". Please simplify the code.", failure->error);
    }
  }
  nb::object deps = nb::getattr(ctx, "deps");
  nb::object region = nb::getattr(deps, "code_fix_region");
  // Reads the region by attribute name, so any object with these four integer attributes will do;
  // a value that does not convert to a 64-bit integer raises.
  auto coordinate = [&](const char* name) { return nb::cast<std::int64_t>(nb::getattr(region, name)); };
  nb::object original = nb::getattr(deps, "original_code");
  nb::str fixed = common::py::apply_code_fix(original, code, coordinate("start_line"), coordinate("start_column"),
                                             coordinate("end_line"), coordinate("end_column"));
  nb::tuple verdict = common::py::verify_code(fixed);
  std::string errors = nb::cast<std::string>(verdict[1]);
  if (!errors.empty()) {
    // The empty handle means there is no causing exception to attach, unlike the parse failures
    // above, which hand on the parser's error.
    raise_model_retry(
        "The code fix(es) led to errors in the code: " + errors + ". Please fix the Python syntax and try again.",
        nb::handle());
  }
  return nb::borrow(output);
}

Coroutine validate_reconciled_output(nb::object ctx, nb::object output) {
  return Coroutine(validate_task(std::move(ctx), std::move(output)));
}

Coroutine reconciliation_run(nb::object self, nb::object code_context) {
  return Coroutine(run_task(std::move(self), std::move(code_context)));
}

nb::object reconciliation_run_sync(nb::object self, nb::object code_context) {
  // Returns None when no loop is running, where the public asyncio.get_running_loop would raise.
  nb::object running = common::py::cached_module("asyncio").attr("_get_running_loop")();
  if (!running.is_none()) {
    PyErr_SetString(PyExc_RuntimeError, "Cannot use run_sync from within an async context");
    throw nb::python_error();
  }
  // The coroutine is created only after the loop check, so a refused call leaves no unawaited
  // coroutine behind.
  return common::py::run_in_new_event_loop(nb::cast(reconciliation_run(std::move(self), std::move(code_context))));
}

}  // namespace pellar::agent::py
