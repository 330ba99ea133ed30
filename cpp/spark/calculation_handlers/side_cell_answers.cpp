/*
 * Counts a score's rows once per dataset, slot and cell inside Spark, then spreads those counts
 * over the sides on the driver, so a side needs no aggregate of its own. Each plan pairs with a
 * reader: one pair keeps the score as a category, the other as a number beside a missing flag.
 * Both readers look up sides through the same index built from the layout, so a plan's result must
 * be read with the layout that planned it.
 */
#include "spark/calculation_handlers/side_cell_answers.hpp"

#include <algorithm>
#include <utility>

#include "spark/calculation_handlers/drift_category_plans.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;
using plans::Row;

namespace {

// Per slot and cell (shifted by one), the sides holding it.
std::vector<std::vector<std::vector<std::int64_t>>> sides_of_cells(const CellLayout& layout) {
  std::vector<std::vector<std::vector<std::int64_t>>> holding(layout.slots());
  // Cells run from -1 to `last_cell()`, hence two extra places: a last cell of 3 gives five
  // entries, with cell -1 at index 0 and cell 3 at index 4.
  for (std::size_t slot = 0; slot < layout.slots(); ++slot)
    holding[slot].resize(static_cast<std::size_t>(layout.slot_feature(slot).last_cell() + 2));
  for (std::size_t s = 0; s < layout.sides.size(); ++s) {
    for (const std::int64_t cell : layout.sides[s].cells)
      holding[layout.slot(layout.sides[s])][static_cast<std::size_t>(cell + 1)].push_back(static_cast<std::int64_t>(s));
  }
  return holding;
}

// The sides holding cell `c` of slot `f`; none for a cell outside the layout.
const std::vector<std::int64_t>* holding_sides(const std::vector<std::vector<std::vector<std::int64_t>>>& holding,
                                               std::int64_t f, std::int64_t c) {
  // The signs are tested before the casts, since a negative number cast to an unsigned size would
  // become a huge index.
  if (f < 0 || static_cast<std::size_t>(f) >= holding.size() || c < -1 ||
      static_cast<std::size_t>(c + 1) >= holding[static_cast<std::size_t>(f)].size()) {
    return nullptr;
  }
  return &holding[static_cast<std::size_t>(f)][static_cast<std::size_t>(c + 1)];
}

}  // namespace

Expr cell_categories_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                          std::size_t datasets) {
  const auto type = types.find(score);
  const std::string score_type = type == types.end() ? std::string() : type->second;
  std::vector<Expr> parts;
  for (std::size_t k = 0; k < datasets; ++k) {
    // The score as the categories count it: its present value, the missing cell as null.
    parts.push_back(cell_rows_plan(layout, score, types, k, true, plans::present_column(score, score_type))
                        .group_by({field("k"), field("v"), field("f"), field("c")})
                        .count());
  }
  // `side_category_rows` closes a key as soon as the next row's key differs, so without this order
  // one value could come out several times for the same side.
  return union_of_parts(std::move(parts)).order_by({field("k"), field("v")});
}

std::vector<Row> side_category_rows(const CellLayout& layout, std::span<const Row> rows) {
  const auto holding = sides_of_cells(layout);
  std::vector<Row> out;
  // One running total per side, reused from key to key; `flush` sets it back to zero.
  std::vector<std::int64_t> counts(layout.sides.size(), 0);
  const auto flush = [&](const Row& key) {
    for (std::size_t s = 0; s < counts.size(); ++s) {
      if (counts[s] == 0) continue;
      out.push_back({cell_at(key, 0), cell_at(key, 1), plans::Cell::whole(static_cast<std::int64_t>(s)),
                     plans::Cell::whole(counts[s])});
      counts[s] = 0;
    }
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    // The fallbacks -1 and -2 both lie outside the layout, so a row that takes either one adds to
    // no side.
    const std::vector<std::int64_t>* sides =
        holding_sides(holding, cell_at(row, 2).as_int(-1), cell_at(row, 3).as_int(-2));
    if (sides != nullptr) {
      // A side holding cells 0 and 2, with 3 and 4 rows of the value, totals 7.
      for (const std::int64_t s : *sides) counts[static_cast<std::size_t>(s)] += cell_at(row, 4).as_int();
    }
    // A (dataset, value) key's rows follow one another in the query's order.
    const bool last = r + 1 == rows.size() || cell_at(rows[r + 1], 0).as_int(-1) != cell_at(row, 0).as_int(-1) ||
                      !same_category_key(cell_at(rows[r + 1], 1), cell_at(row, 1));
    if (last) flush(row);
  }
  return out;
}

Expr cell_values_plan(const CellLayout& layout, const std::string& score, const plans::ColumnTypes& types,
                      std::size_t datasets) {
  std::vector<Expr> parts;
  for (std::size_t k = 0; k < datasets; ++k) {
    // A null score becomes (1, 0.0) and a real zero (0, 0.0), so the flag keeps them in separate
    // groups. Readers take the six columns by position, the count last.
    parts.push_back(cell_rows_plan(layout, score, types, k, true)
                        .select({field("k"), field("f"), field("c"),
                                 plans::when(field("v").is_null(), lit_int(1)).otherwise(lit_int(0)).alias("missing"),
                                 call("coalesce", {field("v"), plans::lit_double(0.0)}).alias("value")})
                        .group_by({field("k"), field("f"), field("c"), field("missing"), field("value")})
                        .count());
  }
  return union_of_parts(std::move(parts));
}

NodeValueRows side_value_rows(const CellLayout& layout, const CellValueRows& rows) {
  const auto holding = sides_of_cells(layout);
  NodeValueRows out;
  const std::size_t count = std::min({rows.dataset.size(), rows.feature.size(), rows.cell.size(), rows.missing.size(),
                                      rows.values.size(), rows.rows.size()});
  for (std::size_t r = 0; r < count; ++r) {
    const std::vector<std::int64_t>* sides = holding_sides(holding, rows.feature[r], rows.cell[r]);
    if (sides == nullptr) continue;
    // Nothing is summed here: a value found in two cells of one side gives that side two entries.
    for (const std::int64_t s : *sides) {
      out.dataset.push_back(rows.dataset[r]);
      out.side.push_back(s);
      out.missing.push_back(rows.missing[r]);
      out.values.push_back(rows.values[r]);
      out.rows.push_back(rows.rows[r]);
    }
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
