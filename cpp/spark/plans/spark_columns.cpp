/*
 * Builds the Columns that test a cell for being missing, blank out unusable values and turn a
 * parsed condition into a filter. The helpers choose by the column's type name, because NaN counts
 * as missing in float and double columns beside null. Conditions from a tree, a text or a single
 * value meet in `condition_expr`, which walks the nodes with `ConditionBuilder`. Inside that walk
 * a missing cell makes a comparison null, and only the outermost step turns null into false.
 */
#include "spark/plans/spark_columns.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace pellar::spark::plans {

using core::datasets::CompareOp;
using core::datasets::ConditionNode;
using core::datasets::ConditionTree;
using core::datasets::Literal;

// Names are matched whole, so "decimal(10,2)" would not count as numeric. "boolean" is left out
// too, and `compare` adds it where it needs it.
bool is_numeric_type(const std::string& type) {
  static const char* const kNumeric[] = {"byte", "short", "integer", "long", "float", "double", "decimal"};
  return std::any_of(std::begin(kNumeric), std::end(kNumeric), [&](const char* name) { return type == name; });
}

bool is_floating_type(const std::string& type) { return type == "float" || type == "double"; }

bool is_text_type(const std::string& type) { return type == "string" || type == "varchar" || type == "char"; }

Expr missing_cell(const std::string& name, const std::string& type) {
  Expr test = col(name).is_null();
  // Spark's isnan answers false for null, so the whole test is never null and `present_cell` can
  // simply negate it.
  if (is_floating_type(type)) test = test || call("isnan", {col(name)});
  return test;
}

Expr present_cell(const std::string& name, const std::string& type) { return !missing_cell(name, type); }

Expr present_column(const std::string& name, const std::string& type) {
  if (!is_floating_type(type)) return col(name);
  // Without an otherwise, `when` gives null where the test fails: NaN becomes null, while
  // infinities stay.
  return when(!call("isnan", {col(name)}), col(name));
}

Expr finite_value(const Expr& value) {
  // v - v is 0 for a finite value, NaN for NaN and either infinity (and null for null).
  return when((value - value).eq(lit_double(0.0)), value);
}

Expr finite_column(const std::string& name, const std::string& type) {
  if (!is_floating_type(type)) return col(name);
  return finite_value(col(name));
}

Expr PairedColumn::present_on(std::size_t frame) const { return present_column(name, type_on(frame)); }

namespace {

Scalar scalar_of(const Literal& literal) {
  switch (literal.kind) {
    case Literal::Kind::kInt:
      return Scalar::whole(literal.integer);
    case Literal::Kind::kFloat:
      return Scalar::real(literal.number);
    case Literal::Kind::kBool:
      return Scalar::boolean(literal.integer != 0);
    case Literal::Kind::kText:
      return Scalar::string(literal.text);
  }
  return Scalar::null();
}

Expr compared(const Expr& left, CompareOp op, const Expr& right) {
  switch (op) {
    case CompareOp::kEq:
      return left.eq(right);
    case CompareOp::kNe:
      return left.ne(right);
    case CompareOp::kLt:
      return left.lt(right);
    case CompareOp::kLe:
      return left.le(right);
    case CompareOp::kGt:
      return left.gt(right);
    case CompareOp::kGe:
      return left.ge(right);
  }
  return left.eq(right);
}

// Builds the Column of a parsed condition over one frame.
class ConditionBuilder {
 public:
  ConditionBuilder(const ConditionTree& tree, const ColumnTypes& types) : tree_(tree), types_(types) {}

  // Recurses from the node at `index`; an index outside the tree throws instead of reading past
  // the nodes.
  Expr build(int index) const {
    const ConditionNode& node = tree_.nodes.at(static_cast<std::size_t>(index));
    switch (node.kind) {
      case ConditionNode::Kind::kCompare:
        return compare(node);
      case ConditionNode::Kind::kNot:
        return !build(node.children.at(0));
      case ConditionNode::Kind::kAnd:
      case ConditionNode::Kind::kOr: {
        Expr out = build(node.children.at(0));
        // Children fold from the left, so a, b, c become (a and b) and c. Spark's three-valued
        // logic applies: false and null is false, true and null stays null.
        for (std::size_t i = 1; i < node.children.size(); ++i) {
          out = node.kind == ConditionNode::Kind::kAnd ? (out && build(node.children[i]))
                                                       : (out || build(node.children[i]));
        }
        return out;
      }
      case ConditionNode::Kind::kIn: {
        std::vector<Scalar> listed;
        for (const Literal& value : node.values) listed.push_back(scalar_of(value));
        return present_values(col(node.left.column), type_of(node.left.column)).is_in(std::move(listed));
      }
      case ConditionNode::Kind::kTrue:
        return lit_bool(true);
    }
    return lit_bool(true);
  }

