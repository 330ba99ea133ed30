#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// How a builder keeps its four feature kinds apart when names are given to one kind, over
// labels numbered so that equal labels share a number: which names are no feature, what
// each kind's list keeps, and which features become the opposite kind.

/// The feature kinds the builders keep apart.
enum class FeatureKind { kCategorical, kContinuous, kId, kDate };

inline constexpr std::size_t kFeatureKinds = 4;

/// The change that assigning `names` to one kind makes.
struct KindChange {
  /// Positions in `names` of names that are no feature, the first of each.
  std::vector<std::size_t> unknown;
  /// Positions in `names` that the kind's list holds from now on, in order (continuous
  /// names once each, the other kinds every name given).
  std::vector<std::size_t> assigned;
  /// For each other kind, the positions its list keeps: the first occurrence of each
  /// assigned name leaves it, once per time the name was assigned.
  std::array<std::vector<std::size_t>, kFeatureKinds> kept;
  /// For a categorical or continuous assignment, the positions in `features` that the
  /// opposite kind's list holds from now on: every feature of no kind, once each.
  bool sets_opposite = false;
  std::vector<std::size_t> opposite;
};

/// The kind that a categorical assignment fills with the features of no kind (continuous),
/// and the other way round.
FeatureKind opposite_kind(FeatureKind kind);

/// The change of assigning `names` to `kind`, given the features and every kind's list
/// (each a sequence of label numbers). Nothing changes when some name is unknown.
KindChange assign_kind(FeatureKind kind, std::span<const std::int64_t> names, std::span<const std::int64_t> features,
                       const std::array<std::span<const std::int64_t>, kFeatureKinds>& lists);

}  // namespace pellar::core::datasets
