#pragma once

#include <cstddef>

#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// The memos of the masked-column accessors of segment trees: one per accessor, each
// process-wide, at most 32 results, least recently used dropped first. Keys are the
// identities of the tree and the node (and the feature name, or its absence); an entry
// holds both objects, so neither identity can be reused while it is a key. Only the map is
// locked; a dropped entry is released after the lock, since releasing it may run code.

enum class MemoKind { kXFeature = 0, kX = 1, kYFeature = 2, kY = 3 };

inline constexpr std::size_t kMemoCapacity = 32;

/// The remembered result, or an invalid object.
nb::object memo_find(MemoKind kind, nb::handle tree, nb::handle node, nb::handle feature);
void memo_store(MemoKind kind, nb::handle tree, nb::handle node, nb::handle feature, nb::object result);
std::size_t memo_size(MemoKind kind);
/// Drops the entries of one tree from the four memos: for a caller done with the tree,
/// whose entries would otherwise keep it (its nodes and their arrays) alive until newer
/// entries push them out.
void memo_forget_tree(nb::handle tree);
/// Drops every entry of the four memos (also when the module is torn down).
void clear_memos() noexcept;

}  // namespace pellar::core::algorithms::py
