#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellar::engine::implementations::scanner {

/// The kind of a stored state, by its record class.
enum class StateKind : std::uint8_t { kData, kModel, kAgent, kUnstructured, kOther };
inline constexpr std::size_t kStateKinds = 5;

/// A call-context stack as its entries' texts, outermost call first.
using StackView = std::span<const std::string_view>;

/// The traced function a stack entry names ("name,<hash>"); empty for "main" and for loop
/// entries ("<loop header>,#<line>").
std::string_view function_name_of(std::string_view entry);

// Where the states of one scan sit in their store: every key (identity of the user's
// object, call-context stack) at the position it was first added, and the indexes that the
// tracer asks on every traced line: by key, by object (its positions, the first and the
// shallowest of each kind), by kind and by the traced functions on the stacks. A key is
// found in O(depth); "the deepest stack that encloses this one" costs one look-up per
// prefix, each prefix's hash coming from the previous one.
class StateIndex {
 public:
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  std::size_t size() const { return entries_.size(); }
  StateKind kind_at(std::size_t position) const { return entries_[position].kind; }
  std::uintptr_t object_at(std::size_t position) const { return entries_[position].object_id; }
  std::size_t depth_at(std::size_t position) const { return entries_[position].stack.size(); }

  /// The position of the key, or npos.
  std::size_t find(std::uintptr_t object_id, StackView stack) const;
  /// Appends a key that `find` does not know and answers its position.
  std::size_t add(std::uintptr_t object_id, StackView stack, StateKind kind);
  /// Keeps the entries at `order` (old positions), in that order, and indexes them anew.
  void retain(const std::vector<std::size_t>& order);
  void clear();

  bool has_object(std::uintptr_t object_id) const { return by_object_.count(object_id) != 0; }
  /// The object's positions in store order (empty when none).
  std::span<const std::size_t> positions_of(std::uintptr_t object_id) const;
  std::size_t first_of_kind(std::uintptr_t object_id, StateKind kind) const;
  /// The position at the deepest stack that is `stack` or a prefix of it, of `kind` when given.
  std::size_t deepest_enclosing(std::uintptr_t object_id, StackView stack, std::optional<StateKind> kind) const;
  /// `deepest_enclosing`, else the object's shallowest position (of `kind` when given).
  std::size_t best(std::uintptr_t object_id, StackView stack, std::optional<StateKind> kind) const;
  const std::vector<std::size_t>& of_kind(StateKind kind) const { return by_kind_[static_cast<std::size_t>(kind)]; }
  /// The last position whose stack passes through a call of `function`, or npos.
  std::size_t last_in_function(const std::string& function) const;

 private:
  struct Entry {
    std::uintptr_t object_id;
    std::vector<std::string> stack;
    std::size_t hash;
    StateKind kind;
  };
  struct ObjectIndex {
    std::vector<std::size_t> positions;
    std::array<std::size_t, kStateKinds> first;
    std::array<std::size_t, kStateKinds> shallowest;
    std::size_t shallowest_any = npos;
  };

  std::size_t find_prefix(std::uintptr_t object_id, StackView stack, std::size_t depth, std::size_t hash) const;
  void index_entry(std::size_t position);

  std::vector<Entry> entries_;
  std::unordered_multimap<std::size_t, std::size_t> by_hash_;
  std::unordered_map<std::uintptr_t, ObjectIndex> by_object_;
  std::array<std::vector<std::size_t>, kStateKinds> by_kind_;
  /// Looked up by a view of a stack entry's function name, so that a name met before takes no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> last_in_function_;
};

}  // namespace pellar::engine::implementations::scanner
