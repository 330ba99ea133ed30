/*
 * Builds plans as trees of plain values: each builder returns a new node that holds its own copies
 * of its operands, so changing one tree never touches another. Scalars carry the constants, the
 * free functions make leaves, calls and windows, and the Expr methods wrap their receiver through
 * one helper. A chain of methods therefore nests inwards, with the last call as the root. Nothing
 * is evaluated or validated while building; names, types and argument lists are carried along as
 * given.
 */
#include "spark/plans/spark_expr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace pellar::spark::plans {

// A default Scalar already has the kind kNull, so the empty initializer is the null value.
Scalar Scalar::null() { return {}; }

// Kept as 0 or 1 in `integer`, the field whole numbers use too, so the readers below treat both
// alike; only `kind` tells true from 1.
Scalar Scalar::boolean(bool value) {
  Scalar out;
  out.kind = Kind::kBool;
  out.integer = value ? 1 : 0;
  return out;
}

Scalar Scalar::whole(std::int64_t value) {
  Scalar out;
  out.kind = Kind::kInt;
  out.integer = value;
  return out;
}

Scalar Scalar::real(double value) {
  Scalar out;
  out.kind = Kind::kDouble;
  out.number = value;
  return out;
}

Scalar Scalar::string(std::string value) {
  Scalar out;
  out.kind = Kind::kText;
  out.text = std::move(value);
  return out;
}

Scalar Scalar::listed(std::vector<Scalar> values) {
  Scalar out;
  out.kind = Kind::kList;
  out.items = std::move(values);
  return out;
}

