#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Conditions answered from table columns: numeric columns as NumPy compares them, columns
// of plain texts (every present value a text, see `TableColumn::plain_texts`) as Python
// compares texts, code point by code point (which is the byte order of their UTF-8). A
// comparison with a missing cell is unknown (see `kUnknownEntry`), so that a row missing a
// compared value is selected by no comparison and by no negation of one. A comparison that the frame
// library would refuse (ordering a text against a number), or that needs its own rules
// (date-times, categories, other objects), is not answered here.

/// The mask of the comparison `node` (whose left side is the column `left`; `right` is the
/// column of its right side, or null for a literal), or nothing when it is not answered
/// natively.
std::optional<Mask> compare_table_columns(const ConditionNode& node, const TableColumn& left, const TableColumn* right);

/// The mask of a comparison or membership leaf of a condition, or nothing when the leaf
/// cannot be answered by the caller's columns.
using LeafMask = std::function<std::optional<Mask>(const ConditionNode&)>;

/// The mask of `tree` over `rows` rows: its leaves answered by `leaf`, joined, grouped and
/// negated here (a leaf may answer `kUnknownEntry`; the mask returned holds 0 and 1 only).
/// Nothing as soon as one leaf gives nothing.
std::optional<Mask> combine_condition(const ConditionTree& tree, std::int64_t rows, const LeafMask& leaf);

/// The mask's entries at `rows`: out[i] = mask[rows[i]].
Mask take_mask(std::span<const std::uint8_t> mask, std::span<const std::int64_t> rows);

}  // namespace pellar::core::datasets
