/*
 * Builds an LLM agent that proposes code fixes, runs it synchronously or as a coroutine, and
 * checks what it answers. init_code_fix_agent stores the agent made by fix_agent, which registers
 * the instruction methods and the output validator; query and query_async need that agent. The
 * validator ends in check_code_fix_output, where a rejected answer raises the model retry error
 * with a text telling the model what to change. A run that fails with the
 * unexpected-model-behavior error surfaces as a gave-up error with that failure as cause. The
 * default gave-up class must be put in its slot before it can be raised.
 */
#include "agent/py/code_fix_agent.hpp"

#include "agent/code_fix_coverage.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/prompts/py/prompt.hpp"
#include "agent/py/code_fix_instructions.hpp"
#include "agent/py/code_fix_records.hpp"
#include "agent/py/agent_model.hpp"
#include "common/py/typed_attributes.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/code_utils.hpp"
#include "common/py/text_codec.hpp"
#include "common/code_fix.hpp"

namespace pellar::agent::py {
namespace {

using namespace nb::literals;
using common::py::Coroutine;
using common::py::CoroutineTask;

constexpr int kOnlyAst = 0x400;  // ast.PyCF_ONLY_AST
constexpr const char* kGaveUp = "Agent failed to produce valid Python code after multiple attempts.";

// Allocated and never freed, since a destructor at process exit would release a Python reference
// without a running interpreter.
nb::object& error_type_slot() {
  static auto* type = new nb::object();  // kept past the interpreter's end
  return *type;
}

[[noreturn]] void raise_retry(const std::string& message) { raise_model_retry(message, nb::handle()); }

[[noreturn]] void raise_gave_up(nb::handle cause) { raise_invalid_python_code(cause); }

// A code fix that does not parse as a module, as the retry text for the model.
std::optional<std::string> syntax_problem(const std::string& code) {
  nb::object compile = common::py::cached_module("builtins").attr("compile");
  try {
    // With this flag compile stops after parsing, so a fix cut from a function body may hold a
    // bare return; what only the later compile stages reject is left to check_fixed_file.
    compile(nb::str(code.c_str(), code.size()), "<unknown>", "exec", kOnlyAst);
    return std::nullopt;
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_SyntaxError)) throw;
    nb::object error = common::py::exception_value(e);
    nb::object line = nb::getattr(error, "lineno", nb::none());
    nb::object message = nb::getattr(error, "msg", nb::none());
    std::string where =
        line.is_none() || common::py::attribute_value<long long>(error, "lineno", line, "an integer") == 0
            ? "unknown"
            : nb::cast<std::string>(nb::str(line));
    return "Syntax error on line " + where + ": " + nb::cast<std::string>(nb::str(message)) +
           ". Please fix the Python syntax and try again.";
  }
}

// The file a region lies in; None (the script) for a region that names none.
nb::object region_file(nb::handle region) {
  if (!nb::isinstance<common::py::CodeFixRegion>(region)) return nb::none();
  return nb::cast<const common::py::CodeFixRegion&>(region).file;
}

std::string where_text(nb::handle file) {
  return file.is_none() ? std::string("the script") : "the module " + nb::cast<std::string>(nb::str(file));
}

// The fixes of one file, put in place: the file must still compile, and no fixed region may
// read a name that nothing before it defines (a fix that replaces `out = frame.copy()` by
// code that uses `out` stops the script with a NameError).
void check_fixed_file(nb::handle text, nb::handle file, nb::handle fixes, nb::handle regions) {
  nb::str fixed = common::py::apply_multiline_code_fix(text, fixes, regions);
  nb::tuple verdict = common::py::verify_code(fixed);
  std::string errors = nb::cast<std::string>(verdict[1]);
  if (nb::cast<long long>(verdict[0]) > 0 && !errors.empty()) {
    raise_retry("The code fix(es) led to errors in the code: " + errors +
                ".Please fix the Python syntax and try again.");
  }
  nb::object compile = common::py::cached_module("builtins").attr("compile");
  nb::object name = file.is_none() ? nb::object(nb::str("<script>")) : nb::borrow(file);
  try {
    // A full compile, not just a parse, so a return outside a function is caught here in the
    // finished file.
    compile(fixed, name, "exec");
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_SyntaxError)) throw;
    nb::object error = common::py::exception_value(e);
    nb::object line = nb::getattr(error, "lineno", nb::none());
    raise_retry("With the code fix(es) in place, " + where_text(file) +
                " no longer compiles: " + nb::cast<std::string>(nb::str(nb::getattr(error, "msg", nb::str("")))) +
                (line.is_none() ? std::string() : " (line " + nb::cast<std::string>(nb::str(line)) + ")") +
                ". Please fix the code and try again.");
  }
  std::u32string original = common::py::ucs4_of(text);
  for (auto [key, code] : nb::borrow<nb::dict>(fixes)) {
    const auto& region = nb::cast<const common::py::CodeFixRegion&>(nb::borrow<nb::dict>(regions)[key]);
    // Each fix is spliced alone into the untouched text, so its region's coordinates still hold
    // whatever the other fixes do to the line numbers. The check below uses the region returned
    // with the spliced text. A name that only another fix defines therefore counts as missing.
    common::SplicedFix spliced =
        common::splice_one_fix(original, common::py::ucs4_of(code),
                               {region.start_line, region.start_column, region.end_line, region.end_column});
    nb::str spliced_text = common::py::str_from_ucs4(spliced.text);
    const common::FixCoordinates& at = spliced.region;
    std::vector<std::string> missing;
    try {
      missing = common::py::names_read_before_defined_in(
          spliced_text,
          common::py::CodeFixRegion(nb::str(""), at.start_line, at.start_column, at.end_line, at.end_column));
    } catch (nb::python_error& e) {
      // Alone in the file, the fix does not parse: the model is told as for the whole file.
      if (!e.matches(PyExc_SyntaxError)) throw;
      raise_retry("With the code fix for dataset " + dataset_id(key) + " in place, " + where_text(file) +
                  " no longer compiles. Please fix the code and try again.");
    }
    if (missing.empty()) continue;
    std::string names;
    for (const std::string& missing_name : missing) names += (names.empty() ? "'" : ", '") + missing_name + "'";
    raise_retry("The code fix for dataset " + dataset_id(key) + " uses " + names +
                ", which nothing before it defines in " + where_text(file) +
                ": the code would stop there with a NameError. Define each name before the fix "
                "uses it (keep the statement that creates it), and try again.");
  }
}

