#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// A native operation whose caller misspells a keyword is answered as Python answers its own
// functions, with the keyword and the options there are, where nanobind would print every
// declared parameter type of the function. The function object stays what nanobind made
// (its name, documentation, signature and stubs are its own): only its call is routed
// through a check that reads the error nanobind raised when no declaration took the call.

/// Makes `function`, when it is a native function, name a misspelt keyword; returns it.
/// Calling it again on the same function changes nothing.
nb::object keyword_checked(nb::object function);

/// Makes every native function that `scope` holds name a misspelt keyword: a module's
/// functions, its submodules', and each class's constructor, methods, static and class
/// operations (nested classes too); or, for what a loader made at run time (a tuple, list or
/// dictionary), the functions and classes it holds.
void check_keywords_in(nb::handle scope);

}  // namespace pellar::common::py
