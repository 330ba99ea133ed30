/*
 * Keeps results in four LRU maps, one per MemoKind, all reached through memo(). Lookup and storage
 * build their keys with make_key, so the same tree, node and feature meet the same entry. Removal
 * first gets hold of the entries or their keys, so that Python objects are released outside the
 * walk over a map.
 */
#include "core/algorithms/py/tree_memos.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/lru_cache.hpp"

namespace pellar::core::algorithms::py {
namespace {

// The pointers are borrowed and compared by address; the references that keep them valid are in
// the MemoEntry stored under the key.
struct MemoKey {
  PyObject* tree = nullptr;
  PyObject* node = nullptr;
  bool has_feature = false;
  std::string feature;
  bool operator==(const MemoKey&) const = default;
};

struct MemoKeyHash {
  std::size_t operator()(const MemoKey& key) const noexcept {
    std::size_t h = std::hash<const void*>()(key.tree);
    h = h * 1000003U ^ std::hash<const void*>()(key.node);
    // The feature is mixed in only when there is one. Equal keys still hash alike, because
    // operator== compares has_feature too.
    if (key.has_feature) h = h * 1000003U ^ std::hash<std::string>()(key.feature);
    return h;
  }
};

struct MemoEntry {
  nb::object tree;
  nb::object node;
  nb::object result;
};

using Memo = common::LruCache<MemoKey, MemoEntry, MemoKeyHash>;

Memo& memo(MemoKind kind) {
  // Never destroyed: their entries are dropped while the interpreter still runs.
  static Memo* const memos[4] = {new Memo(kMemoCapacity), new Memo(kMemoCapacity), new Memo(kMemoCapacity),
                                 new Memo(kMemoCapacity)};
  // The kind is the array index, so a new MemoKind needs its own element here and a higher bound
  // in the loops that count to 4.
  return *memos[static_cast<int>(kind)];
}

MemoKey make_key(nb::handle tree, nb::handle node, nb::handle feature) {
  MemoKey key{tree.ptr(), node.ptr(), !feature.is_none(), {}};
  // Keyed by the str() text. None leaves the text empty, and has_feature alone tells it from a
  // feature whose name is empty.
  if (key.has_feature) key.feature = nb::cast<std::string>(nb::str(feature));
  return key;
}

}  // namespace

nb::object memo_find(MemoKind kind, nb::handle tree, nb::handle node, nb::handle feature) {
  std::optional<MemoEntry> hit = memo(kind).get(make_key(tree, node, feature));
  // A miss is an invalid object, so a remembered None still counts as a hit.
  return hit ? hit->result : nb::object();
}

void memo_store(MemoKind kind, nb::handle tree, nb::handle node, nb::handle feature, nb::object result) {
  std::optional<std::pair<MemoKey, MemoEntry>> dropped =
      memo(kind).put(make_key(tree, node, feature), MemoEntry{nb::borrow(tree), nb::borrow(node), std::move(result)});
  // `dropped` goes out of scope here, after the memo's lock.
}

std::size_t memo_size(MemoKind kind) { return memo(kind).size(); }

void memo_forget_tree(nb::handle tree) {
  for (int kind = 0; kind < 4; ++kind) {
    Memo& m = memo(static_cast<MemoKind>(kind));
    std::vector<MemoKey> keys;
    // Keys are collected first because take() changes the map, which must not happen during the
    // walk.
    m.for_each([&](const MemoKey& key, const MemoEntry&) {
      if (key.tree == tree.ptr()) keys.push_back(key);
      return 0;
    });
    // Each entry is released after the memo's lock, as it is taken out.
    for (const MemoKey& key : keys) std::optional<std::pair<MemoKey, MemoEntry>> taken = m.take(key);
  }
}

void clear_memos() noexcept {
  for (int kind = 0; kind < 4; ++kind) {
    // Take the entries out first and release them after the lock.
    std::vector<MemoEntry> entries;
    Memo& m = memo(static_cast<MemoKind>(kind));
    m.for_each([&](const MemoKey&, const MemoEntry& entry) {
      // The copy holds its own references, so clear() does not free these objects; they go when
      // `entries` ends, once per pass.
      entries.push_back(entry);
      return 0;
    });
    m.clear();
  }
}

}  // namespace pellar::core::algorithms::py
