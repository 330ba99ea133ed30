#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::pipelines {

// The new segments of a labelling step, numbered on from the labels the store lists already,
// each with the business rule that describes its rows.

struct LabelledSegment {
  std::int64_t label;
  std::string rule;
};

class SegmentNumbering {
 public:
  /// Numbers from `first` (one after the last listed label, or 0 for a store without any).
  explicit SegmentNumbering(std::int64_t first) : next_(first) {}

  /// A cluster of the segmentation `function` ("kmeans", "user_provided"): the rule reads
  /// "<function> segment <level>".
  const LabelledSegment& add_cluster(std::string_view function, std::string_view level);
  /// A level of a feature: the clause `feature` == level, the level quoted as a text when it
  /// is an encoder's decoded value (else written as the matrix holds it).
  const LabelledSegment& add_level(std::string_view feature, std::string_view level, bool decoded);
  /// The rows of a feature's levels pooled together: the clauses `feature` != level of each
  /// level that stands as a segment of its own, written as `add_level` writes them.
  const LabelledSegment& add_rest(std::string_view feature, std::span<const std::string> kept, bool decoded);
  /// A segment described by a rule made elsewhere (a tree's path).
  const LabelledSegment& add_rule(std::string rule);

  const std::vector<LabelledSegment>& segments() const { return segments_; }

 private:
  std::int64_t next_;
  std::vector<LabelledSegment> segments_;
};

/// The positions in `labels` of the labels a repair of the unflagged segments takes: each
/// label not in `flagged`, at its first listing, in the order of `labels` (so that runs
/// repeat across processes).
std::vector<std::size_t> unflagged_labels(std::span<const std::int64_t> labels, std::span<const std::int64_t> flagged);

}  // namespace pellar::core::pipelines
