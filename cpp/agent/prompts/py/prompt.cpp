/*
 * Creates two Python classes at run time, an abstract str subclass and a concrete kind of it, and
 * reads named prompts from a packaged YAML file. Constructing either class runs prompt_new, which
 * refuses abstract classes, asks the class's _create_prompt for the text and hands that to
 * str.__new__. define_prompt_classes must run before pydantic_prompt, which fetches the class held
 * under kPydanticPromptKey. get_prompt is independent of the classes and turns a failure into one
 * generic exception with a cause.
 */
#include "agent/prompts/py/prompt.hpp"

#include "agent/prompts/prompt_store.hpp"
#include "agent/prompts/pydantic_prompt.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::agent::prompts::py {
namespace {

using namespace nb::literals;

constexpr const char* kPromptPackage = "pellar_navlet.data.agent";
constexpr const char* kPromptFile = "system_prompt.yml";
constexpr const char* kPydanticPromptKey = "agent.prompts.PydanticPrompt";

// Prompt.__new__: str.__new__ builds no instance through object.__new__, so the check
// that an abstract class is not made is done here.
nb::object prompt_new(nb::args args, nb::kwargs kwargs) {
  if (args.size() == 0) throw nb::type_error("Prompt.__new__ needs the class.");
  nb::handle cls = args[0];
  // ABCMeta fills __abstractmethods__ with the names still lacking an implementation; one name
  // gives "abstract method 'x'", two give "abstract methods 'x', 'y'", sorted because a frozenset
  // has no fixed order.
  nb::object abstract = nb::getattr(cls, "__abstractmethods__", nb::none());
  if (!abstract.is_none() && nb::len(abstract) > 0) {
    nb::list names = nb::steal<nb::list>(PySequence_List(abstract.ptr()));
    names.sort();
    std::string joined;
    for (nb::handle name : names) {
      if (!joined.empty()) joined += ", ";
      joined += "'" + nb::cast<std::string>(name) + "'";
    }
    std::string kind = nb::len(names) == 1 ? "method " : "methods ";
    throw nb::type_error(("Can't instantiate abstract class " + nb::cast<std::string>(cls.attr("__name__")) +
                          " with abstract " + kind + joined)
                             .c_str());
  }
  // The class itself is dropped from the arguments because _create_prompt is static; it is looked
  // up on cls, so a subclass's override supplies the text.
  nb::tuple rest = nb::steal<nb::tuple>(PyTuple_GetSlice(args.ptr(), 1, PyTuple_GET_SIZE(args.ptr())));
  nb::object text = cls.attr("_create_prompt")(*rest, **kwargs);
  return nb::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr("__new__")(cls, text);
}

nb::str pydantic_create_prompt(const std::string& imports) { return nb::str(code_fix_user_prompt(imports).c_str()); }

nb::object abstract_create_prompt(nb::args, nb::kwargs) { throw nb::type_error("Prompt._create_prompt is abstract."); }

}  // namespace

void define_prompt_classes(nb::module_& module, const char* public_module) {
  nb::module_ abc = common::py::cached_module("abc");
  nb::object builtins = common::py::cached_module("builtins");
  nb::object staticmethod = builtins.attr("staticmethod");

  nb::dict body;
  body["__module__"] = std::string(public_module) + ".prompt";
  body["__doc__"] = "A prompt text, made once from its kind's `_create_prompt`.";
  body["__slots__"] = nb::tuple();
  // Python makes only a plain Python function named __new__ static by itself, so the native one is
  // wrapped explicitly.
  body["__new__"] = staticmethod(nb::cpp_function(&prompt_new, nb::name("__new__")));
  // A native function takes no attributes; a partial around it carries the abstract mark.
  nb::object abstract_body =
      common::py::cached_module("functools")
          .attr("partial")(nb::cpp_function(&abstract_create_prompt, nb::name("_create_prompt")));
  // staticmethod passes on the abstract mark of what it wraps, which is how ABCMeta finds it;
  // abstractmethod has to be the innermost of the two wrappers.
  body["_create_prompt"] = staticmethod(abc.attr("abstractmethod")(abstract_body));
  nb::object prompt = abc.attr("ABCMeta")("Prompt", nb::make_tuple(nb::object(builtins.attr("str"))), body);
  module.attr("Prompt") = prompt;

  nb::dict concrete;
  concrete["__module__"] = std::string(public_module) + ".pydantic_prompt";
  concrete["__doc__"] = "The user prompt of a code-fix run, completed with the script's imports.";
  concrete["__slots__"] = nb::tuple();
  // This override empties the abstract set, so the class can be constructed; without imports the
  // text is made from an empty string.
  concrete["_create_prompt"] =
      staticmethod(nb::cpp_function(&pydantic_create_prompt, nb::arg("imports") = "", nb::name("_create_prompt")));
  nb::object pydantic = abc.attr("ABCMeta")("PydanticPrompt", nb::make_tuple(prompt), concrete);
  module.attr("PydanticPrompt") = pydantic;
  common::py::hold_object(kPydanticPromptKey, pydantic);
}

nb::object pydantic_prompt(nb::handle imports) {
  return common::py::held_object(kPydanticPromptKey)("imports"_a = imports);
}

nb::str get_prompt(const std::string& prompt_name) {
  try {
    nb::object files = common::py::cached_module("importlib.resources").attr("files")(kPromptPackage);
    nb::object text = files.attr("joinpath")(kPromptFile).attr("read_text")("encoding"_a = "utf-8");
    std::string value = prompt_from_yaml(nb::cast<std::string>(text), prompt_name);
    return nb::str(value.c_str(), value.size());
  } catch (...) {
    nb::object cause = common::py::exception_to_python(std::current_exception());
    nb::object error = nb::borrow(PyExc_Exception)("Unable to open config");
    // PyException_SetCause and PyException_SetContext each steal a reference, hence one inc_ref
    // for each call.
    PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
    PyErr_SetObject(PyExc_Exception, error.ptr());
    throw nb::python_error();
  }
}

}  // namespace pellar::agent::prompts::py
