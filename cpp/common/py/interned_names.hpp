#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// The interned text of a string literal, made at the literal's first use and kept for the
/// process's life (borrowed): a key or attribute name made anew for each look-up would cost
/// an allocation, a decoding and a hash every time. Only with the interpreter lock held.
PyObject* interned_name(const char* literal);

}  // namespace pellar::common::py
