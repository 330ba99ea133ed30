/*
 * Writes a tree of DataFrame operations as one SQL query, or gives nothing when a part of it has
 * no sure SQL form. The writer goes from the root down: an operation's receiver becomes its FROM
 * relation, either a numbered subquery or, for an input frame, a placeholder such as {f0}. A
 * failure in any piece is passed up, so no partial query comes out. Expression and name texts have
 * their braces doubled before they are joined, which leaves the placeholders as the only single
 * braces.
 */
#include "spark/plans/sql_query.hpp"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "spark/plans/sql_text.hpp"

namespace pellar::spark::plans {
namespace {

// The text as Python's string formatting reads it back: every brace doubled.
std::string braced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // "{a}" becomes "{{a}}", which formatting turns back into "{a}".
  for (const char c : text) {
    out.push_back(c);
    if (c == '{' || c == '}') out.push_back(c);
  }
  return out;
}

// The kind must be tested too: `method` defaults to kAnd on every node, so it means nothing
// outside kMethod.
bool is_method(const Expr& expr, Method method) { return expr.kind == Expr::Kind::kMethod && expr.method == method; }

// The name an output column surely carries: its alias, or the last part of a field path or a
// column's own name; none when Spark makes it up.
std::optional<std::string> output_name(const Expr& column) {
  if (is_method(column, Method::kAlias) && column.args.size() == 2 && column.args[1].kind == Expr::Kind::kValue &&
      column.args[1].value.kind == Scalar::Kind::kText) {
    return column.args[1].value.text;
  }
  if (column.kind == Expr::Kind::kColumn) return column.name;
  // The path "e.f" gives "f". A quoted part may itself contain a dot, so with a backtick present
  // the last dot need not be a separator and no name is given.
  if (column.kind == Expr::Kind::kField && column.name.find('`') == std::string::npos) {
    const std::size_t dot = column.name.rfind('.');
    return dot == std::string::npos ? column.name : column.name.substr(dot + 1);
  }
  return std::nullopt;
}

// One output column: its text, with its alias when it has one.
std::optional<std::string> column_text(const Expr& column) {
  if (is_method(column, Method::kAlias)) {
    std::optional<std::string> name = output_name(column);
    // The text is taken from beneath the alias, which is then written as AS.
    std::optional<std::string> value = sql_text(column.args[0]);
    if (!name || !value) return std::nullopt;
    return braced(*value) + " AS " + braced(sql_name(*name));
  }
  std::optional<std::string> value = sql_text(column);
  if (!value) return std::nullopt;
  return braced(*value);
}

// `from` is 1 for a method's args, to skip the receiver. An empty list gives nothing, as does a
// single column without a text.
std::optional<std::string> columns_text(const std::vector<Expr>& args, std::size_t from) {
  if (args.size() <= from) return std::nullopt;
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    std::optional<std::string> one = column_text(args[i]);
    if (!one) return std::nullopt;
    if (i > from) out += ", ";
    out += *one;
  }
  return out;
}

// The names of a plan's output columns in order, when every one is sure.
std::optional<std::vector<std::string>> output_names(const Expr& plan) {
  // An input frame's columns are not known here, so a filter directly over one has no sure names
  // either.
  if (plan.kind != Expr::Kind::kMethod || plan.args.empty()) return std::nullopt;
  std::vector<std::string> out;
  auto add = [&](std::size_t from, const std::vector<Expr>& columns) {
    for (std::size_t i = from; i < columns.size(); ++i) {
      std::optional<std::string> name = output_name(columns[i]);
      if (!name) return false;
      out.push_back(std::move(*name));
    }
    return true;
  };
  switch (plan.method) {
    case Method::kSelect:
      if (!add(1, plan.args)) return std::nullopt;
      return out;
    // These keep the columns of their receiver; a union by name takes the names and order of its
    // left side.
    case Method::kFilter:
    case Method::kCoalesce:
    case Method::kUnionByName:
      return output_names(plan.args[0]);
    // Keys first, then aggregates, the same order in which the writer selects them.
    case Method::kAgg:
      if (!is_method(plan.args[0], Method::kGroupBy) || !add(1, plan.args[0].args) || !add(1, plan.args)) {
        return std::nullopt;
      }
      return out;
    default:
      return std::nullopt;
  }
}

