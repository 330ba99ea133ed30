#include "spark/plans/py/spark_plan_objects.hpp"

#include <nanobind/ndarray.h>

#include <string>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/sql_text.hpp"

namespace pellar::spark::plans::py {

using namespace nb::literals;

namespace {

nb::str text(const std::string& value) { return nb::str(value.data(), value.size()); }

// PySpark's classic API records, for each function and Column operator it is called through,
// the Python line that called it (shown in the query context of an analysis error): every
// call asks the JVM for the active session, reads a setting and sets and clears the recorded
// origin, several round trips to the JVM for one node of a plan, whose nodes run to thousands
// in a drift scan. The nodes of a plan are this library's own calls, so while one is realized
// that record is off (the module's cached answer of the setting reads false) and is put back
// as it was when the outermost realization ends. The count is only touched with the
// interpreter lock held, so threads realizing plans side by side restore it once, last.
class CallSitesOff {
 public:
  CallSitesOff() {
    if (depth_++ > 0) return;
    PyObject* module = PyImport_ImportModule("pyspark.errors.utils");
    if (module == nullptr) {
      PyErr_Clear();  // a PySpark without the record: nothing to turn off
      return;
    }
    PyObject* saved = PyObject_GetAttrString(module, kCache);
    if (saved == nullptr || PyObject_SetAttrString(module, kCache, Py_False) != 0) {
      PyErr_Clear();
      Py_XDECREF(saved);
      Py_DECREF(module);
      return;
    }
    module_ = module;
    saved_ = saved;
  }
  ~CallSitesOff() {
    if (--depth_ > 0 || module_ == nullptr) return;
    // An error on its way out is held by its exception object, not the interpreter's state.
    if (PyObject_SetAttrString(module_, kCache, saved_) != 0) PyErr_Clear();
    Py_DECREF(saved_);
    Py_DECREF(module_);
    module_ = nullptr;
    saved_ = nullptr;
  }
  CallSitesOff(const CallSitesOff&) = delete;
  CallSitesOff& operator=(const CallSitesOff&) = delete;

 private:
  static constexpr const char* kCache = "_enable_debugging_cache";
  static inline int depth_ = 0;
  static inline PyObject* module_ = nullptr;
  static inline PyObject* saved_ = nullptr;
};

nb::list realized_args(const std::vector<Expr>& args, std::size_t from, std::span<const nb::handle> frames) {
  nb::list out;
  for (std::size_t i = from; i < args.size(); ++i) out.append(realize(args[i], frames));
  return out;
}

// A select's items after its receiver as texts, when every one has its text.
std::optional<std::vector<std::string>> select_items(const std::vector<Expr>& args) {
  if (args.size() < 2) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::optional<std::string> item = named_sql_text(args[i]);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

// The select of `texts` over `receiver`: as one array where the JVM frame takes it, else through
// PySpark's list.
nb::object select_texts(nb::handle receiver, const std::vector<std::string>& texts);

// The texts of a select handed to the JVM as one array. PySpark hands a list to a Java method
// as a Java list built an item at a time (one command each) and a Seq made of it, each a JVM
// object released after with a command of its own; the texts joined by a separator none of them
// holds are split back into an array in the JVM in one call, which Java's varargs select takes
// as it is. Kept to the classic PySpark frames (a frame of another kind has no JVM frame).
constexpr const char* kSplitter = "spark.plans.text_splitter";
constexpr const char* kSeparator = "\x1f";

std::optional<nb::object> select_of_texts(nb::handle receiver, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& one : texts) {
    if (one.empty() || one.find(kSeparator[0]) != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined += kSeparator;
    joined += one;
  }
  nb::object classic = common::py::cached_module("pyspark.sql.classic.dataframe").attr("DataFrame");
  if (!receiver.type().is(classic)) return std::nullopt;
  nb::object session = receiver.attr("sparkSession");
  nb::object client = receiver.attr("_sc").attr("_gateway").attr("_gateway_client");
  // The splitting method of the gateway now in use, looked up once per gateway (None where the
  // JVM has none: PySpark's list then).
  nb::object splitter;
  if (nb::object held = common::py::find_held_object(kSplitter); held.is_valid() && held[0].is(client)) {
    splitter = held[1];
  } else {
    try {
      splitter = common::py::cached_module("py4j.java_gateway")
                     .attr("JavaClass")("org.apache.commons.lang3.StringUtils", client)
                     .attr("splitByWholeSeparatorPreserveAllTokens");
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_Exception)) throw;
      splitter = nb::none();
    }
    common::py::hold_object(kSplitter, nb::make_tuple(client, splitter));
  }
  if (splitter.is_none()) return std::nullopt;
  // Every text holds something and no separator, so the array holds the texts, one an item.
  nb::object array = splitter(text(joined), kSeparator);
  return classic(receiver.attr("_jdf").attr("selectExpr")(array), session);
}

Cell cell_of(nb::handle value) {
  Cell out;
  PyObject* raw = value.ptr();
  if (value.is_none()) return out;
  if (PyBool_Check(raw)) {
    out.kind = Cell::Kind::kBool;
    out.integer = raw == Py_True ? 1 : 0;
  } else if (PyLong_Check(raw)) {
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(raw, &overflow);
    if (whole == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow == 0) return Cell::whole(whole);
    return Cell::real(nb::cast<double>(nb::float_(value)));
  } else if (PyFloat_Check(raw)) {
    return Cell::real(PyFloat_AS_DOUBLE(raw));
  } else if (PyUnicode_Check(raw)) {
    out.kind = Cell::Kind::kText;
    out.text = nb::cast<std::string>(value);
  } else if (PyTuple_Check(raw) || PyList_Check(raw)) {
    out.kind = Cell::Kind::kList;
    for (nb::handle item : value) out.items.push_back(cell_of(item));
  } else if (nb::isinstance(value, common::py::cached_module("numbers").attr("Number"))) {
    return Cell::real(nb::cast<double>(common::py::cached_module("builtins").attr("float")(value)));
  } else {
    out.kind = Cell::Kind::kText;
    out.text = nb::cast<std::string>(nb::str(value));
  }
  return out;
}

}  // namespace

