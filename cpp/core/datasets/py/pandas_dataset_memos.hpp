#pragma once

#include <initializer_list>

#include "common/py/nb.hpp"

namespace pellar::core::datasets::py {

// The least-recently-used memos of the pandas datasets' members: each memoised member has one
// memo of 128 entries for the life of the process, shared by every dataset that inherits the
// member and keyed by the dataset object (by identity) and the call's arguments.

/// `function` behind a memo of its own.
nb::object memoised(nb::handle function);

/// Replaces each member `names` of the class `cls` by the same member behind a memo.
void memoise_members(nb::handle cls, std::initializer_list<const char*> names);

/// Forgets every remembered result of the memos of the pandas datasets and of their
/// prediction caches, so that a long-running process can let go of the datasets.
void clear_memos();

}  // namespace pellar::core::datasets::py
