/*
 * Puts the values of every feature into rows of one shared shape, so that a single union and
 * group-by covers both frames. Both jobs start from that grouping: the first tallies the groups
 * per feature, the second filters them by the cuts the caller passes in. Collected rows are read
 * back by cell position, so a plan's column order and its reader must change together. A feature
 * is known only by its position in `columns`, so both plans and `found_categories` need the same
 * vector in the same order, and `cuts` must follow it too.
 */
#include "spark/calculation_handlers/category_chance_plans.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace pellar::spark::calculation_handlers {

using core::snapshots::TalliedFindings;
using core::snapshots::TallyCut;
using plans::call;
using plans::Cell;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;
using plans::Row;

namespace {

// Names and types follow the order of `CategorySlot`, whose value indexes both arrays and also
// picks the cell to read in `found_categories`.
constexpr std::size_t kSlots = 4;
constexpr const char* kSlotNames[kSlots] = {"t", "w", "r", "b"};
constexpr const char* kSlotTypes[kSlots] = {"string", "long", "double", "boolean"};

bool whole_type(const std::string& type) {
  return type == "byte" || type == "short" || type == "integer" || type == "long";
}

// A truth value counts as a number here, which lets `category_slot` pair it with a whole or
// floating column.
bool number_type(const std::string& type) {
  return whole_type(type) || plans::is_floating_type(type) || type == "boolean";
}

std::size_t slot_index(CategorySlot slot) { return static_cast<std::size_t>(slot); }

// The feature's value on `frame` in its slot's type.
Expr slot_value(const SlottedColumn& column, std::size_t frame) {
  // The type is looked up per frame because a feature may be an integer on one side and a long on
  // the other; the cast brings both to the slot's type before the union.
  const std::string& type = column.column.type_on(frame);
  const Expr present = plans::present_column(column.column.name, type);
  return column.slot == CategorySlot::kText ? present : present.cast(kSlotTypes[slot_index(column.slot)]);
}

// One frame's rows as (f, t, w, r, b, side): each feature's value in its slot, the others null.
Expr stacked_side(const std::vector<SlottedColumn>& columns, std::size_t frame) {
  std::vector<Expr> items;
  items.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::vector<Expr> fields = {lit_int(static_cast<std::int64_t>(i)).alias("f")};
    for (std::size_t s = 0; s < kSlots; ++s) {
      // The unused slots hold nulls cast to their slot's type, so that all structs share one
      // schema, as the elements of an array must.
      const Expr value =
          s == slot_index(columns[i].slot) ? slot_value(columns[i], frame) : plans::null_lit().cast(kSlotTypes[s]);
      fields.push_back(value.alias(kSlotNames[s]));
    }
    items.push_back(call("struct", std::move(fields)));
  }
  std::vector<Expr> out = {field("e.f").alias("f")};
  for (const char* name : kSlotNames) out.push_back(field(std::string("e.") + name).alias(name));
  out.push_back(field("side"));
  // The explode gives one row per feature for each input row: 1000 rows with 3 features become
  // 3000, from one read of the frame.
  return plans::input_frame(frame)
      .select(
          {call("explode", {call("array", std::move(items))}).alias("e"), plans::side_tag(frame == 1).alias("side")})
      .select(std::move(out));
}

// `when` without an otherwise is null where the condition does not hold, and `count` skips nulls.
Expr count_if(const Expr& condition) { return call("count", {plans::when(condition, lit_int(1))}); }

// Every feature's categories with the rows of each side: (f, t, w, r, b, c0, c1).
Expr grouped_categories(const std::vector<SlottedColumn>& columns) {
  std::vector<Expr> keys = {field("f")};
  for (const char* name : kSlotNames) keys.push_back(field(name));
  // A group-by treats nulls as equal, so a feature's missing cells form one group with four null
  // slots.
  return stacked_side(columns, 0)
      .union_all(stacked_side(columns, 1))
      .group_by(std::move(keys))
      .agg({count_if(field("side").eq(lit_int(0))).alias("c0"), count_if(field("side").eq(lit_int(1))).alias("c1")});
}