// Carries the subquery counter through the recursion, so one instance must write the whole query
// for its aliases to stay distinct.
class Writer {
 public:
  std::optional<std::string> query(const Expr& plan) {
    if (plan.kind != Expr::Kind::kMethod || plan.args.empty()) return std::nullopt;
    const std::vector<Expr>& args = plan.args;
    switch (plan.method) {
      case Method::kSelect: {
        std::optional<std::string> columns = columns_text(args, 1);
        std::optional<std::string> from = relation(args[0]);
        if (!columns || !from) return std::nullopt;
        return "SELECT " + *columns + " FROM " + *from;
      }
      case Method::kFilter: {
        std::optional<std::string> condition = args.size() == 2 ? sql_text(args[1]) : std::nullopt;
        std::optional<std::string> from = relation(args[0]);
        if (!condition || !from) return std::nullopt;
        return "SELECT * FROM " + *from + " WHERE " + braced(*condition);
      }
      case Method::kCoalesce: {
        // A count below 1 is refused rather than written into the hint.
        if (args.size() != 2 || args[1].kind != Expr::Kind::kValue || args[1].value.kind != Scalar::Kind::kInt ||
            args[1].value.integer < 1) {
          return std::nullopt;
        }
        std::optional<std::string> from = relation(args[0]);
        if (!from) return std::nullopt;
        return "SELECT /*+ COALESCE(" + std::to_string(args[1].value.integer) + ") */ * FROM " + *from;
      }
      case Method::kUnionByName: {
        // By position, which is by name when both sides name the same columns in the same order.
        if (args.size() != 2) return std::nullopt;
        const std::optional<std::vector<std::string>> left = output_names(args[0]);
        const std::optional<std::vector<std::string>> right = output_names(args[1]);
        // UNION ALL pairs columns by position: with (a, b) on the left and (b, a) on the right,
        // b's values would land under a. Such a pair is refused, not reordered.
        if (!left || !right || *left != *right) return std::nullopt;
        std::optional<std::string> first = query(args[0]);
        std::optional<std::string> second = query(args[1]);
        if (!first || !second) return std::nullopt;
        return "(" + *first + ") UNION ALL (" + *second + ")";
      }
      case Method::kAgg: {
        const Expr& grouped = args[0];
        // At least one key is required, so an aggregate over a whole frame gives nothing.
        if (!is_method(grouped, Method::kGroupBy) || grouped.args.size() < 2) return std::nullopt;
        std::optional<std::string> keys = columns_text(grouped.args, 1);
        std::optional<std::string> aggregates = columns_text(args, 1);
        std::optional<std::string> from = relation(grouped.args[0]);
        if (!keys || !aggregates || !from) return std::nullopt;
        std::string by;
        // columns_text has already obtained a text for every key, and aliased keys are turned away
        // first, so the text dereferenced here is known to exist.
        for (std::size_t i = 1; i < grouped.args.size(); ++i) {
          // A key is grouped by its value, not by its alias.
          if (is_method(grouped.args[i], Method::kAlias)) return std::nullopt;
          if (i > 1) by += ", ";
          by += braced(*sql_text(grouped.args[i]));
        }
        return "SELECT " + *keys + ", " + *aggregates + " FROM " + *from + " GROUP BY " + by;
      }
      default:
        return std::nullopt;
    }
  }

 private:
  std::optional<std::string> relation(const Expr& plan) {
    if (plan.kind == Expr::Kind::kFrame) return "{f" + std::to_string(plan.frame) + "}";
    std::optional<std::string> inner = query(plan);
    if (!inner) return std::nullopt;
    // The inner query is written first and takes its numbers first, so the deepest subquery is q0
    // and the ones around it count up.
    return "(" + *inner + ") AS q" + std::to_string(next_++);
  }

  std::size_t next_ = 0;
};

}  // namespace

// A new writer for each call, so numbering restarts at q0 and equal plans give equal alias
// numbers.
std::optional<std::string> sql_query(const Expr& plan) { return Writer().query(plan); }

}  // namespace pellar::spark::plans
