/*
 * Checks how a pandas merge, join or explode is reduced to a record of its keys, and what that
 * record can answer later. A call is described by its arguments and by what is known of both
 * tables' columns and index levels; merge_keys turns this into the key columns of each side, or
 * into nullopt where they cannot be named. Later helpers take the record to find the right key in
 * a table, to tell which left records were repeated, and to tell what part a parent played. That
 * last question rests on table identities, which travel inside the record.
 */
#include "engine/entities/scanner/merge_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::entities::scanner {
namespace {

using Columns = std::vector<std::string>;

/// A merge call as its key arguments and `how` alone name it: no index, no column of either
/// table known.
MergeCall arguments_of(Columns on, Columns left_on, Columns right_on, std::string how) {
  MergeCall call;
  call.on = std::move(on);
  call.left_on = std::move(left_on);
  call.right_on = std::move(right_on);
  call.how = std::move(how);
  return call;
}

// Nothing is known of the tables here, so a call that names no key gives nullopt. With the columns
// known, as in the test of merge shapes, the same call falls back on the columns both tables
// share.
TEST(MergeKeys, TheCallsArgumentsNameEachTablesKey) {
  struct Case {
    const char* what;
    Columns on, left_on, right_on;
    std::string how;
    std::optional<MergeKeys> keys;
  };
  const Case cases[] = {
      {"one key of both", {"product"}, {}, {}, "inner", MergeKeys{{"product"}, {"product"}, "inner"}},
      {"keys of two columns",
       {"store", "product"},
       {},
       {},
       "left",
       MergeKeys{{"store", "product"}, {"store", "product"}, "left"}},
      {"each side its own", {}, {"product"}, {"sku"}, "outer", MergeKeys{{"product"}, {"sku"}, "outer"}},
      {"the left key alone: pandas asks for the right's too", {}, {"product"}, {}, "inner", std::nullopt},
      {"no how read is an inner merge", {"product"}, {}, {}, "", MergeKeys{{"product"}, {"product"}, "inner"}},
      {"no key named", {}, {}, {}, "inner", std::nullopt},
      {"a cross merge matches nothing", {}, {}, {}, "cross", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_keys(arguments_of(c.on, c.left_on, c.right_on, c.how)), c.keys) << c.what;
  }
}

// Builds an inner merge of two tables that share store and product in opposite orders, so the
// expected keys show whose order counts. The right index is named product; the left one has no
// name and cannot serve as a key.
MergeCall call_of(Columns on, Columns left_on, Columns right_on, bool left_index, bool right_index) {
  MergeCall call = arguments_of(std::move(on), std::move(left_on), std::move(right_on), "inner");
  call.left_index = left_index;
  call.right_index = right_index;
  call.left_columns = {"sale_id", "store", "product", "paid"};
  call.right_columns = {"product", "price", "store"};
  call.left_levels = {""};
  call.right_levels = {"product"};
  return call;
}

// A join matches the left table's columns, or its index when `on` is empty, with the right table's
// index. Only the levels are filled in, since the right's columns play no part in the match.
MergeCall join_of(Columns on, Columns right_levels) {
  MergeCall call = join_call(std::move(on), "left");
  call.left_levels = {""};
  call.right_levels = std::move(right_levels);
  return call;
}

TEST(MergeKeys, EachMergeShapeIsKeyedAsPandasKeysIt) {
  struct Case {
    const char* what;
    MergeCall call;
    std::optional<MergeKeys> keys;
  };
  MergeCall cross = call_of({}, {}, {}, false, false);
  // The two tables still share store and product, so the nullopt expected below shows that a cross
  // merge never falls back on shared columns.
  cross.how = "cross";
  MergeCall nothing_shared = call_of({}, {}, {}, false, false);
  nothing_shared.right_columns = {"sku", "price"};
  MergeCall unnamed_column = call_of({}, {}, {}, false, false);
  // Marks that some column's name could not be read as text. The list of shared columns may then
  // be incomplete and cannot be used as the key, while a key named by `on` does not depend on that
  // list.
  unnamed_column.names_read = false;
  MergeCall named_key_beside_unnamed = call_of({"product"}, {}, {}, false, false);
  named_key_beside_unnamed.names_read = false;
  MergeCall both_indexes = call_of({}, {}, {}, true, true);
  // An index takes part under the name of its level, so both sides need a named one. The helper
  // leaves the left's unnamed, which would make this case nullopt.
  both_indexes.left_levels = {"product"};
  // The two key lists pair up by position and so must be of one length: two columns against one
  // column or one level give nullopt. A side must also be keyed in one way only, by columns or by
  // its index. Where an index is the key, its level's name is given as the column, as when
  // `left_on` product meets the right's index.
  const Case cases[] = {
      {"no key named: the shared columns in the left's order", call_of({}, {}, {}, false, false),
       MergeKeys{{"store", "product"}, {"store", "product"}, "inner"}},
      {"the key named by `on`", call_of({"product"}, {}, {}, false, false),
       MergeKeys{{"product"}, {"product"}, "inner"}},
      {"keys as a list", call_of({}, {"store", "product"}, {"store", "product"}, false, false),
       MergeKeys{{"store", "product"}, {"store", "product"}, "inner"}},
      {"the left's column to the right's index", call_of({}, {"product"}, {}, false, true),
       MergeKeys{{"product"}, {"product"}, "inner"}},
      {"an unnamed left index to the right's column", call_of({}, {}, {"product"}, true, false), std::nullopt},
      {"both indexes", both_indexes, MergeKeys{{"product"}, {"product"}, "inner"}},
      {"a join on a column", join_of({"product"}, {"product"}), MergeKeys{{"product"}, {"product"}, "left"}},
      {"a join on two columns to two levels", join_of({"store", "product"}, {"store", "product"}),
       MergeKeys{{"store", "product"}, {"store", "product"}, "left"}},
      {"a join on more columns than levels", join_of({"store", "product"}, {"product"}), std::nullopt},
      {"a join of unnamed indexes", join_of({}, {""}), std::nullopt},
      {"`on` beside an index", call_of({"product"}, {}, {}, false, true), std::nullopt},
      {"the left key without the right", call_of({}, {"product"}, {}, false, false), std::nullopt},
      {"a side keyed by columns and its index", call_of({}, {"product"}, {"product"}, true, false), std::nullopt},
      {"keys of unlike lengths", call_of({}, {"store", "product"}, {"product"}, false, false), std::nullopt},
      {"no column shared", nothing_shared, std::nullopt},
      {"shared columns beside a column named by no text", unnamed_column, std::nullopt},
      {"a named key beside a column named by no text", named_key_beside_unnamed,
       MergeKeys{{"product"}, {"product"}, "inner"}},
      {"a cross merge matches nothing", cross, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_keys(c.call), c.keys) << c.what;
}

TEST(MergeKeys, TheRightKeyOfATableThatHoldsIt) {
  const MergeKeys sku{{"product"}, {"sku"}, "inner"};
  EXPECT_EQ(right_key_in(sku, {"sku", "price"}), Columns{"sku"});
  // Only the right side's name counts. The table holds product, which is the left's key, but no
  // sku.
  EXPECT_EQ(right_key_in(sku, {"product", "price"}), Columns{});
  const MergeKeys pair{{"store", "product"}, {"store", "product"}, "left"};
  // The columns come back in the order of the key, store first, although the table holds product
  // first. A key held in part, as in the check that follows, counts as not held.
  EXPECT_EQ(right_key_in(pair, {"product", "store", "price"}), (Columns{"store", "product"}));
  EXPECT_EQ(right_key_in(pair, {"product", "price"}), Columns{});
}

TEST(MergeKeys, TheRightKeyOfATableThatHoldsItOnlyAsItsIndex) {
  const MergeKeys product{{"product"}, {"product"}, "inner"};
  EXPECT_EQ(right_key_in_index(product, {"price"}, {"product"}), Columns{"product"});
  // A key that is also a column is left to right_key_in, so the two helpers do not both answer for
  // one table.
  EXPECT_EQ(right_key_in_index(product, {"product", "price"}, {"product"}), Columns{});
  EXPECT_EQ(right_key_in_index(product, {"price"}, {""}), Columns{});
  const MergeKeys pair{{"store", "product"}, {"store", "product"}, "left"};
  EXPECT_EQ(right_key_in_index(pair, {"price"}, {"product", "store"}), (Columns{"store", "product"}));
  // Here store is a column and product a level. A key split between the two is found by neither
  // helper.
  EXPECT_EQ(right_key_in_index(pair, {"store", "price"}, {"product"}), Columns{});
}

TEST(MergeKeys, TheLeftTablesIdentityGoesWithItsKeys) {
  MergeCall call = arguments_of({"customer"}, {}, {}, "left");
  // The identity is a plain number that merge_keys copies into its result. It serves for
  // comparison with a parent's identity and is not followed as an address.
  call.left_table = 0x1234;
  const std::optional<MergeKeys> keys = merge_keys(call);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->left_table, 0x1234U);
}

TEST(MergeKeys, ALeftMergeOrAnExplodeRepeatsTheLeftRecordsWhereAKeptIdentifierNamesThemAndRowsWereAdded) {
  struct Case {
    const char* what;
    MergeKeys made;
    // Columns that each tell the left table's rows apart on their own. Without such a column,
    // repeated values in the result could have been in the left table before the merge.
    Columns left_ids;
    Columns made_columns;
    std::int64_t left_rows, made_rows;
    // Empty where the figures do not prove a repeat.
    Columns repeated;
  };
  const MergeKeys left{{"customer"}, {"customer"}, "left"};
  const Columns merged{"customer", "month", "spend"};
  // An explode is recorded in the same type as a merge, so the later helpers take either one.
  const MergeKeys explode = explode_keys(0x1234);
  const Columns exploded{"order_id", "amount", "tag"};
  // A left merge keeps each left row at least once, so growth from 500 to 1500 rows must come from
  // repeats, and a key that was unique before now names them. An outer merge going from 500 to 520
  // may only have gained unmatched right rows, so growth proves nothing there. For an explode the
  // answer is the first identifier still among the made columns: number is gone, so order_id is
  // taken.
  const Case cases[] = {
      {"each customer matched by one row a month", left, {"customer"}, merged, 500, 1500, {"customer"}},
      {"each customer matched once at most", left, {"customer"}, merged, 500, 500, {}},
      {"a key that repeats in the left table already", left, {}, merged, 500, 1500, {}},
      {"a left key that is not the left table's identifier", left, {"account"}, merged, 500, 1500, {}},
      {"an inner merge keeps no left rows as such",
       {{"customer"}, {"customer"}, "inner"},
       {"customer"},
       merged,
       500,
       1500,
       {}},
      {"an outer merge adds the right table's unmatched rows",
       {{"customer"}, {"customer"}, "outer"},
       {"customer"},
       merged,
       500,
       520,
       {}},
      {"a key of two columns is not judged",
       {{"store", "day"}, {"store", "day"}, "left"},
       {"store"},
       {"store", "day"},
       500,
       1500,
       {}},
      {"each side's own key names the left's",
       {{"customer"}, {"client"}, "left"},
       {"customer"},
       merged,
       500,
       900,
       {"customer"}},
      {"orders repeated once for each further tag", explode, {"order_id"}, exploded, 1600, 3200, {"order_id"}},
      {"orders of one tag each keep their rows", explode, {"order_id"}, exploded, 1600, 1600, {}},
      {"the first identifier the exploded table keeps",
       explode,
       {"number", "order_id"},
       exploded,
       1600,
       3200,
       {"order_id"}},
      {"an identifier the exploded table no longer holds", explode, {"number"}, exploded, 1600, 3200, {}},
      {"a table without an identifier", explode, {}, exploded, 1600, 3200, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repeated_left_key(c.made, c.left_ids, c.made_columns, c.left_rows, c.made_rows), c.repeated) << c.what;
  }
  EXPECT_EQ(explode.left_table, 0x1234U);
}

TEST(MergeKeys, AParentFoldedInTheMergesStatementIsNoTableLookedUp) {
  struct Case {
    const char* what;
    MergeKeys made;
    std::uintptr_t parent;
    std::int64_t parent_rows;
    bool folded;
  };
  // The orders (0x10) joined to the flags of their tags (0x20, one row a tag) folded to one
  // row an order (0x30) in the join's statement.
  const MergeKeys joined{{"order_id"}, {"order_id"}, "left", 0x10, 0x30, 1600, true};
  MergeKeys on_columns = joined;
  on_columns.right_by_index = false;
  MergeKeys unread = joined;
  // Minus one stands for a count that was not read. Compared as it is, it would make a parent of
  // 3200 rows look larger than the lookup, so it has to be ruled out first.
  unread.right_rows = -1;
  // A parent counts as folded when it is neither the left table nor the lookup, the lookup was
  // matched by its index, and the parent has more rows than the lookup: 3200 tag rows against 1600
  // orders. With 1600 rows on both sides nothing shows that rows were combined.
  const Case cases[] = {
      {"the tag rows folded to one row an order", joined, 0x20, 3200, true},
      {"the left table", joined, 0x10, 3200, false},
      {"the table looked up itself", joined, 0x30, 1600, false},
      {"a parent of as many rows as the lookup", joined, 0x20, 1600, false},
      {"a lookup matched on its columns (a filter of the parent's rows, perhaps)", on_columns, 0x20, 3200, false},
      {"a lookup whose rows were not read", unread, 0x20, 3200, false},
      {"an explode looks nothing up", explode_keys(0x10), 0x20, 3200, false},
  };
  for (const Case& c : cases) EXPECT_EQ(folded_into_lookup(c.made, c.parent, c.parent_rows), c.folded) << c.what;
}

TEST(MergeKeys, TheLeftParentIsTheLeftTableOrTheOneTableAnExplodeWasMadeFrom) {
  const MergeKeys left{{"customer"}, {"customer"}, "left", 0x10};
  // The last argument is the number of parents the made table has.
  EXPECT_TRUE(is_left_parent(left, 0x10, 2));
  EXPECT_FALSE(is_left_parent(left, 0x20, 2));
  EXPECT_FALSE(is_left_parent(left, 0x20, 1)) << "a merge's left table is known by its identity alone";
  // The left table was never set and the parent's identity is 0. Two unknown identities must not
  // pass for one table.
  EXPECT_FALSE(is_left_parent({{"customer"}, {"customer"}, "left"}, 0, 1)) << "an unknown left table";
  EXPECT_TRUE(is_left_parent(explode_keys(0x10), 0x10, 1));
  // An explode has one input, so a sole parent is taken as the left table even if its identity
  // differs. With two parents, as in the next check, only the identity could decide, and it does
  // not match.
  EXPECT_TRUE(is_left_parent(explode_keys(0x30), 0x10, 1)) << "a step chained before the explode";
  EXPECT_FALSE(is_left_parent(explode_keys(0x30), 0x10, 2));
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