// At most one slot of a row is filled, so four nulls mean a missing cell whatever the feature's
// slot is.
Expr missing_key() {
  Expr all_null = field(kSlotNames[0]).is_null();
  for (std::size_t s = 1; s < kSlots; ++s) all_null = all_null && field(kSlotNames[s]).is_null();
  return all_null;
}

// A group exists only through its rows, so c0 and c1 are not both 0 and these two tests exclude
// each other.
Expr only_base() { return field("c1").eq(lit_int(0)); }
Expr only_comparison() { return field("c0").eq(lit_int(0)); }

}  // namespace

std::optional<CategorySlot> category_slot(const std::string& base_type, const std::string& comparison_type) {
  if (plans::is_text_type(base_type) || plans::is_text_type(comparison_type)) {
    if (plans::is_text_type(base_type) && plans::is_text_type(comparison_type)) return CategorySlot::kText;
    return std::nullopt;
  }
  if (!number_type(base_type) || !number_type(comparison_type)) return std::nullopt;
  // Two booleans must be caught before the fallback. For example, integer with long gives kWhole,
  // while boolean with integer fails both tests and gives kReal.
  if (base_type == "boolean" && comparison_type == "boolean") return CategorySlot::kTruth;
  if (whole_type(base_type) && whole_type(comparison_type)) return CategorySlot::kWhole;
  return CategorySlot::kReal;
}

Expr category_tally_plan(const std::vector<SlottedColumn>& columns) {
  // Categories both sides hold get null for `s`, `k` and `m`, so they collapse into one group per
  // feature. With c0 = 3 and c1 = 0 the keys are s = 0, k = 3; with c0 = 2 and c1 = 5 they are
  // null. The sum in `k` is the holding side's count, as the other is 0.
  const Expr one_side = only_base() || only_comparison();
  const Expr side = plans::when(only_base(), lit_int(0)).when(only_comparison(), lit_int(1)).alias("s");
  const Expr rows = plans::when(one_side, field("c0") + field("c1")).alias("k");
  const Expr missing = plans::when(one_side, missing_key()).alias("m");
  std::vector<Expr> aggregates = {call("count", {lit_int(1)})};
  // Five aggregates per side, in the order `counted_categories` reads them. The minimum looks only
  // at counts above 0, so a category absent from a side does not pull it down to 0.
  for (const char* counted : {"c0", "c1"}) {
    aggregates.push_back(call("sum", {field(counted)}));
    aggregates.push_back(count_if(field(counted).eq(lit_int(1))));
    aggregates.push_back(count_if(field(counted).eq(lit_int(2))));
    aggregates.push_back(count_if(field(counted).gt(lit_int(0))));
    aggregates.push_back(call("min", {plans::when(field(counted).gt(lit_int(0)), field(counted))}));
  }
  return grouped_categories(columns).group_by({field("f"), side, rows, missing}).agg(std::move(aggregates));
}