// A whole number beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
double Scalar::as_double() const {
  switch (kind) {
    case Kind::kBool:
    case Kind::kInt:
      return static_cast<double>(integer);
    case Kind::kDouble:
      return number;
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

std::int64_t Scalar::as_int(std::int64_t missing) const {
  switch (kind) {
    case Kind::kBool:
    case Kind::kInt:
      return integer;
    case Kind::kDouble:
      // The finite test has to come first, because converting NaN or an infinity to an integer is
      // undefined. The cast cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
      return std::isfinite(number) ? static_cast<std::int64_t>(number) : missing;
    default:
      return missing;
  }
}

namespace {

// Every method node has this shape: the receiver at args[0], the arguments from args[1] on.
// `a.eq(b)` becomes kMethod, kEq, args {a, b}. Code that reads the tree relies on that position,
// so a new method should be built through here.
Expr method_of(const Expr& receiver, Method method, std::vector<Expr> args = {}) {
  Expr out;
  out.kind = Expr::Kind::kMethod;
  out.method = method;
  out.args.reserve(args.size() + 1);
  out.args.push_back(receiver);
  for (Expr& arg : args) out.args.push_back(std::move(arg));
  return out;
}

}  // namespace

// Being overloads, && and || do not short-circuit: both operands are built, and the result is a
// node, not a truth value.
Expr Expr::operator&&(const Expr& other) const { return method_of(*this, Method::kAnd, {other}); }
Expr Expr::operator||(const Expr& other) const { return method_of(*this, Method::kOr, {other}); }
Expr Expr::operator!() const { return method_of(*this, Method::kNot); }
Expr Expr::eq(const Expr& other) const { return method_of(*this, Method::kEq, {other}); }
Expr Expr::ne(const Expr& other) const { return method_of(*this, Method::kNe, {other}); }
Expr Expr::lt(const Expr& other) const { return method_of(*this, Method::kLt, {other}); }
Expr Expr::le(const Expr& other) const { return method_of(*this, Method::kLe, {other}); }
Expr Expr::gt(const Expr& other) const { return method_of(*this, Method::kGt, {other}); }
Expr Expr::ge(const Expr& other) const { return method_of(*this, Method::kGe, {other}); }
Expr Expr::operator+(const Expr& other) const { return method_of(*this, Method::kAdd, {other}); }
Expr Expr::operator-(const Expr& other) const { return method_of(*this, Method::kSub, {other}); }
Expr Expr::operator*(const Expr& other) const { return method_of(*this, Method::kMul, {other}); }
Expr Expr::operator/(const Expr& other) const { return method_of(*this, Method::kDiv, {other}); }
// The type name travels as a plain argument, not as a literal Column. The `plans::` prefix is
// needed in these members because the bare names `value` and `values` would find Expr's data
// members instead of the free functions.
Expr Expr::cast(std::string type) const {
  return method_of(*this, Method::kCast, {plans::value(Scalar::string(std::move(type)))});
}
Expr Expr::alias(std::string name) const {
  return method_of(*this, Method::kAlias, {plans::value(Scalar::string(std::move(name)))});
}
Expr Expr::is_null() const { return method_of(*this, Method::kIsNull); }
Expr Expr::is_not_null() const { return method_of(*this, Method::kIsNotNull); }
// The whole list is one argument, so the node has two args however many values are listed.
Expr Expr::is_in(std::vector<Scalar> listed) const {
  return method_of(*this, Method::kIsIn, {plans::values(std::move(listed))});
}
Expr Expr::between(std::int64_t low, std::int64_t high) const {
  return method_of(*this, Method::kBetween, {plans::value(Scalar::whole(low)), plans::value(Scalar::whole(high))});
}
// Extends a chain: the receiver is the chain so far, giving args {chain, condition, then}. The
// first link comes from the free `when`, which is a kCall node with no receiver.
Expr Expr::when(const Expr& condition, const Expr& then) const {
  return method_of(*this, Method::kWhen, {condition, then});
}
Expr Expr::otherwise(const Expr& then) const { return method_of(*this, Method::kOtherwise, {then}); }
Expr Expr::over(const Expr& window) const { return method_of(*this, Method::kOver, {window}); }
Expr Expr::desc() const { return method_of(*this, Method::kDesc); }
Expr Expr::desc_nulls_last() const { return method_of(*this, Method::kDescNullsLast); }

// The output columns start at args[1]; an empty list leaves just the receiver.
Expr Expr::select(std::vector<Expr> columns) const { return method_of(*this, Method::kSelect, std::move(columns)); }
Expr Expr::filter(const Expr& condition) const { return method_of(*this, Method::kFilter, {condition}); }
Expr Expr::group_by(std::vector<Expr> keys) const { return method_of(*this, Method::kGroupBy, std::move(keys)); }
Expr Expr::agg(std::vector<Expr> aggregates) const { return method_of(*this, Method::kAgg, std::move(aggregates)); }
Expr Expr::count() const { return method_of(*this, Method::kCount); }
Expr Expr::order_by(std::vector<Expr> keys) const { return method_of(*this, Method::kOrderBy, std::move(keys)); }
Expr Expr::union_all(const Expr& other) const { return method_of(*this, Method::kUnion, {other}); }
Expr Expr::union_by_name(const Expr& other) const { return method_of(*this, Method::kUnionByName, {other}); }
Expr Expr::with_column(std::string name, const Expr& then) const {
  return method_of(*this, Method::kWithColumn, {plans::value(Scalar::string(std::move(name))), then});
}
Expr Expr::distinct() const { return method_of(*this, Method::kDistinct); }
Expr Expr::limit(std::int64_t rows) const {
  return method_of(*this, Method::kLimit, {plans::value(Scalar::whole(rows))});
}
Expr Expr::drop_duplicates() const { return method_of(*this, Method::kDropDuplicates); }
// The arguments after the receiver are the other frame, the key names as a single list, and the
// join type.
Expr Expr::join(const Expr& other, std::vector<std::string> on, std::string how) const {
  std::vector<Scalar> keys;
  for (std::string& key : on) keys.push_back(Scalar::string(std::move(key)));
  return method_of(*this, Method::kJoin,
                   {other, plans::values(std::move(keys)), plans::value(Scalar::string(std::move(how)))});
}

// The DataFrame method, with a partition count; it is unrelated to the SQL function that picks the
// first non-null value.
Expr Expr::coalesce(std::int64_t partitions) const {
  return method_of(*this, Method::kCoalesce, {plans::value(Scalar::whole(partitions))});
}

Expr Expr::repartition(std::vector<Expr> keys) const { return method_of(*this, Method::kRepartition, std::move(keys)); }

const char* method_name(Method method) {
  // In the order of Method.
  static constexpr const char* kNames[] = {
      "__and__",        "__or__",  "__invert__",      "__eq__",      "__ne__",     "__lt__",      "__le__",
      "__gt__",         "__ge__",  "__add__",         "__sub__",     "__mul__",    "__truediv__", "cast",
      "alias",          "isNull",  "isNotNull",       "isin",        "between",    "when",        "otherwise",
      "over",           "desc",    "desc_nulls_last", "select",      "filter",     "groupBy",     "agg",
      "count",          "orderBy", "union",           "unionByName", "withColumn", "distinct",    "limit",
      "dropDuplicates", "join",    "coalesce",        "repartition"};
  // This checks the count only, with kRepartition taken as the last enumerator. Two swapped names
  // would still compile, so a new method must go at the same position in both lists.
  static_assert(std::size(kNames) == static_cast<std::size_t>(Method::kRepartition) + 1);
  return kNames[static_cast<std::size_t>(method)];
}

// Differs from `field` in kind alone: "a.b" is one column's name here, and part b of a there.
Expr col(std::string name) {
  Expr out;
  out.kind = Expr::Kind::kColumn;
  out.name = std::move(name);
  return out;
}

Expr field(std::string path) {
  Expr out;
  out.kind = Expr::Kind::kField;
  out.name = std::move(path);
  return out;
}

Expr lit(Scalar constant) {
  Expr out;
  out.kind = Expr::Kind::kLiteral;
  out.value = std::move(constant);
  return out;
}

Expr lit_int(std::int64_t constant) { return lit(Scalar::whole(constant)); }
Expr lit_double(double constant) { return lit(Scalar::real(constant)); }
Expr lit_bool(bool constant) { return lit(Scalar::boolean(constant)); }
Expr lit_text(std::string constant) { return lit(Scalar::string(std::move(constant))); }
Expr null_lit() { return lit(Scalar::null()); }

// Holds its constant in the same member as `lit`; the kind decides whether it is handed over as a
// bare argument or as a Column.
Expr value(Scalar constant) {
  Expr out;
  out.kind = Expr::Kind::kValue;
  out.value = std::move(constant);
  return out;
}

Expr values(std::vector<Scalar> listed) {
  Expr out;
  out.kind = Expr::Kind::kValues;
  out.values = std::move(listed);
  return out;
}

Expr call(std::string function, std::vector<Expr> args) {
  Expr out;
  out.kind = Expr::Kind::kCall;
  out.name = std::move(function);
  out.args = std::move(args);
  return out;
}

Expr when(const Expr& condition, const Expr& then) { return call("when", {condition, then}); }

// Partition names go to `values` and the order to `args`; `keys` stays empty unless window_over
// fills it.
Expr window(std::vector<std::string> partition, std::vector<Expr> order, WindowFrame frame) {
  Expr out;
  out.kind = Expr::Kind::kWindow;
  out.window_frame = frame;
  out.args = std::move(order);
  for (std::string& name : partition) out.values.push_back(Scalar::string(std::move(name)));
  return out;
}

Expr window_over(std::vector<Expr> keys) {
  Expr out = window({}, {}, WindowFrame::kPartition);
  out.keys = std::move(keys);
  return out;
}

// The frame goes by value, not by row, so ties with the current row are included: with the order
// values 1, 2, 2, 3, either row holding 2 reads three rows.
Expr running_window(std::vector<std::string> partition, std::string order) {
  return window(std::move(partition), {field(std::move(order))}, WindowFrame::kRangeToValue);
}

Expr input_frame(std::size_t at) {
  Expr out;
  out.kind = Expr::Kind::kFrame;
  out.frame = at;
  return out;
}

namespace {

// The values as one text literal, each written as the shortest text that reads back as the
// same value, split at its commas and cast to `type`.
template <class T>
Expr folded_array(std::span<const T> listed, const char* type) {
  std::string text;
  // The longest texts are 20 characters for a 64-bit integer and 24 for a shortest-form double, so
  // to_chars always has room and its error code needs no test.
  char buffer[32];
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Commas go between elements only: 1, 2, 3 gives "1,2,3". A trailing one would make split
    // yield an extra, empty element.
    if (i > 0) text.push_back(',');
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, listed[i]);
    text.append(buffer, written.ptr);
  }
  // The cast applies to the array as a whole, turning its text elements into numbers.
  return call("split", {lit_text(std::move(text)), value(Scalar::string(","))}).cast(type);
}

}  // namespace