 private:
  // A column without a listed type gets an empty name, which matches no type test: its NaN is not
  // read as missing and no mismatch of kinds is found.
  std::string type_of(const std::string& name) const {
    auto found = types_.find(name);
    return found == types_.end() ? std::string() : found->second;
  }

  // A column's values with NaN read as missing (null), as every missing cell is read.
  static Expr present_values(Expr values, const std::string& type) {
    if (!is_floating_type(type)) return values;
    return call("nanvl", {values, null_lit().cast("double")});
  }

  // A comparison with a missing cell (null, NaN) is null, unknown, whatever its operator: the
  // row satisfies neither "==" nor "!=", nor the negation of either.
  Expr compare(const ConditionNode& node) const {
    const bool unequal = node.op == CompareOp::kNe;
    const std::string left_type = type_of(node.left.column);
    Expr left = present_values(col(node.left.column), left_type);
    Expr right;
    if (node.right.is_column) {
      right = present_values(col(node.right.column), type_of(node.right.column));
    } else {
      const Literal& constant = node.right.literal;
      // Spark holds NaN equal to NaN, so a NaN constant is answered here: `x != nan` and its
      // negation are both null for every row.
      if (constant.kind == Literal::Kind::kFloat && std::isnan(constant.number)) return unknown();
      const bool text_literal = constant.kind == Literal::Kind::kText;
      const bool numeric_column = is_numeric_type(left_type) || left_type == "boolean";
      if ((text_literal && numeric_column) || (!text_literal && is_text_type(left_type))) {
        // Values of different kinds are never equal: for a numeric column, `age != "x"` is true
        // for 7 and null for a missing cell, so a negation around it still leaves the missing cell
        // out.
        if (node.op == CompareOp::kEq || unequal) return plans::when(left.is_not_null(), lit_bool(unequal));
        throw common::TypeMismatch("The condition compares the column " + node.left.column +
                                   " with a value of another kind by order.");
      }
      // Against a number, true counts as 1.0 and false as 0.0, so `flag == 1` holds for true
      // cells.
      if (left_type == "boolean" && constant.kind != Literal::Kind::kBool) left = left.cast("double");
      // A date beside a text compares as its midnight with the instant the text names, as
      // pandas compares the days' date-times: Spark would read the text as a day, dropping
      // its time.
      if (left_type == "date" && text_literal) left = left.cast("timestamp_ntz");
      right = lit(scalar_of(constant));
    }
    return compared(left, node.op, right);
  }

  static Expr unknown() { return null_lit().cast("boolean"); }

  const ConditionTree& tree_;
  const ColumnTypes& types_;
};

}  // namespace

Expr condition_expr(const ConditionTree& tree, const ColumnTypes& types) {
  // An unknown answer selects no row.
  return call("coalesce", {ConditionBuilder(tree, types).build(tree.root), lit_bool(false)});
}

Expr equals_value(const std::string& name, const core::datasets::Literal& value, const ColumnTypes& types) {
  // A tree of one node gives the value the same NaN and type rules as a written condition. The
  // node's kind and `right.is_column` are not set, so this relies on their defaults.
  core::datasets::ConditionNode node;
  node.left.is_column = true;
  node.left.column = name;
  node.op = CompareOp::kEq;
  node.right.literal = value;
  core::datasets::ConditionTree tree;
  tree.nodes.push_back(std::move(node));
  tree.root = 0;
  return condition_expr(tree, types);
}

Expr condition_expr_of_text(const std::string& text, const ColumnTypes& types) {
  if (text.empty()) return lit_bool(true);
  std::shared_ptr<const ConditionTree> tree;
  try {
    tree = core::datasets::parse_condition_cached(text);
  } catch (const common::InvalidArgument&) {
    // A text the parser rejects goes to Spark as SQL, without the NaN and type rules above. A
    // `TypeMismatch` comes from the build after this block, so it reaches the caller.
    return call("expr", {value(Scalar::string(text))});
  }
  return condition_expr(*tree, types);
}

}  // namespace pellar::spark::plans