std::vector<CountedCategories> counted_categories(std::span<const Row> rows, std::size_t features) {
  std::vector<CountedCategories> out(features);
  for (const Row& row : rows) {
    // A row without a usable feature number is skipped; a feature without rows keeps its default
    // counts.
    const std::int64_t f = cell_at(row, 0).as_int(-1);
    if (f < 0 || static_cast<std::size_t>(f) >= features) continue;
    CountedCategories& counted = out[static_cast<std::size_t>(f)];
    const std::int64_t categories = cell_at(row, 4).as_int();
    core::snapshots::CategorySide* sides[] = {&counted.base, &counted.comparison};
    std::int64_t* counts[] = {&counted.base_count, &counted.comparison_count};
    for (std::size_t side = 0; side < 2; ++side) {
      // Cells 0 to 3 are the keys and 4 the number of categories; the base's five aggregates begin
      // at 5, the comparison's at 10.
      const std::size_t at = 5 + 5 * side;
      // A feature's groups are disjoint, so adding over them, shared group included, gives each
      // side's totals.
      sides[side]->rows += cell_at(row, at).as_int();
      sides[side]->singletons += cell_at(row, at + 1).as_int();
      sides[side]->doubletons += cell_at(row, at + 2).as_int();
      *counts[side] += cell_at(row, at + 3).as_int();
      // Of the categories both sides hold (a group without a side), the fewest rows of one.
      if (cell_at(row, 1).is_null()) sides[side]->add_shared(cell_at(row, at + 4).as_int(0));
    }
    const Cell& side = cell_at(row, 1);
    // The shared group feeds the side totals above but belongs to neither tally.
    if (side.is_null()) continue;
    core::snapshots::CategoryTally& tally = side.as_int() == 0 ? counted.missing : counted.unknown;
    const std::int64_t held = cell_at(row, 2).as_int();
    // The missing value is a single category, so its group's `k` is its row count and is kept
    // apart from the tally of present values.
    if (cell_at(row, 3).kind == Cell::Kind::kBool && cell_at(row, 3).integer != 0) {
      tally.missing_rows = held;
    } else {
      // Seven comparison-only categories seen once each arrive as s = 1, k = 1 with a count of 7,
      // and add 7 to `unknown.categories[1]`.
      tally.categories[held] += categories;
    }
  }
  return out;
}

// A cut with `rows` of 0 takes no present category, yet it may still take the missing value, so
// both are tested on each side.
bool takes_any(const TalliedFindings& cuts) {
  return cuts.missing.rows > 0 || cuts.missing.missing || cuts.unknown.rows > 0 || cuts.unknown.missing;
}

Expr found_categories_plan(const std::vector<SlottedColumn>& columns, const std::vector<TalliedFindings>& cuts) {
  // Gives the condition for one side's cut, or nothing where the cut takes nothing, so that no
  // empty term enters the filter.
  auto side_taken = [](const TallyCut& cut, const Expr& only, const Expr& rows) -> std::optional<Expr> {
    std::optional<Expr> taken;
    // Every category at the cut's row count is brought back, even if the cut takes only some of
    // them; `taken` settles the ties on the driver.
    if (cut.rows > 0) taken = only && !missing_key() && rows.ge(lit_int(cut.rows));
    if (cut.missing) {
      const Expr missing = only && missing_key();
      taken = taken ? (*taken || missing) : missing;
    }
    return taken;
  };
  std::optional<Expr> kept;
  for (std::size_t i = 0; i < cuts.size() && i < columns.size(); ++i) {
    std::optional<Expr> feature;
    for (auto taken : {side_taken(cuts[i].missing, only_base(), field("c0")),
                       side_taken(cuts[i].unknown, only_comparison(), field("c1"))}) {
      if (taken) feature = feature ? (*feature || *taken) : *taken;
    }
    if (!feature) continue;
    // The condition is tied to its feature number, since the cuts differ by feature while the
    // grouping holds them all.
    const Expr one = field("f").eq(lit_int(static_cast<std::int64_t>(i))) && *feature;
    kept = kept ? (*kept || one) : one;
  }
  std::vector<Expr> out = {field("f")};
  for (const char* name : kSlotNames) out.push_back(field(name));
  out.push_back(field("c0"));
  out.push_back(field("c1"));
  // With no cut to apply, the false literal keeps the plan valid and returns no rows.
  return grouped_categories(columns).filter(kept ? *kept : plans::lit_bool(false)).select(std::move(out));
}