// The arguments are taken by value so that the coroutine frame owns references to them while it is
// suspended.
CoroutineTask validate_task(nb::object ctx, nb::object output) { co_return check_code_fix_output(ctx, output); }

CoroutineTask giving_up_task(nb::object agent, nb::object prompt, nb::object deps) {
  nb::object result;
  nb::object failure;
  try {
    result = co_await agent.attr("run")(prompt, "deps"_a = deps);
  } catch (nb::python_error& e) {
    // Only this error means the agent gave up; it is kept and raised after the handler has closed,
    // and other errors reach the awaiting caller unchanged.
    if (!e.matches(common::py::python_error_type(common::ErrorKind::kUnexpectedModelBehavior))) throw;
    failure = common::py::exception_value(e);
  }
  if (failure.is_valid()) raise_gave_up(failure);
  co_return result;
}

}  // namespace

// Ids are compared as str() text, so the integer 3 and the text "3" give the same id.
std::string dataset_id(nb::handle object_id) { return nb::cast<std::string>(nb::str(object_id)); }

std::vector<std::string> dataset_ids(nb::handle code_fix_regions) {
  std::vector<std::string> ids;
  for (nb::handle key : code_fix_regions) ids.push_back(dataset_id(key));
  return ids;
}

std::vector<std::string> fix_ids(nb::handle code_fixes) {
  std::vector<std::string> ids;
  for (nb::handle fix : code_fixes) ids.push_back(dataset_id(fix.attr("object_id")));
  return ids;
}

// The function comes from the type, so a subclass's override is found but an instance attribute of
// that name is not; MethodType then binds it and holds a reference to self.
nb::object method_of(nb::handle self, const char* name) {
  nb::object function = nb::getattr(self.type(), name);
  return common::py::cached_module("types").attr("MethodType")(function, self);
}

void raise_model_retry(const std::string& message, nb::handle cause) {
  nb::handle type = llm::py::model_retry_type();
  nb::object error = nb::borrow(type)(nb::str(message.c_str(), message.size()));
  if (cause.is_valid()) PyException_SetCause(error.ptr(), nb::borrow(cause).release().ptr());
  PyErr_SetObject(type.ptr(), error.ptr());
  throw nb::python_error();
}

void raise_invalid_python_code(nb::handle cause) { raise_gave_up_as(invalid_python_code_error_type(), cause); }

// The message is the same for each type, so type must accept a single text argument; the failure
// that ended the run becomes __cause__.
void raise_gave_up_as(nb::handle type, nb::handle cause) {
  nb::object error = nb::borrow(type)(kGaveUp);
  PyException_SetCause(error.ptr(), nb::borrow(cause).release().ptr());
  PyErr_SetObject(type.ptr(), error.ptr());
  throw nb::python_error();
}

void set_invalid_python_code_error_type(nb::handle type) { error_type_slot() = nb::borrow(type); }
// Borrowed from the slot: the result is an empty handle until the setter has run.
nb::handle invalid_python_code_error_type() { return error_type_slot(); }

// An agent built by fix_agent is given bound methods of self, so holder and agent can form a
// reference cycle, which Python's collector can free only if the agent is reported here.
int AgentHolder::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, agent); }
void AgentHolder::clear() { agent = nb::object(); }

