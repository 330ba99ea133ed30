#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace pellar::core::pipelines {

// Where the first segment of each business rule stands in a pipeline's list of segments. The
// list belongs to the caller, who may change it: the index is read from the list entry by
// entry as it grows, and says when what it holds no longer matches the list.
class SegmentRuleIndex {
 public:
  /// Forgets every entry read.
  void clear();
  /// How many entries of the list have been read, from the first.
  std::size_t read_count() const { return read_; }
  /// Whether a list of `size` entries can be the list read: it has not shrunk.
  bool covers(std::size_t size) const { return size >= read_; }
  /// Reads the next entry of the list: its rule, or nothing where the entry's rule is not a text
  /// (such an entry is never found).
  void read(const std::optional<std::string>& rule);
  /// The position of the first entry read with `rule`.
  std::optional<std::size_t> find(const std::string& rule) const;

 private:
  std::unordered_map<std::string, std::size_t> first_;
  std::size_t read_ = 0;
};

/// What merging a segment into the list does.
enum class RuleMerge {
  kJoin,    // the stored segment at the index's position takes the new segment's tags
  kReread,  // the list changed behind the index: clear it, read the list again, and ask again
  kAppend,  // the rule is new: the segment is appended, and read
};

/// The next step of merging a segment whose rule the index places at `position` (nothing where
/// it holds no entry of the rule): `stored_matches` says whether the list entry there still has
/// the rule, `reread` whether the list was read again for this merge already.
RuleMerge merge_step(std::optional<std::size_t> position, bool stored_matches, bool reread);

}  // namespace pellar::core::pipelines