namespace {

// Whether `a` comes before `b`, two values of one slot.
bool value_before(const Cell& a, const Cell& b) {
  // The kinds decide the comparison: a double on either side compares both as doubles, and the
  // rest, truth values included, by their integer.
  if (a.kind == Cell::Kind::kText && b.kind == Cell::Kind::kText) return a.text < b.text;
  if (a.kind == Cell::Kind::kDouble || b.kind == Cell::Kind::kDouble) return a.as_double() < b.as_double();
  return a.integer < b.integer;
}

// A value of the feature's slot as the side's own type holds it.
Cell as_side_type(const Cell& value, const std::string& type) {
  if (value.is_null()) {
    return plans::is_floating_type(type) ? Cell::real(std::numeric_limits<double>::quiet_NaN()) : Cell::null();
  }
  // Only values grouped as doubles need converting back: a 3 from an integer column set against a
  // double one was grouped as 3.0 and becomes 3 again.
  if (value.kind != Cell::Kind::kDouble) return value;
  if (whole_type(type)) return Cell::whole(static_cast<std::int64_t>(value.number));
  if (type == "boolean") return Cell::boolean(value.number != 0.0);
  return value;
}

struct Candidate {
  std::int64_t rows;
  Cell value;
};

// The categories a cut takes of one side's candidates.
std::vector<Cell> taken(std::vector<Candidate> candidates, bool missing_found, const TallyCut& cut,
                        const std::string& type) {
  // Most rows first, then value order, so the result does not depend on the order in which Spark
  // returns rows. With `cut.rows` 3 and `at_rows` 1, the candidates a:5, c:3, b:3 give a and b.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rows != b.rows) return a.rows > b.rows;
    return value_before(a.value, b.value);
  });
  std::vector<Cell> out;
  std::int64_t at_cut = 0;
  for (const Candidate& candidate :
       cut.rows > 0 ? std::span<const Candidate>(candidates) : std::span<const Candidate>()) {
    // The sort lets the loop stop at the first candidate below the cut, or at the first tie past
    // `at_rows`.
    if (candidate.rows < cut.rows) break;
    if (candidate.rows == cut.rows && at_cut++ >= cut.at_rows) break;
    out.push_back(as_side_type(candidate.value, type));
  }
  // The missing value comes last and does not use up `at_rows`.
  if (missing_found) out.push_back(as_side_type(Cell::null(), type));
  return out;
}

}  // namespace

std::vector<FoundCategories> found_categories(std::span<const Row> rows, const std::vector<SlottedColumn>& columns,
                                              const std::vector<TalliedFindings>& cuts) {
  const std::size_t features = std::min(columns.size(), cuts.size());
  std::vector<std::array<std::vector<Candidate>, 2>> candidates(features);
  std::vector<std::array<bool, 2>> missing(features, {false, false});
  for (const Row& row : rows) {
    const std::int64_t f = cell_at(row, 0).as_int(-1);
    if (f < 0 || static_cast<std::size_t>(f) >= features) continue;
    const std::size_t i = static_cast<std::size_t>(f);
    // Cell 6 is the comparison's count. The plan keeps one-sided categories only, so 0 there means
    // that the base holds this one.
    const std::size_t side = cell_at(row, 5 + 1).as_int() == 0 ? 0 : 1;
    const Cell& value = cell_at(row, 1 + slot_index(columns[i].slot));
    // The feature's own slot is the one filled for a present value, so a null in it marks the
    // missing category.
    if (value.is_null()) {
      missing[i][side] = true;
      continue;
    }
    candidates[i][side].push_back({cell_at(row, 5 + side).as_int(), value});
  }
  std::vector<FoundCategories> out(features);
  for (std::size_t i = 0; i < features; ++i) {
    const plans::PairedColumn& column = columns[i].column;
    out[i].missing = taken(std::move(candidates[i][0]), missing[i][0] && cuts[i].missing.missing, cuts[i].missing,
                           column.type_on(0));
    out[i].unknown = taken(std::move(candidates[i][1]), missing[i][1] && cuts[i].unknown.missing, cuts[i].unknown,
                           column.type_on(1));
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
