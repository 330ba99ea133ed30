#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellar::core::pipelines {

// The names the root-cause searches give segments: one run numbers the distinct rules of all
// its trees from 0, in the order it first meets them, so that a rule found by several trees
// keeps one name.
class SegmentLabels {
 public:
  /// The name of `rule`: the one it was given, else the next number.
  std::int64_t label_of(std::string_view rule);
  /// How many distinct rules have been named.
  std::int64_t size() const { return next_; }

 private:
  std::unordered_map<std::string, std::int64_t> labels_;
  std::int64_t next_ = 0;
};

/// The smallest segment a search takes by default: 2 % of `rows`, rounded up (the product
/// rounded, so 50 rows give 1 and 51 give 2).
std::int64_t default_segment_size(double rows);

}  // namespace pellar::core::pipelines