nb::object scalar_object(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::kNull:
      return nb::none();
    case Scalar::Kind::kBool:
      return nb::bool_(value.integer != 0);
    case Scalar::Kind::kInt:
      return nb::int_(value.integer);
    case Scalar::Kind::kDouble:
      return nb::float_(value.number);
    case Scalar::Kind::kText:
      return text(value.text);
    case Scalar::Kind::kList: {
      nb::list out;
      for (const Scalar& item : value.items) out.append(scalar_object(item));
      return out;
    }
  }
  return nb::none();
}

namespace {

// A `when` chain node by node at its spine, its conditions and values in whatever form they take.
nb::object realized_case_chain(const Expr& expr, std::span<const nb::handle> frames) {
  if (expr.kind == Expr::Kind::kCall && expr.name == "when") {
    return datasets::py::functions().attr("when")(*realized_args(expr.args, 0, frames));
  }
  if (expr.kind == Expr::Kind::kMethod && expr.method == Method::kWhen && !expr.args.empty()) {
    return realized_case_chain(expr.args.front(), frames).attr("when")(*realized_args(expr.args, 1, frames));
  }
  return realize(expr, frames);
}

}  // namespace

nb::object realize(const Expr& expr, std::span<const nb::handle> frames) {
  const CallSitesOff call_sites_off;
  nb::module_ f = datasets::py::functions();
  switch (expr.kind) {
    case Expr::Kind::kColumn:
      return datasets::py::column_of(text(expr.name));
    case Expr::Kind::kField:
      return datasets::py::call_function("col", text(expr.name));
    case Expr::Kind::kLiteral:
      return datasets::py::lit(scalar_object(expr.value));
    case Expr::Kind::kValue:
      return scalar_object(expr.value);
    case Expr::Kind::kValues: {
      nb::list out;
      for (const Scalar& one : expr.values) out.append(scalar_object(one));
      return out;
    }
    case Expr::Kind::kCall:
      if (std::optional<std::string> sql = sql_text(expr)) return datasets::py::call_function("expr", text(*sql));
      // A text Spark parses, or a column's name, as PySpark's function of a text hands it over.
      if ((expr.name == "expr" || expr.name == "col") && expr.args.size() == 1 &&
          expr.args[0].kind == Expr::Kind::kValue && expr.args[0].value.kind == Scalar::Kind::kText) {
        return datasets::py::call_function(expr.name.c_str(), text(expr.args[0].value.text));
      }
      return f.attr(expr.name.c_str())(*realized_args(expr.args, 0, frames));
    case Expr::Kind::kMethod: {
      // A Column written as text is handed to Spark in one call instead of one per node.
      if (std::optional<std::string> sql = sql_text(expr)) return datasets::py::call_function("expr", text(*sql));
      if (expr.method == Method::kAlias) {
        if (std::optional<std::string> sql = named_sql_text(expr))
          return datasets::py::call_function("expr", text(*sql));
      }
      // The receiver of `when` or `otherwise` stays the Column that `when` makes: written as text
      // (the whole chain was too deep for it, its start was not) it would be a plain SQL
      // expression, on which Spark refuses both.
      nb::object receiver = expr.method == Method::kOtherwise || expr.method == Method::kWhen
                                ? realized_case_chain(expr.args.front(), frames)
                                : realize(expr.args.front(), frames);
      // A projection or a filter written as text is one call and one parse in the JVM.
      if (expr.method == Method::kSelect) {
        if (std::optional<std::vector<std::string>> items = select_items(expr.args))
          return select_texts(receiver, *items);
      }
      // So is a whole frame's aggregate, as the select of its items' texts that Spark reads as it.
      if (expr.method == Method::kAgg && nb::hasattr(receiver, "selectExpr")) {
        if (std::optional<std::vector<std::string>> items =
                aggregate_select_texts(std::span<const Expr>(expr.args).subspan(1))) {
          return select_texts(receiver, *items);
        }
      }
      if (expr.method == Method::kFilter && expr.args.size() == 2) {
        if (std::optional<std::string> sql = sql_text(expr.args[1])) return receiver.attr("filter")(text(*sql));
      }
      if (expr.method == Method::kJoin) {
        return receiver.attr("join")(realize(expr.args.at(1), frames), "on"_a = realize(expr.args.at(2), frames),
                                     "how"_a = realize(expr.args.at(3), frames));
      }
      return receiver.attr(method_name(expr.method))(*realized_args(expr.args, 1, frames));
    }
    case Expr::Kind::kWindow: {
      nb::object window = common::py::import_module("pyspark.sql.window").attr("Window");
      nb::list partition;
      for (const Scalar& name : expr.values) partition.append(scalar_object(name));
      for (const Expr& key : expr.keys) partition.append(realize(key, frames));
      nb::object partitioned = window.attr("partitionBy")(*partition);
      if (!expr.args.empty()) partitioned = partitioned.attr("orderBy")(*realized_args(expr.args, 0, frames));
      switch (expr.window_frame) {
        case WindowFrame::kPartition:
          return partitioned;
        case WindowFrame::kRangeToValue:
          return partitioned.attr("rangeBetween")(window.attr("unboundedPreceding"), window.attr("currentRow"));
        case WindowFrame::kRowsToRow:
          return partitioned.attr("rowsBetween")(window.attr("unboundedPreceding"), window.attr("currentRow"));
      }
      return partitioned;
    }
    case Expr::Kind::kFrame:
      if (expr.frame >= frames.size()) throw nb::index_error("A plan reads a frame it was not given.");
      return nb::borrow(frames[expr.frame]);
  }
  return nb::none();
}

