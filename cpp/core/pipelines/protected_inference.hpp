#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::pipelines {

// Two-class naive-Bayes inference of a group per key: every row carries a key code and the
// code of its evidence value; a key's class is 0 when
//   ln(prior0) + sum_v c_v * ln(P(v | 0)) >= ln(prior1) + sum_v c_v * ln(P(v | 1)),
// with c_v the number of the key's rows holding v, the terms added in the order in which the
// values first occur among the key's rows.

/// What a value's evidence lookup gave: its two log-likelihoods, or a failure met while it
/// was decoded or looked up.
enum class EvidenceState : std::uint8_t { kReady, kDecodeFailed, kLookupFailed };

struct KeyEvidence {
  /// Key code per row (0 .. keys-1 in ascending key order; negative: the row has no key).
  std::span<const std::int64_t> key_codes;
  std::int64_t keys = 0;
  /// Evidence value code per row (0 .. values-1).
  std::span<const std::int64_t> value_codes;
  std::span<const double> log_class0;
  std::span<const double> log_class1;
  std::span<const EvidenceState> states;
  double log_prior0 = 0.0;
  double log_prior1 = 0.0;
};

struct KeyClasses {
  /// The class of each key before `failed_key` (all keys when nothing failed).
  std::vector<std::uint8_t> classes;
  /// The first key (ascending) whose evidence failed, and the value that failed first in
  /// the order the rule visits them (decoding all of the key's values before any lookup); -1 if none.
  std::int64_t failed_key = -1;
  std::int64_t failed_value = -1;
};

KeyClasses infer_key_classes(const KeyEvidence& evidence);

/// The key code of every row: the position of its value among the distinct present values of
/// `keys` in ascending order (pandas' `factorize(sort=True)` codes), -1 where the value is
/// missing; and the number of keys. Nothing when the values compare neither as texts, as
/// numbers nor as date-times.
struct RowKeyCodes {
  std::vector<std::int64_t> codes;
  std::int64_t keys = 0;
};

std::optional<RowKeyCodes> sorted_key_codes(const datasets::TableColumn& keys);

/// The rows of one split whose key was decided, and the class inferred for each.
struct SplitClasses {
  std::vector<std::int64_t> positions;  // within the split
  std::vector<std::int64_t> classes;
};

/// The decided rows of each split, the splits' rows lying one after the other in
/// `key_codes` (`split_rows[s]` rows each); a row whose key is missing or was not decided
/// (at or past the failed key) is left out.
std::vector<SplitClasses> split_classes(std::span<const std::int64_t> key_codes,
                                        std::span<const std::int64_t> split_rows, const KeyClasses& decided);

}  // namespace pellar::core::pipelines
