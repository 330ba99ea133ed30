#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// A native operation whose caller misspells a keyword is answered as Python answers its own
// functions, with the keyword and the options there are, where nanobind would print every
// declared parameter type of the function. The wrapper shows the operation's name,
// documentation and signature (so `inspect` and the type stubs read the operation's own
// declaration) and binds as a method when it is a class attribute.

class KeywordCheckedCall {
 public:
  /// `declared` holds every parameter name of `signature` (`function`'s own), `options` those a
  /// caller may give by keyword.
  KeywordCheckedCall(nb::object function, nb::object signature, std::vector<std::string> declared,
                     std::vector<std::string> options);

  nb::object call(nb::args args, nb::kwargs kwargs) const;
  /// The operation itself when read from a class, else a method bound to `instance`.
  static nb::object get(nb::handle self, nb::handle instance, nb::handle owner);
  /// The operation's own `__name__` and `__qualname__`; any other missing attribute raises
  /// AttributeError.
  nb::object getattr(nb::str name) const;

  nb::object function() const { return function_; }
  nb::object signature() const { return signature_; }
  nb::object doc() const { return nb::getattr(function_, "__doc__", nb::none()); }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object function_;
  nb::object signature_;
  std::string name_;
  std::vector<std::string> declared_;  // every parameter name
  std::vector<std::string> options_;   // the names a caller may give by keyword
};

/// `function` wrapped as a `KeywordCheckedCall`; a function that takes any keyword (`**kwargs`)
/// or is not a native function is returned as it is.
nb::object keyword_checked(nb::object function);

/// Replaces the native function that `cls` holds under `name` by its checked form.
void check_keywords_of(nb::handle cls, const char* name);

}  // namespace pellar::common::py