namespace {

nb::object select_texts(nb::handle receiver, const std::vector<std::string>& texts) {
  if (std::optional<nb::object> selected = select_of_texts(receiver, texts)) return std::move(*selected);
  nb::list items;
  for (const std::string& item : texts) items.append(text(item));
  return receiver.attr("selectExpr")(*items);
}

}  // namespace

Row row_cells(nb::handle row) {
  Row out;
  for (nb::handle value : row) out.push_back(cell_of(value));
  return out;
}

std::vector<Row> rows_cells(nb::handle rows) {
  std::vector<Row> out;
  for (nb::handle row : rows) out.push_back(row_cells(row));
  return out;
}

std::optional<Row> first_cells(nb::handle row) {
  if (row.is_none()) return std::nullopt;
  return row_cells(row);
}

namespace {

// Column `at` of a pyarrow table as a vector of T (numpy's dtype `dtype`).
template <class T>
std::vector<T> column_as(nb::handle table, std::size_t at, const char* dtype) {
  nb::object column = table.attr("column")(nb::int_(static_cast<std::int64_t>(at))).attr("to_numpy")();
  nb::object array = common::py::cached_module("numpy").attr("ascontiguousarray")(column, "dtype"_a = dtype);
  auto view = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig>>(array);
  return std::vector<T>(view.data(), view.data() + view.shape(0));
}

}  // namespace

std::vector<std::vector<std::int64_t>> long_columns(nb::handle table) {
  const auto count = nb::cast<std::size_t>(table.attr("num_columns"));
  std::vector<std::vector<std::int64_t>> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = long_column(table, i);
  return out;
}

std::vector<std::int64_t> long_column(nb::handle table, std::size_t at) {
  return column_as<std::int64_t>(table, at, "int64");
}

std::vector<double> double_column(nb::handle table, std::size_t at) { return column_as<double>(table, at, "float64"); }

}  // namespace pellar::spark::plans::py