// Has no fallback for an empty list: splitting an empty text gives one empty element, not an empty
// array, so the caller must rule that out.
Expr long_array(std::span<const std::int64_t> listed) { return folded_array(listed, "array<bigint>"); }

Expr double_array(std::span<const double> listed) {
  const bool finite = std::all_of(listed.begin(), listed.end(), [](double v) { return std::isfinite(v); });
  // all_of is true for an empty list, hence the separate test. Empty lists and lists with a NaN or
  // an infinity take the element-wise path below, which does not depend on reading numbers back
  // from text.
  if (finite && !listed.empty()) return folded_array(listed, "array<double>");
  std::vector<Expr> items;
  for (const double v : listed) items.push_back(lit_double(v));
  return call("array", std::move(items));
}

// With columns a and b and the alias v, each input row becomes two: {f: 0, v: a} and {f: 1, v: b}.
// All structs share their field names and sit in one array, so the columns need types that Spark
// can bring to a common one.
Expr stacked(const std::vector<Expr>& columns, const std::string& alias) {
  std::vector<Expr> items;
  items.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    items.push_back(call("struct", {lit_int(static_cast<std::int64_t>(i)).alias("f"), columns[i].alias(alias)}));
  }
  return call("explode", {call("array", std::move(items))});
}

// The cast fixes the type as bigint, whatever width the literal itself is given.
Expr side_tag(bool on) { return lit_int(on ? 1 : 0).cast("long"); }

}  // namespace pellar::spark::plans
