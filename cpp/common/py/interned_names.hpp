#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// The interned text of a string literal, made at the literal's first use and kept for the
/// process's life (borrowed): a key or attribute name made anew for each look-up would cost
/// an allocation, a decoding and a hash every time. Only with the interpreter lock held.
PyObject* interned_name(const char* literal);

/// The interned text of `literal` as a handle, for an attribute read or a method call by a
/// literal name: nanobind's `value.attr("name")(...)` makes the name's text for the call
/// without looking whether it came, where `value.attr(named("name"))(...)` does not.
inline nb::handle named(const char* literal) { return nb::handle(interned_name(literal)); }

/// `mapping[literal] = value` for a dictionary, keyed by the literal's interned text.
void set_named_item(nb::handle mapping, const char* literal, nb::handle value);

/// `collection.add(item)`: in place for a plain set, through its own `add` for anything else.
void add_item(nb::handle collection, nb::handle item);

}  // namespace pellar::common::py
