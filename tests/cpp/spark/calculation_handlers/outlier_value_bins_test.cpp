/*
 * Runs the plans of the value bins and the range reads in plain C++, so their results can be
 * compared with in-memory answers without a Spark session. `evaluate` computes one column
 * expression over one row, and `rows_of` applies a frame's selects and filters with it, innermost
 * frame first. Two of the tests build stacked rows of (`f`, `v`), run a plan over them and compare
 * by position, so they need the row order kept. The other walks the plan tree and counts the
 * numbers written in its texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "spark/calculation_handlers/outlier_peers_plans.hpp"
#include "spark/calculation_handlers/rank_bins.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Expr;
using plans::Method;

// A cell as Spark holds it: nothing, a number, or an array of numbers.
struct Value {
  // Null is the default, so `return {}` in the evaluator stands for SQL null.
  bool null = true;
  // Booleans share this field as 1.0 and 0.0, so a condition holds when it is neither null nor
  // zero.
  double number = 0.0;
  std::vector<double> items;
  bool array = false;
};

Value number(double x) {
  Value out;
  out.null = false;
  out.number = x;
  return out;
}

Value truth(bool x) { return number(x ? 1.0 : 0.0); }

using Row = std::map<std::string, Value>;

// The folded array `CAST(split('a,b,...', ',') AS array<...>)`, or `array(lit, ...)`.
Value folded(const Expr& array) {
  Value out;
  out.null = false;
  out.array = true;
  if (array.kind == Expr::Kind::kCall && array.name == "array") {
    for (const Expr& item : array.args) out.items.push_back(item.value.number);
    return out;
  }
  // The text sits two levels down: `array` is the cast, its first argument the split, and the
  // split's first argument the literal. The text `1.0,2.5` gives the items 1.0 and 2.5; an item
  // that is no number makes `std::stod` throw.
  std::stringstream in(array.args.at(0).args.at(0).value.text);
  for (std::string item; std::getline(in, item, ',');) out.items.push_back(std::stod(item));
  return out;
}

// The column expressions the value bins and the ranges read write, over one row, as Spark
// evaluates them (a null operand gives null; CASE reads only the branch it takes; an array read
// outside its items fails, as Spark's ANSI mode does).
Value evaluate(const Expr& expr, const Row& row) {
  // Operands are evaluated on demand. If they were all computed up front, a branch not taken could
  // still reach `element_at` with an index outside its items and fail the test.
  auto arg = [&](std::size_t i) { return evaluate(expr.args.at(i), row); };
  switch (expr.kind) {
    case Expr::Kind::kField:
      return row.at(expr.name);
    case Expr::Kind::kLiteral:
      return number(expr.value.kind == plans::Scalar::Kind::kInt ? static_cast<double>(expr.value.integer)
                                                                 : expr.value.number);
    case Expr::Kind::kCall: {
      if (expr.name == "when") {
        // A `when` without `otherwise` is null if its condition is false or null.
        const Value condition = arg(0);
        return !condition.null && condition.number != 0.0 ? arg(1) : Value{};
      }
      if (expr.name == "element_at") {
        const Expr& array = expr.args.at(0);
        const Value items = array.kind == Expr::Kind::kField ? row.at(array.name) : folded(array);
        const Value index = arg(1);
        if (index.null) return {};
        // Items count from 1: with three items, indexes 1 to 3 read and 0 or 4 fail the test. A
        // null index has already returned null above, without a failure.
        const auto at = static_cast<std::ptrdiff_t>(index.number);
        if (at < 1 || at > static_cast<std::ptrdiff_t>(items.items.size())) {
          ADD_FAILURE() << "element_at reads item " << at << " of " << items.items.size();
          return {};
        }
        return number(items.items[static_cast<std::size_t>(at - 1)]);
      }
      // `folded` looks for the text below a cast, so a bare split is wrapped in one first.
      if (expr.name == "split") return folded(plans::call("split", expr.args).cast("array<double>"));
      if (expr.name == "floor") {
        const Value x = arg(0);
        return x.null ? x : number(std::floor(x.number));
      }
      if (expr.name == "coalesce") {
        for (std::size_t i = 0; i < expr.args.size(); ++i) {
          if (const Value x = arg(i); !x.null) return x;
        }
        return {};
      }
      if (expr.name == "least" || expr.name == "greatest") {
        Value out;
        for (std::size_t i = 0; i < expr.args.size(); ++i) {
          const Value x = arg(i);
          // Nulls are skipped, so the result is null only when every operand is: the least of
          // null, 3 and 2 is 2.
          if (x.null) continue;
          if (out.null || (expr.name == "least" ? x.number < out.number : x.number > out.number)) out = x;
        }
        return out;
      }
      break;
    }
    case Expr::Kind::kMethod: {
      if (expr.method == Method::kCast) {
        if (expr.args.at(0).kind == Expr::Kind::kCall && expr.args.at(0).name == "split") return folded(expr);
        // Other casts leave the number as it is, so a cast to an integer type does not truncate
        // here.
        return arg(0);
      }
      if (expr.method == Method::kAlias) return arg(0);
      if (expr.method == Method::kOtherwise) {
        // The first argument is the `when` call and the second the fallback. The call's parts are
        // read directly, because its own result would be null both for a condition that fails and
        // for a chosen branch that is null. A null condition takes the fallback.
        const Expr& chain = expr.args.at(0);
        const Value condition = evaluate(chain.args.at(0), row);
        return !condition.null && condition.number != 0.0 ? evaluate(chain.args.at(1), row) : arg(1);
      }
      if (expr.method == Method::kNot) {
        const Value x = arg(0);
        return x.null ? x : truth(x.number == 0.0);
      }
      if (expr.method == Method::kAnd) {
        // Three-valued logic: one false operand decides the result even beside a null, so null and
        // false is false, while null and true is null.
        const Value a = arg(0);
        if (!a.null && a.number == 0.0) return truth(false);
        const Value b = arg(1);
        if (!b.null && b.number == 0.0) return truth(false);
        return a.null || b.null ? Value{} : truth(true);
      }
      // The operators from here on need both operands, and a null on either side gives null.
      const Value a = arg(0);
      const Value b = arg(1);
      if (a.null || b.null) return {};
      switch (expr.method) {
        case Method::kEq:
          return truth(a.number == b.number);
        case Method::kLt:
          return truth(a.number < b.number);
        case Method::kLe:
          return truth(a.number <= b.number);
        case Method::kGt:
          return truth(a.number > b.number);
        case Method::kAdd:
          return number(a.number + b.number);
        case Method::kSub:
          return number(a.number - b.number);
        case Method::kMul:
          return number(a.number * b.number);
        case Method::kDiv:
          return number(a.number / b.number);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  ADD_FAILURE() << "unexpected node " << expr.name;
  return {};
}

// The rows of a frame of selects and filters over the input frame's `rows`.
std::vector<Row> rows_of(const Expr& frame, const std::vector<Row>& rows) {
  // The recursion ends at the input frame; each filter or select then works on the rows of the
  // frame below it, in their order.
  if (frame.kind == Expr::Kind::kFrame) return rows;
  EXPECT_EQ(frame.kind, Expr::Kind::kMethod);
  std::vector<Row> out;
  for (const Row& row : rows_of(frame.args.at(0), rows)) {
    if (frame.method == Method::kFilter) {
      const Value kept = evaluate(frame.args.at(1), row);
      // A null predicate drops the row just as a false one does.
      if (!kept.null && kept.number != 0.0) out.push_back(row);
      continue;
    }
    EXPECT_EQ(frame.method, Method::kSelect);
    Row selected;
    for (std::size_t i = 1; i < frame.args.size(); ++i) {
      const Expr& item = frame.args[i];
      // An aliased item takes the alias text as its column name, other items their own name. Items
      // are evaluated over `row`, not `selected`, so a select cannot read a column it has just
      // made; that takes a further select on top.
      selected[item.kind == Expr::Kind::kMethod && item.method == Method::kAlias ? item.args.at(1).value.text
                                                                                 : item.name] = evaluate(item, row);
    }
    out.push_back(selected);
  }
  return out;
}

Row stacked_row(std::size_t column, double value) {
  return {{"f", number(static_cast<double>(column))}, {"v", number(value)}};
}

TEST(OutlierValueBins, BothPlansGiveEachValueTheBinOfTheBinsInMemory) {
  const double huge = 1e308;
  // (case, each column's cuts, least and largest values)
  const std::vector<std::tuple<std::string, std::vector<std::vector<double>>, std::vector<std::pair<double, double>>>>
      cases = {
          {"columns of as many and of fewer cuts",
           {{1.0, 2.0, 4.0, 8.0}, {0.5}, {-3.0, -1.0, 0.0}},
           {{0.0, 10.0}, {0.0, 0.5}, {-5.0, 7.0}}},
          {"a last range of one value", {{1.0, 2.0, 3.0}, {10.0, 20.0}}, {{0.0, 3.0}, {10.0, 25.0}}},
          {"no column with cuts", {{}, {}}, {{0.0, 1.0}, {2.0, 2.0}}},
          {"a range too wide for a finite width", {{}, {1.0, 2.0}}, {{-huge, huge}, {0.0, 4.0}}},
  };
  for (const auto& [name, cuts, extremes] : cases) {
    std::vector<ValueBins> bins;
    std::vector<Row> rows;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
      bins.emplace_back(cuts[j], extremes[j].first, extremes[j].second);
      // The extremes, the cuts, the sub-bins' edges and the points between.
      std::vector<double> probes = {extremes[j].first, extremes[j].second};
      // `nextafter` gives the largest double below the cut, so a comparison at the cut that is
      // strict where it should not be, or the reverse, puts one of the two probes in another bin.
      for (const double cut : cuts[j]) probes.insert(probes.end(), {cut, std::nextafter(cut, -huge)});
      for (std::size_t r = 0; r < bins[j].starts.size(); ++r) {
        for (double step = 0.0; step <= static_cast<double>(kSubBins); step += 0.5) {
          // Half steps reach the edges and the middles of the sub-bins. If a width is infinite,
          // step 0 gives NaN, which fails both comparisons below and adds no probe.
          const double at = bins[j].starts[r] + step * bins[j].widths[r];
          if (at >= extremes[j].first && at <= extremes[j].second) probes.push_back(at);
        }
      }
      for (const double probe : probes) rows.push_back(stacked_row(j, probe));
    }
    // Both forms of the plan have to agree with `bin_of`, and so with each other.
    for (const bool one_tree : {true, false}) {
      const std::vector<Row> binned = rows_of(binned_values(plans::input_frame(0), bins, one_tree), rows);
      // One output row per input row, in the same order, is what lets index `i` pair a value with
      // its bin below.
      ASSERT_EQ(binned.size(), rows.size()) << name;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto column = static_cast<std::size_t>(rows[i].at("f").number);
        const double value = rows[i].at("v").number;
        ASSERT_FALSE(binned[i].at("b").null) << name;
        EXPECT_EQ(binned[i].at("b").number, static_cast<double>(bins[column].bin_of(value)))
            << name << ", one tree " << one_tree << ", column " << column << ", value " << value;
      }
    }
  }
}

TEST(OutlierValueBins, OneTreeWritesEachColumnsNumbersOnce) {
  // Twelve columns of 75 cuts: the plan's texts hold each cut once, in the one list the tree and
  // the ranges' starts and ends read.
  std::vector<ValueBins> bins;
  std::map<double, int> written;
  for (int j = 0; j < 12; ++j) {
    std::vector<double> cuts;
    // An eighth is exact in binary, so a cut read back from its text can equal its map key. The
    // step of 1000 keeps columns apart: column 0 has 1.125 to 75.125, column 1 has 1001.125 to
    // 1075.125. The extremes are whole numbers and never match a cut.
    for (int k = 1; k <= 75; ++k) cuts.push_back(j * 1000.0 + k + 0.125);
    // Starting at zero makes a cut that no text holds fail as well as one written twice.
    for (const double cut : cuts) written[cut] = 0;
    bins.emplace_back(cuts, j * 1000.0, j * 1000.0 + 80.0);
  }
  const Expr plan = binned_values(plans::input_frame(0), bins, true);
  std::vector<const Expr*> pending = {&plan};
  while (!pending.empty()) {
    const Expr* node = pending.back();
    pending.pop_back();
    if (node->kind == Expr::Kind::kLiteral && node->value.kind == plans::Scalar::Kind::kText) {
      std::stringstream in(node->value.text);
      for (std::string item; std::getline(in, item, ',');) {
        if (const auto found = written.find(std::stod(item)); found != written.end()) ++found->second;
      }
    }
    // Nodes are not marked as seen, so a list reached along two paths counts twice, as it would be
    // written twice.
    for (const Expr& child : node->args) pending.push_back(&child);
  }
  for (const auto& [cut, times] : written) EXPECT_EQ(times, 1) << cut;
}

TEST(OutlierValueBins, TheFourthJobReadsTheValuesInTheRangesOfTheirColumn) {
  // Ranges are closed at both ends. Column 1 has none, so none of its values may be read, and 9.0
  // to 9.0 is a range of one value.
  const std::vector<std::vector<double>> lows = {{1.0, 5.0, 9.0}, {}, {-2.0}, {0.0, 3.0}};
  const std::vector<std::vector<double>> highs = {{2.0, 6.0, 9.0}, {}, {-1.0}, {2.5, 4.0}};
  const std::vector<double> least = {0.0, -10.0, -2.0, -1e308};
  const double probes[] = {-1e308, -2.5, -2.0, -1.5, -1.0, 0.0, 0.5, 1.0, 1.5, 2.0, 2.25,
                           2.5,    2.75, 3.0,  4.0,  4.5,  5.0, 6.0, 7.0, 9.0, 9.5, 1e300};
  std::vector<Row> rows;
  std::vector<bool> wanted;
  for (std::size_t j = 0; j < lows.size(); ++j) {
    for (const double v : probes) {
      // A column has no value below its least one, so such a row would break what the plan is
      // told. Column 2 starts at -2.0, for instance, and gets neither -1e308 nor -2.5.
      if (v < least[j]) continue;
      rows.push_back(stacked_row(j, v));
      bool in = false;
      // In column 0 this takes 2.0 but not 2.25, which lies between the ranges ending at 2.0 and
      // starting at 5.0.
      for (std::size_t r = 0; r < lows[j].size(); ++r) in = in || (v >= lows[j][r] && v <= highs[j][r]);
      wanted.push_back(in);
    }
  }
  const std::vector<Row> read = rows_of(values_in_ranges(plans::input_frame(0), lows, highs, least), rows);
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // `at` moves on only for wanted rows, so an unwanted row in `read` shows up as a mismatch at
    // the next wanted one, or as a leftover at the end.
    if (!wanted[i]) continue;
    ASSERT_LT(at, read.size());
    EXPECT_EQ(read[at].at("f").number, rows[i].at("f").number);
    EXPECT_EQ(read[at].at("v").number, rows[i].at("v").number);
    ++at;
  }
  EXPECT_EQ(at, read.size()) << "a value outside its column's ranges is read";
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
