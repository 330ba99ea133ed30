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
// prefix, each prefix's hash coming from the previous one. The tracer adds a key for every
// state it records, so an entry costs few allocations: the stacks' texts share one buffer,
// and the keys and the objects sit in open-addressed tables over flat arrays.
class StateIndex {
 public:
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  std::size_t size() const { return entries_.size(); }
  StateKind kind_at(std::size_t position) const { return entries_[position].kind; }
  std::uintptr_t object_at(std::size_t position) const { return entries_[position].object_id; }
  std::size_t depth_at(std::size_t position) const { return entries_[position].depth; }

  /// The position of the key, or npos.
  std::size_t find(std::uintptr_t object_id, StackView stack) const;
  /// Appends a key that `find` does not know and answers its position.
  std::size_t add(std::uintptr_t object_id, StackView stack, StateKind kind);
  /// Keeps the entries at `order` (old positions), in that order, and indexes them anew.
  void retain(const std::vector<std::size_t>& order);
  void clear();

  bool has_object(std::uintptr_t object_id) const { return object_position(object_id) != npos; }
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
  /// Where one stack entry's text sits in `chars_`.
  struct Text {
    std::size_t offset;
    std::size_t length;
  };
  struct Entry {
    std::uintptr_t object_id;
    std::size_t hash;
    std::size_t first_text;  // the stack's entries are texts_[first_text, first_text + depth)
    std::size_t depth;
    StateKind kind;
  };
  struct ObjectIndex {
    std::uintptr_t object_id;
    std::size_t count = 0;
    std::size_t only = npos;             // the position while there is one
    std::vector<std::size_t> positions;  // every position once there are two or more
    std::array<std::size_t, kStateKinds> first;
    std::array<std::size_t, kStateKinds> shallowest;
    std::size_t shallowest_any = npos;
  };
  /// An open-addressed table of indexes (each stored as index + 1, 0 for an empty slot), at
  /// most half full; equal keys sit in slots of their own along one probe. A scan's store holds
  /// far fewer than 2^32 states.
  struct Slots {
    std::vector<std::uint32_t> cells;
    std::size_t used = 0;
    int shift = 64;
  };

  std::string_view text(std::size_t item) const { return {chars_.data() + texts_[item].offset, texts_[item].length}; }
  bool same_stack(const Entry& entry, StackView stack) const;
  std::size_t find_prefix(std::uintptr_t object_id, StackView stack, std::size_t depth, std::size_t hash) const;
  /// The object's place in objects_, or npos.
  std::size_t object_position(std::uintptr_t object_id) const;
  const ObjectIndex* object_index(std::uintptr_t object_id) const;
  ObjectIndex& object_index_for(std::uintptr_t object_id);
  std::size_t push(std::uintptr_t object_id, StackView stack, std::size_t hash, StateKind kind);
  void index_entry(std::size_t position);

  std::vector<Entry> entries_;
  std::string chars_;
  std::vector<Text> texts_;
  Slots by_hash_;    // positions, by their entry's hash
  Slots by_object_;  // indexes into objects_, by object id
  std::vector<ObjectIndex> objects_;
  std::array<std::vector<std::size_t>, kStateKinds> by_kind_;
  /// Looked up by a view of a stack entry's function name, so that a name met before takes no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> last_in_function_;
};

}  // namespace pellar::engine::implementations::scanner
