/*
 * Checks the rules by which a search for the origin of repeated records moves from a table to its
 * parents. lookup_keys gives one list of columns for each parent, in the parents' order; a filled
 * list names the key through which a lookup table is reached, an empty one means no key is used.
 * It decides from row counts and, where these were read, from the merge keys known to repeat in a
 * parent. Two smaller checks tell which test walks through keys and at which tables its walk
 * stops.
 */
#include "engine/implementations/rca/lookup_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::implementations::rca {
namespace {

using Columns = std::vector<std::string>;

const Columns kSales{"sale_id", "product", "quantity", "paid"};
// Shares only product with the sales, so no other key can come out of a merge of these two tables.
const Columns kPrices{"product", "price"};
const Columns kMerged{"sale_id", "product", "quantity", "paid", "price"};

TEST(LookupKeys, TheWalkReachesALookupThroughTheKeyOnlyWhereTheMergeRepeatedRecords) {
  struct Case {
    const char* what;
    Columns table;
    std::size_t rows;
    std::vector<ParentTable> parents;
    std::vector<Columns> keys;
  };
  // A parent is given as its columns, its rows and whether the walk follows it already. A key is
  // sought only for a parent not followed, and only if the table has more rows than a followed
  // one: 2760 against 2400 shows that the lookup repeated sales, 2400 against 2400 does not. The
  // key is what the lookup shares with the table and with each followed parent. In the last case
  // store is missing from the second parent and region from the first, which leaves product.
  const Case cases[] = {
      {"a lookup that repeats the sales",
       kMerged,
       2760,
       {{kSales, 2400, true}, {kPrices, 46, false}},
       {{}, {"product"}}},
      {"the lookup first", kMerged, 2760, {{kPrices, 46, false}, {kSales, 2400, true}}, {{"product"}, {}}},
      {"a merge that kept the rows: the sales repeat of their own",
       kMerged,
       2400,
       {{kSales, 2400, true}, {kPrices, 40, false}},
       {{}, {}}},
      {"both parents followed", kMerged, 2760, {{kSales, 2400, true}, {kPrices, 46, true}}, {{}, {}}},
      {"no parent followed", kMerged, 2760, {{kSales, 2400, false}, {kPrices, 46, false}}, {{}, {}}},
      {"one parent", kMerged, 2760, {{kPrices, 46, false}}, {{}}},
      {"a shared column the table dropped",
       {"sale_id", "quantity", "paid", "price"},
       2760,
       {{kSales, 2400, true}, {kPrices, 46, false}},
       {{}, {}}},
      {"a key of two columns, in the lookup's order",
       {"sale_id", "store", "product", "price"},
       900,
       {{{"sale_id", "store", "product"}, 800, true}, {{"product", "store", "price"}, 30, false}},
       {{}, {"product", "store"}}},
      {"only the columns every repeated parent holds",
       {"sale_id", "store", "product", "region", "price"},
       900,
       {{{"sale_id", "store", "product"}, 800, true},
        {{"sale_id", "product", "region"}, 700, true},
        {{"product", "store", "region", "price"}, 30, false}},
       {{}, {}, {"product"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_keys(c.table, c.rows, c.parents), c.keys) << c.what;
}

TEST(LookupKeys, ALookupThatRepeatsTheMergesKeyIsReachedThroughItWhateverTheRows) {
  struct Case {
    const char* what;
    std::size_t rows;
    std::vector<ParentTable> parents;
    // One entry for each parent, in the same order: the merge key if it repeats within that
    // parent, otherwise empty.
    std::vector<Columns> repeated;
    std::vector<Columns> keys;
  };
  const std::vector<ParentTable> sales_then_prices{{kSales, 2400, true}, {kPrices, 40, false}};
  // Row counts can hide a repeat: an inner merge may drop as many unmatched sales as a doubled key
  // adds, so 2400 rows stay 2400. A filled entry therefore settles the matter whatever the rows.
  // With empty entries, or no list at all, the row rule applies, and 2760 rows against 2400 still
  // give product. If no parent is followed, even a repeated key gives nothing.
  const Case cases[] = {
      {"unmatched sales dropped as many rows as the doubled key repeated",
       2400,
       sales_then_prices,
       {{}, {"product"}},
       {{}, {"product"}}},
      {"fewer rows than the sales", 2100, sales_then_prices, {{}, {"product"}}, {{}, {"product"}}},
      {"the lookup first", 2400, {{kPrices, 40, false}, {kSales, 2400, true}}, {{"product"}, {}}, {{"product"}, {}}},
      {"a lookup of one row a key keeps the rows' rule", 2400, sales_then_prices, {{}, {}}, {{}, {}}},
      {"no key read keeps the rows' rule", 2760, sales_then_prices, {}, {{}, {"product"}}},
      {"no parent followed", 2400, {{kSales, 2400, false}, {kPrices, 40, false}}, {{}, {"product"}}, {{}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_keys(kMerged, c.rows, c.parents, c.repeated), c.keys) << c.what;
}

TEST(LookupKeys, OnlyTheRepeatedRecordsTestGoesThroughKeys) {
  // The choice goes by the test's name; the others get no key.
  EXPECT_TRUE(finds_repeated_records("scan_duplicate_rows"));
  for (const char* name : {"scan_missing_data", "scan_outliers", "scan_sparsity", ""})
    EXPECT_FALSE(finds_repeated_records(name)) << name;
}

TEST(LookupKeys, TheRepeatedRecordsWalkStopsAtATableCombinedFromItsParentsRows) {
  struct Case {
    const char* what;
    std::vector<std::string> table;
    std::size_t rows;
    ParentTable parent;
    bool combined;
  };
  const std::vector<std::string> purchases{"customer", "month", "category", "amount"};
  // Two signs are needed together: fewer rows than the parent, and a column the parent does not
  // hold. The pivot has both, 1500 rows against 3000 and the new column books. A filter only loses
  // rows, the added column net leaves 3000 rows, and a melt brings new columns but grows to 6000,
  // so none of these stops the walk.
  const Case cases[] = {
      {"purchases pivoted one row a customer and month",
       {"customer", "month", "books", "games", "garden"},
       1500,
       {purchases, 3000, true},
       true},
      {"a group's aggregates", {"customer", "orders", "spend"}, 500, {purchases, 3000, true}, true},
      {"a filter keeps the columns", purchases, 2000, {purchases, 3000, true}, false},
      {"a selection of columns", {"customer", "amount"}, 3000, {purchases, 3000, true}, false},
      {"a filter and a selection of columns", {"customer", "amount"}, 2000, {purchases, 3000, true}, false},
      {"an added column keeps the rows",
       {"customer", "month", "category", "amount", "net"},
       3000,
       {purchases, 3000, true},
       false},
      {"a melt adds rows", {"customer", "variable", "value"}, 6000, {purchases, 3000, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(combined_from(c.table, c.rows, c.parent), c.combined) << c.what;
}

}  // namespace
}  // namespace pellar::engine::implementations::rca
