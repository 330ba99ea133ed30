#include "common/py/keyword_checked.hpp"

#include <algorithm>
#include <utility>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/method_binding.hpp"

namespace pellar::common::py {

KeywordCheckedCall::KeywordCheckedCall(nb::object function, nb::object signature, std::vector<std::string> declared,
                                       std::vector<std::string> options)
    : function_(std::move(function)),
      signature_(std::move(signature)),
      declared_(std::move(declared)),
      options_(std::move(options)) {
  name_ = nb::cast<std::string>(nb::str(nb::getattr(function_, "__name__", nb::str("function"))));
}

nb::object KeywordCheckedCall::call(nb::args args, nb::kwargs kwargs) const {
  for (auto [key, value] : kwargs) {
    const std::string name = nb::cast<std::string>(key);
    if (std::find(declared_.begin(), declared_.end(), name) == declared_.end()) {
      throw TypeMismatch(unexpected_keyword_message(name_, name, options_));
    }
  }
  return function_(*args, **kwargs);
}

nb::object KeywordCheckedCall::get(nb::handle self, nb::handle instance, nb::handle) {
  return method_for(self, instance);
}

nb::object KeywordCheckedCall::getattr(nb::str name) const {
  const std::string text = nb::cast<std::string>(name);
  if (text == "__name__" || text == "__qualname__") return function_.attr(name);
  PyErr_SetObject(PyExc_AttributeError, name.ptr());
  throw nb::python_error();
}

int KeywordCheckedCall::traverse(visitproc visit, void* arg) const {
  return visit_all(visit, arg, function_, signature_);
}

void KeywordCheckedCall::clear() {
  function_ = nb::object();
  signature_ = nb::object();
}

nb::object keyword_checked(nb::object function) {
  if (!nb::hasattr(function, "__nb_signature__")) return function;
  nb::object signature = cached_module("inspect").attr("signature")(function);
  nb::object kinds = cached_module("inspect").attr("Parameter");
  nb::object any_keyword = kinds.attr("VAR_KEYWORD");
  nb::object positional_or_keyword = kinds.attr("POSITIONAL_OR_KEYWORD");
  nb::object keyword_only = kinds.attr("KEYWORD_ONLY");
  // One walk over the parameters: a function that takes any keyword needs no check.
  std::vector<std::string> declared;
  std::vector<std::string> options;
  for (nb::handle parameter : nb::iter(signature.attr("parameters").attr("values")())) {
    nb::object kind = parameter.attr("kind");
    if (kind.equal(any_keyword)) return function;
    std::string name = nb::cast<std::string>(parameter.attr("name"));
    const bool by_keyword = kind.equal(positional_or_keyword) || kind.equal(keyword_only);
    if (by_keyword && name != "self" && name != "cls") options.push_back(name);
    declared.push_back(std::move(name));
  }
  return nb::cast(
      KeywordCheckedCall(std::move(function), std::move(signature), std::move(declared), std::move(options)));
}

void check_keywords_of(nb::handle cls, const char* name) {
  nb::setattr(cls, name, keyword_checked(nb::borrow(nb::handle(cls).attr("__dict__")[name])));
}

}  // namespace pellar::common::py
