/*
 * Counts the rows a rule matches and turns the counts into quality metrics and one weighted
 * fitness. Each condition yields one bit per row, 64 rows to a word, so the conditions of a side
 * combine with AND and matches are counted by popcount. count_rule or add_counts fills a
 * RuleCounts, set_metrics derives the rule's metrics from it, and weighted_fitness reads them back
 * by name, so the calls must come in that order. An empty list of positions means the whole table
 * throughout.
 */
#include "engine/anomaly_detection/core/mined_rule.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/errors.hpp"
#include "common/str_cat.hpp"
#include "core/datasets/condition_kernels.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

namespace datasets = pellar::core::datasets;

// Rows per mask word, and so the most rows condition_word can take at once: its gather buffers
// have this size.
constexpr std::int64_t kWord = 64;

// The bits of one condition over rows [begin, begin + count) of the table, or over the
// positions at those indexes (gathered first).
std::uint64_t condition_word(const MiningTable& table, const Condition& condition, std::int64_t begin,
                             std::int64_t count, std::span<const std::int64_t> positions) {
  const MiningColumn& column = table.columns[static_cast<std::size_t>(condition.column)];
  if (condition.kind == FeatureKind::kCat) {
    alignas(64) std::int32_t gathered[kWord];
    const std::int32_t* codes = column.codes.data() + begin;
    if (!positions.empty()) {
      for (std::int64_t i = 0; i < count; ++i) {
        // With positions given, begin counts places in that list, not table rows. The scattered
        // values are copied side by side because the kernel reads a contiguous run.
        gathered[i] = column.codes[static_cast<std::size_t>(positions[static_cast<std::size_t>(begin + i)])];
      }
      codes = gathered;
    }
    return datasets::code_bits(codes, count, condition.codes);
  }
  alignas(64) double gathered[kWord];
  const double* values = column.values.data() + begin;
  if (!positions.empty()) {
    for (std::int64_t i = 0; i < count; ++i) {
      gathered[i] = column.values[static_cast<std::size_t>(positions[static_cast<std::size_t>(begin + i)])];
    }
    values = gathered;
  }
  return datasets::between_bits(values, count, condition.min_val, condition.max_val);
}

// Rows are visited in chunks of kChunkWords words: each condition of a side fills the chunk's
// words in one pass (its kind and storage decided once per chunk), ANDed into the side's words.
constexpr std::int64_t kChunkWords = 64;

// ANDs the side's conditions into `words` over rows [begin, begin + count); false when no row
// of the chunk is left.
bool side_words(const MiningTable& table, const std::vector<Condition>& side, std::int64_t begin, std::int64_t count,
                std::span<const std::int64_t> positions, std::uint64_t* words) {
  const std::int64_t word_count = (count + kWord - 1) / kWord;
  for (std::int64_t w = 0; w < word_count; ++w) {
    const std::int64_t rows = std::min(kWord, count - w * kWord);
    // The last word may be partial, and its unused high bits must stay 0 or they would count as
    // rows. For 70 rows the second word covers 6 and starts as 63. A full word is set apart
    // because shifting a 64-bit value by 64 is undefined.
    words[w] = rows == kWord ? ~std::uint64_t{0} : ((std::uint64_t{1} << rows) - 1);
  }
  for (const Condition& condition : side) {
    std::uint64_t any = 0;
    for (std::int64_t w = 0; w < word_count; ++w) {
      // AND can only clear bits, so a word that is already empty needs no further test.
      if (words[w] == 0) continue;
      words[w] &= condition_word(table, condition, begin + w * kWord, std::min(kWord, count - w * kWord), positions);
      any |= words[w];
    }
    // When nothing is left, every word of the chunk is already 0, so the buffer is valid even
    // though the remaining conditions are skipped. A side without conditions matches every row.
    if (any == 0) return false;
  }
  return true;
}

}  // namespace

bool close_bounds(double a, double b) {
  // The tolerance scales with the larger value: 1000 and 1000.0005 are equal, while 0 and 1e-9 are
  // not. The exact test first also covers equal infinities, whose difference is NaN. Closeness
  // does not carry over from pair to pair, so it cannot serve as a key for ordering or hashing.
  return a == b || std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
}

bool Condition::operator==(const Condition& other) const {
  if (column != other.column || kind != other.kind) return false;
  // Only the fields that belong to the kind are compared; the bounds of a categorical condition
  // play no part.
  if (kind == FeatureKind::kCat) return codes == other.codes;
  return close_bounds(min_val, other.min_val) && close_bounds(max_val, other.max_val);
}

const std::vector<std::string>& metric_names() {
  // These names must match the ones metric_value accepts, since its error message lists them as
  // the known metrics.
  static const std::vector<std::string> names{"support",           "confidence", "coverage",  "interestingness",
                                              "comprehensibility", "amplitude",  "inclusion", "rhs_support"};
  return names;
}

double metric_value(const MinedRule& rule, const std::string& name) {
  if (name == "support") return rule.support;
  if (name == "confidence") return rule.confidence;
  if (name == "coverage") return rule.coverage;
  if (name == "interestingness") return rule.interestingness;
  if (name == "comprehensibility") return rule.comprehensibility;
  if (name == "amplitude") return rule.amplitude;
  if (name == "inclusion") return rule.inclusion;
  if (name == "rhs_support") return rule.rhs_support;
  std::string known;
  for (const std::string& metric : metric_names()) known += (known.empty() ? "" : ", ") + metric;
  throw common::InvalidArgument(common::str_cat("Unknown metric '", name, "'; the metrics are: ", known, "."));
}

