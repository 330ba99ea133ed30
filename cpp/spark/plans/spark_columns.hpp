#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "core/datasets/condition.hpp"
#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// How the plug-in reads a Spark column: its kind from the schema's type name, what counts as
// missing (a null, and NaN in a floating column, as in memory), and the Column of a parsed
// condition with the meaning pandas gives it.

/// A frame's column type names (`typeName()`), first of each name.
using ColumnTypes = std::map<std::string, std::string>;

/// Whether a Spark type name is one of the numeric ones (integral, floating, decimal).
bool is_numeric_type(const std::string& type_name);
bool is_floating_type(const std::string& type_name);
bool is_text_type(const std::string& type_name);

/// Whether the cell of column `name` (of type `type`) is missing, never null: a null, or NaN
/// in a floating column. `present_cell` is its negation.
Expr missing_cell(const std::string& name, const std::string& type);
Expr present_cell(const std::string& name, const std::string& type);

/// The column `name` with its floating NaN as null, so that every aggregate skips it as it
/// skips a null; the column itself for any other type.
Expr present_column(const std::string& name, const std::string& type);

/// The column `name` with its floating NaN and infinities as null: the finite values, which
/// the bins' edges and the charts' bounds are made of; the column itself for any other type.
Expr finite_column(const std::string& name, const std::string& type);
/// `value` (a double Column) where it is finite, null where it is NaN, an infinity or null.
Expr finite_value(const Expr& value);

/// One column of two frames (the edge's input frames 0 and 1), with its type in each.
struct PairedColumn {
  std::string name;
  std::string base_type;
  std::string comparison_type;

  const std::string& type_on(std::size_t frame) const { return frame == 0 ? base_type : comparison_type; }
  /// `present_column` of the column on input frame `frame`.
  Expr present_on(std::size_t frame) const;
};

/// The Column of a parsed condition over a frame of `types`: a comparison with a null or NaN
/// on either side satisfies only "!=", a text never equals a number, and a date compares with a
/// text as its midnight with the instant the text names; ordering a text against a number is
/// refused (TypeMismatch).
Expr condition_expr(const core::datasets::ConditionTree& tree, const ColumnTypes& types);

/// Whether the column `name` equals `value`, as a condition `name == value` reads it: a text
/// never equals a number or a truth value (nor a number a text), and a missing cell is no
/// match (false, never null).
Expr equals_value(const std::string& name, const core::datasets::Literal& value, const ColumnTypes& types);

/// The condition text as a Column: true for the empty text, else the parsed condition, or
/// for a text the condition language does not read, the text as Spark SQL through `expr`.
Expr condition_expr_of_text(const std::string& text, const ColumnTypes& types);

}  // namespace pellar::spark::plans
