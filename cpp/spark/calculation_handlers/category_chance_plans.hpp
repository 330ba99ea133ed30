#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/snapshots/category_chance.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_columns.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::calculation_handlers {

// The categories only one of two Spark datasets holds, for every categorical feature at once,
// counted where the rows are: both frames' rows (input frames 0 and 1) are grouped by feature
// and value, with the rows of each side. A first job brings back, per feature, each side's
// rows, values seen once and twice and categories, and a tally of the categories only one side
// holds (how many hold each count of rows): what the chance rule reads. A second job, run only
// where the rule finds something, brings back the categories found. A missing cell (a null,
// or NaN in a floating column) is one category.

/// The column of the grouping that holds a feature's values: one for each kind of value, so
/// that features of every type are grouped at once. A whole number against a floating one
/// (or a truth value against a number) is grouped as a double: Python takes 1, 1.0 and True for
/// one key.
enum class CategorySlot : std::uint8_t { kText, kWhole, kReal, kTruth };

/// The slot of a feature of `typeName()` `base_type` in the base frame and `comparison_type` in
/// the comparison one; none where its values are not grouped here (a decimal, a date, a nested
/// type, or a text against anything else).
std::optional<CategorySlot> category_slot(const std::string& base_type, const std::string& comparison_type);

/// One feature of both frames and its slot.
struct SlottedColumn {
  plans::PairedColumn column;
  CategorySlot slot = CategorySlot::kText;
};

/// The first job: rows (f, side, rows, missing, categories, then per side its rows, values
/// seen once, twice, its categories and the fewest rows of one of them) grouping each feature's categories by the side
/// that alone holds them (null for those both hold), their rows, and whether they are the missing value.
plans::Expr category_tally_plan(const std::vector<SlottedColumn>& columns);

/// One feature's counts from the first job's rows.
struct CountedCategories {
  core::snapshots::CategorySide base;
  core::snapshots::CategorySide comparison;
  core::snapshots::CategoryTally missing;  // the categories only the base holds
  core::snapshots::CategoryTally unknown;  // the categories only the comparison holds
  std::int64_t base_count = 0;             // the categories of each side, the missing value counted once
  std::int64_t comparison_count = 0;
};
std::vector<CountedCategories> counted_categories(std::span<const plans::Row> rows, std::size_t features);

/// Whether a feature's cuts take any category.
bool takes_any(const core::snapshots::TalliedFindings& cuts);

/// The second job: rows (f, text, whole, real, truth, base rows, comparison rows) of the
/// categories only one side holds with at least the rows of its side's cut (and the missing
/// value, where its cut takes it), of each feature whose cuts take any.
plans::Expr found_categories_plan(const std::vector<SlottedColumn>& columns,
                                  const std::vector<core::snapshots::TalliedFindings>& cuts);

/// The categories each feature's cuts take, from the second job's rows: of the categories of
/// the cut's rows, the first in value order. Each value is of its side's type (a double of
/// a whole-number side a whole number again); the missing value is null, or NaN on a floating
/// side.
struct FoundCategories {
  std::vector<plans::Cell> missing;  // only in the base
  std::vector<plans::Cell> unknown;  // only in the comparison
};
std::vector<FoundCategories> found_categories(std::span<const plans::Row> rows,
                                              const std::vector<SlottedColumn>& columns,
                                              const std::vector<core::snapshots::TalliedFindings>& cuts);

}  // namespace pellar::spark::calculation_handlers