nb::object fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                     int max_query_retries, double temperature, nb::handle output_type, nb::handle context_type,
                     std::initializer_list<const char*> instructions) {
  // Runs before agent_model calls methods of self, which an abstract class may lack.
  common::py::ensure_concrete(self);
  nb::object model = agent_model(self, api_key, model_name, temperature);
  nb::object prompt = system_prompt_or(system_prompt, "system_prompt");
  nb::object agent =
      nb::cast(llm::py::Agent(model, prompt, nb::borrow(output_type), nb::borrow(context_type), max_query_retries));
  // A reference into the Python-owned agent: registering on the temporary passed to nb::cast would
  // not reach the returned object.
  auto& built = nb::cast<llm::py::Agent&>(agent);
  for (const char* name : instructions) built.instructions(method_of(self, name));
  built.output_validator(self.attr("validate_output"));
  return agent;
}

void init_code_fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                         int max_query_retries, double temperature) {
  nb::cast<AbstractCodeFixAgent&>(self).agent = fix_agent(
      self, api_key, model_name, system_prompt, max_query_retries, temperature, nb::type<CodeFixOutput>(),
      nb::type<FullCodeContext>(), {"summarize_test_metadata", "summarize_dataset_metadata", "dataset_code_snippets"});
}

// The first failing check raises, so the model hears of one problem per retry: first the syntax of
// each fix alone, then whether the fixes cover the regions, then each file with its fixes in
// place. An accepted output is returned unchanged.
nb::object check_code_fix_output(nb::handle ctx, nb::handle output) {
  nb::object fixes = output.attr("code_fixes");
  for (nb::handle fix : fixes) {
    std::optional<std::string> problem = syntax_problem(nb::cast<std::string>(fix.attr("code_fix")));
    if (problem) raise_retry(*problem);
  }
  nb::object deps = ctx.attr("deps");
  nb::object regions = deps.attr("code_fix_regions");
  std::vector<std::string> region_ids = dataset_ids(regions);
  std::optional<std::string> uncovered = coverage_retry_message(fix_coverage(region_ids, fix_ids(fixes)), region_ids);
  if (uncovered) raise_retry(*uncovered);
  nb::dict by_object;
  for (nb::handle fix : fixes) by_object[fix.attr("object_id")] = fix.attr("code_fix");
  // A model may leave a region alone: the fixes go into the regions they name and each file
  // is checked with the others as they stand. A region of a user's module is fixed in that
  // module's text, never in the script's lines of the same numbers.
  std::vector<nb::object> files;
  for (nb::handle key : regions) {
    if (!by_object.contains(key)) continue;
    nb::object file = region_file(regions[key]);
    bool seen = false;
    // Python equality makes None equal None, so the script counts as one file. With regions a and
    // b in the script and c in m.py, files becomes None, m.py: the first round checks a and b
    // together, the second c.
    for (const nb::object& known : files) seen = seen || known.equal(file);
    if (!seen) files.push_back(file);
  }
  for (const nb::object& file : files) {
    nb::object text =
        file.is_none() ? nb::object(deps.attr("original_code")) : nb::object(common::py::module_source(file));
    // Both mappings get the same keys, since check_fixed_file looks up a region for each fix.
    nb::dict named;
    nb::dict fixes_here;
    for (nb::handle key : regions) {
      if (!by_object.contains(key)) continue;
      if (!region_file(regions[key]).equal(file)) continue;
      named[key] = regions[key];
      fixes_here[key] = by_object[key];
    }
    check_fixed_file(text, file, fixes_here, named);
  }
  return nb::borrow(output);
}

Coroutine validate_output(nb::object ctx, nb::object output) {
  return Coroutine(validate_task(std::move(ctx), std::move(output)));
}

nb::object run_sync_or_give_up(nb::handle agent, nb::object prompt, nb::object code_context, nb::handle gave_up_type) {
  try {
    return agent.attr("run_sync")(prompt, "deps"_a = code_context);
  } catch (nb::python_error& e) {
    // Other errors leave with their own type; only this one becomes gave_up_type, which the caller
    // chooses.
    if (!e.matches(common::py::python_error_type(common::ErrorKind::kUnexpectedModelBehavior))) throw;
    raise_gave_up_as(gave_up_type, common::py::exception_value(e));
  }
}

nb::object query(nb::handle self, nb::object prompt, nb::object code_context) {
  return run_sync_or_give_up(nb::cast<AbstractCodeFixAgent&>(self).agent, std::move(prompt), std::move(code_context),
                             invalid_python_code_error_type());
}

// Unlike the synchronous path it takes no error type: giving_up_task raises the class from the
// slot.
Coroutine run_or_give_up(nb::object agent, nb::object prompt, nb::object deps) {
  return Coroutine(giving_up_task(std::move(agent), std::move(prompt), std::move(deps)));
}

Coroutine query_async(nb::object self, nb::object prompt, nb::object code_context) {
  // The coroutine gets its own reference to the agent, which therefore stays alive even if self is
  // released meanwhile.
  return run_or_give_up(nb::cast<AbstractCodeFixAgent&>(self).agent, std::move(prompt), std::move(code_context));
}

}  // namespace pellar::agent::py
