#pragma once

#include <initializer_list>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// Abstract operations of native base classes. A class declares the names of its abstract
// members; an instance can be built only when, for every declared name, the class that
// supplies the name (the first of the instance's type's method resolution order that
// defines it) is not the class that declared it abstract. Python subclasses and native
// subclasses supply a member alike by defining it.

/// Declares `names` abstract in `cls` (also sets `__abstractmethods__` for introspection).
void declare_abstract(nb::handle cls, std::initializer_list<const char*> names);

/// Raises `TypeError` ("Can't instantiate abstract class ...") when `self`'s type still
/// has abstract members; the answer is remembered in the type's own dictionary.
void ensure_concrete(nb::handle self);

}  // namespace pellar::common::py
