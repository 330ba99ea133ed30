#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// `Cache`: a mapping of at most `maxlen` entries that forgets the least recently used one.
// It derives from `collections.abc.MutableMapping` (so that the mapping's derived
// operations are built on its primitives) and keeps its entries in an OrderedDict `d`
// whose order is the recency order.

/// Makes the class `Cache` for the module `module`.
nb::object make_cache_class(const char* module);

}  // namespace pellar::core::datasets::py