// Adds to counts without resetting it, so the counts of separate row ranges can be summed in one
// object.
void add_counts(const MiningTable& table, const MinedRule& rule, std::span<const std::int64_t> positions,
                std::int64_t first_row, std::int64_t last_row, RuleCounts& counts) {
  std::uint64_t left[kChunkWords];
  std::uint64_t right[kChunkWords];
  // A chunk spans 64 words of 64 rows, or 4096. From row 0, 10000 rows make chunks of 4096, 4096
  // and 1808, the last with 29 words of which the final one holds 16 rows.
  for (std::int64_t begin = first_row; begin < last_row; begin += kChunkWords * kWord) {
    const std::int64_t count = std::min(kChunkWords * kWord, last_row - begin);
    const std::int64_t word_count = (count + kWord - 1) / kWord;
    const bool any_left = side_words(table, rule.antecedent, begin, count, positions, left);
    // The result can be ignored because a side with no match leaves all its words at 0.
    side_words(table, rule.consequent, begin, count, positions, right);
    for (std::int64_t w = 0; w < word_count; ++w) {
      // The consequent is counted even where the antecedent matches nothing, because rhs_support
      // is a share of all rows.
      counts.consequent += std::popcount(right[w]);
      if (!any_left) continue;
      counts.antecedent += std::popcount(left[w]);
      counts.both += std::popcount(left[w] & right[w]);
    }
  }
}

RuleCounts count_rule(const MiningTable& table, const MinedRule& rule, std::span<const std::int64_t> positions) {
  const std::int64_t rows = positions.empty() ? table.rows : static_cast<std::int64_t>(positions.size());
  RuleCounts counts;
  add_counts(table, rule, positions, 0, rows, counts);
  return counts;
}

std::int64_t count_condition(const MiningTable& table, const Condition& condition,
                             std::span<const std::int64_t> positions) {
  const std::int64_t rows = positions.empty() ? table.rows : static_cast<std::int64_t>(positions.size());
  std::int64_t total = 0;
  for (std::int64_t begin = 0; begin < rows; begin += kWord) {
    total += std::popcount(condition_word(table, condition, begin, std::min(kWord, rows - begin), positions));
  }
  return total;
}

// rows must be the number of rows the counts were taken over. With 100 rows, 40 antecedent, 50
// consequent and 30 joint matches, support is 0.3, coverage 0.4, rhs_support 0.5, confidence 30 /
// 40 = 0.75 and interestingness 0.75 * (0.3 / 0.5) * 0.7 = 0.315. Each ratio falls back to 0 where
// its divisor would be 0.
void set_metrics(const MiningTable& table, MinedRule& rule, const RuleCounts& counts, std::int64_t rows) {
  const double n = static_cast<double>(rows);
  rule.support = rows > 0 ? static_cast<double>(counts.both) / n : 0.0;
  rule.coverage = rows > 0 ? static_cast<double>(counts.antecedent) / n : 0.0;
  rule.rhs_support = rows > 0 ? static_cast<double>(counts.consequent) / n : 0.0;
  rule.confidence =
      counts.antecedent > 0 ? static_cast<double>(counts.both) / static_cast<double>(counts.antecedent) : 0.0;
  // Amplitude: one minus the mean share of its column's range that a condition admits;
  // a categorical condition adds nothing but counts, a constant column admits all of it.
  double widths = 0.0;
  std::size_t features = 0;
  for (const auto* side : {&rule.antecedent, &rule.consequent}) {
    for (const Condition& condition : *side) {
      ++features;
      if (condition.kind == FeatureKind::kCat) continue;
      const MiningColumn& column = table.columns[static_cast<std::size_t>(condition.column)];
      const double range = column.max_val - column.min_val;
      widths += range > 0.0 ? (condition.max_val - condition.min_val) / range : 1.0;
    }
  }
  // A condition from 2 to 4 on a column ranging from 0 to 10 has width 0.2. Beside one categorical
  // condition that gives 1 - 0.2 / 2 = 0.9.
  rule.amplitude = features > 0 ? 1.0 - widths / static_cast<double>(features) : 0.0;
  const double a = static_cast<double>(rule.antecedent.size());
  const double c = static_cast<double>(rule.consequent.size());
  // Fewer antecedent conditions make a rule easier to read: two against one consequent give log 2
  // / log 4 = 0.5, and one against one gives about 0.63.
  rule.comprehensibility = a + c > 0.0 ? std::log(1.0 + c) / std::log(1.0 + a + c) : 0.0;
  rule.inclusion = table.columns.empty() ? 0.0 : (a + c) / static_cast<double>(table.columns.size());
  // Uses the support, rhs_support and confidence set above, so it has to come after them.
  rule.interestingness =
      rule.rhs_support > 0.0 ? rule.confidence * (rule.support / rule.rhs_support) * (1.0 - rule.support) : 0.0;
}

double weighted_fitness(const MinedRule& rule, std::span<const std::pair<std::string, double>> weights) {
  double total = 0.0;
  double weight_sum = 0.0;
  for (const auto& [name, weight] : weights) {
    total += weight * metric_value(rule, name);
    weight_sum += weight;
  }
  // Dividing by the sum makes only the proportions of the weights matter. Weights 2 and 1 on
  // values 0.3 and 0.75 give 1.35 / 3 = 0.45.
  return total / weight_sum;
}

}  // namespace pellar::engine::anomaly_detection::core
