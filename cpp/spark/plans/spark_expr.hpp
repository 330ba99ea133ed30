#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace pellar::spark::plans {

// A Spark column expression or frame plan described as plain data: the plug-in decides here
// which aggregates, buckets and conditions a job needs, and the Python edge turns the tree
// into PySpark Columns and DataFrames node by node, with no decision of its own.

/// A constant a plan hands Spark, or a value a job brings back: nothing, a boolean, a whole
/// number, a double, a text or a list (an array column, or a nested row).
struct Scalar {
  enum class Kind { kNull, kBool, kInt, kDouble, kText, kList };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
  std::vector<Scalar> items;

  bool is_null() const { return kind == Kind::kNull; }
  /// The value as a double; NaN for nothing (and for a text or a list).
  double as_double() const;
  /// The value as a whole number; `missing` for nothing (or a double that is not finite), a
  /// double truncated.
  std::int64_t as_int(std::int64_t missing = 0) const;
  /// The list's items (none unless a list).
  const std::vector<Scalar>& list() const { return items; }

  static Scalar null();
  static Scalar boolean(bool value);
  static Scalar whole(std::int64_t value);
  static Scalar real(double value);
  static Scalar string(std::string value);
  static Scalar listed(std::vector<Scalar> items);
};

/// The operations of a Column or a DataFrame that plans use.
enum class Method {
  // Column
  kAnd,
  kOr,
  kNot,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kCast,
  kAlias,
  kIsNull,
  kIsNotNull,
  kIsIn,
  kBetween,
  kWhen,
  kOtherwise,
  kOver,
  kDesc,
  kDescNullsLast,
  // DataFrame
  kSelect,
  kFilter,
  kGroupBy,
  kAgg,
  kCount,
  kOrderBy,
  kUnion,
  kUnionByName,
  kWithColumn,
  kDistinct,
  kLimit,
  kDropDuplicates,
  kJoin,
  kCoalesce,
  kRepartition,
};

/// The rows of a window's partition that an aggregate over it reads.
enum class WindowFrame {
  kPartition,     ///< the whole partition (or, ordered, Spark's default)
  kRangeToValue,  ///< up to the current row's value of the order
  kRowsToRow,     ///< up to the current row
};

/// One node: a column by name, a field path (`e.f`), a literal Column, a plain argument
/// (text, number or list of them), a function of `pyspark.sql.functions`, a method of its
/// first argument, a window, or one of the input frames.
struct Expr {
  enum class Kind { kColumn, kField, kLiteral, kValue, kValues, kCall, kMethod, kWindow, kFrame };
  Kind kind = Kind::kLiteral;
  std::string name;  ///< column name, field path or function name
  Method method = Method::kAnd;
  WindowFrame window_frame = WindowFrame::kPartition;
  Scalar value;
  std::vector<Scalar> values;  ///< kValues: the list; kWindow: the partition columns
  std::vector<Expr> args;      ///< kCall: arguments; kMethod: the receiver, then the arguments; kWindow: the order
  std::vector<Expr> keys;      ///< kWindow: partition Columns, after the partition names
  std::size_t frame = 0;       ///< kFrame: the input frame's position

  // Column methods.
  Expr operator&&(const Expr& other) const;
  Expr operator||(const Expr& other) const;
  Expr operator!() const;
  Expr eq(const Expr& other) const;
  Expr ne(const Expr& other) const;
  Expr lt(const Expr& other) const;
  Expr le(const Expr& other) const;
  Expr gt(const Expr& other) const;
  Expr ge(const Expr& other) const;
  Expr operator+(const Expr& other) const;
  Expr operator-(const Expr& other) const;
  Expr operator*(const Expr& other) const;
  Expr operator/(const Expr& other) const;
  Expr cast(std::string type) const;
  Expr alias(std::string name) const;
  Expr is_null() const;
  Expr is_not_null() const;
  Expr is_in(std::vector<Scalar> values) const;
  Expr between(std::int64_t low, std::int64_t high) const;
  /// `CASE ... WHEN condition THEN value` appended to a `when` chain.
  Expr when(const Expr& condition, const Expr& value) const;
  Expr otherwise(const Expr& value) const;
  Expr over(const Expr& window) const;
  Expr desc() const;
  Expr desc_nulls_last() const;

  // DataFrame methods.
  Expr select(std::vector<Expr> columns) const;
  Expr filter(const Expr& condition) const;
  Expr group_by(std::vector<Expr> keys) const;
  Expr agg(std::vector<Expr> aggregates) const;
  Expr count() const;
  Expr order_by(std::vector<Expr> keys) const;
  Expr union_all(const Expr& other) const;
  Expr union_by_name(const Expr& other) const;
  Expr with_column(std::string name, const Expr& value) const;
  Expr distinct() const;
  Expr limit(std::int64_t rows) const;
  Expr drop_duplicates() const;
  /// The equi-join with `other` on the columns `on`, `how` one of Spark's join types.
  Expr join(const Expr& other, std::vector<std::string> on, std::string how) const;
  /// The rows in `partitions` partitions, without a shuffle (a task reads several of the input's).
  Expr coalesce(std::int64_t partitions) const;
  /// The rows hash-partitioned by `keys` (one shuffle; later groupings by those keys and more
  /// need none).
  Expr repartition(std::vector<Expr> keys) const;
};

/// The column `name` (quoted: any text is one column's name).
Expr col(std::string name);
/// A field path such as `e.f` of a struct column, or an alias given in the same plan.
Expr field(std::string path);
Expr lit(Scalar value);
Expr lit_int(std::int64_t value);
Expr lit_double(double value);
Expr lit_bool(bool value);
Expr lit_text(std::string value);
Expr null_lit();
/// A plain argument (not a Column) of a function or method.
Expr value(Scalar value);
Expr values(std::vector<Scalar> values);
/// `pyspark.sql.functions.<function>(args...)`.
Expr call(std::string function, std::vector<Expr> args);
/// `functions.when(condition, value)`.
Expr when(const Expr& condition, const Expr& value);
/// The name of a method in the DataFrame and Column API (operators by their Python names).
const char* method_name(Method method);

/// A window over the partitions of `partition`, ordered by `order` (none or one key).
Expr window(std::vector<std::string> partition, std::vector<Expr> order, WindowFrame frame);
/// A window over the partitions of the Columns `keys`.
Expr window_over(std::vector<Expr> keys);
/// The rows of the partition up to the current row's value in `order`.
Expr running_window(std::vector<std::string> partition, std::string order);
/// The `at`-th frame handed to the edge.
Expr input_frame(std::size_t at);

/// A Column equal to the array<bigint> of `values`: one text literal split at its commas and
/// cast, which the optimizer folds to a constant, so that a long array costs one node rather
/// than one per element. `values` must not be empty.
Expr long_array(std::span<const std::int64_t> values);

/// The same for array<double>: finite values as their shortest text that reads back as the
/// same double (and a literal per element when one is not finite).
Expr double_array(std::span<const double> values);

/// `explode(array(struct(lit(i) as f, columns[i] as alias), ...))`: one row per column and
/// input row, the column's position in `f`.
Expr stacked(const std::vector<Expr>& columns, const std::string& alias);

/// Whole numbers 0/1 as bigint, the side tags of rows of two frames put together.
Expr side_tag(bool on);

}  // namespace pellar::spark::plans
