/*
 * Reads a pandas frame into the native mining table and converts features and rules between their
 * Python records and native conditions. read_mined_frame fills the table and several parallel
 * vectors, so one index reaches a mined column's data, label, category objects and integer flag.
 * feature_of and rule_of turn native codes and bounds into Python values; condition_of goes the
 * other way by comparing labels and categories, and make_rule relies on it to count a rule's
 * metrics over a frame. The traverse and clear methods show the held Python objects to the cycle
 * collector.
 */
#include "engine/anomaly_detection/core/py/platform_records.hpp"

#include "common/py/container_casters.hpp"

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;
namespace datasets = pellar::core::datasets;

// PyObject_RichCompareBool takes identical objects as equal before it asks `__eq__`, so a NaN
// label or category matches itself when both sides are the same object. A negative outcome means a
// Python exception is already set, and it is rethrown instead of being read as unequal.
bool python_equal(nb::handle a, nb::handle b) {
  const int outcome = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (outcome < 0) throw nb::python_error();
  return outcome == 1;
}

namespace {

// None stands for an absent bound: two absent bounds agree, and an absent one never agrees with a
// present one. Handling None first also keeps it away from the casts to double, which would throw.
bool close_bounds(nb::handle a, nb::handle b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  return core::close_bounds(nb::cast<double>(a), nb::cast<double>(b));
}

using common::py::text_of;

// A value a rule can name: text, a number or a boolean (NumPy scalars as Python ones).
nb::object scalar_or_null(nb::handle value, nb::handle numpy_generic) {
  // item() turns a NumPy scalar into its Python counterpart, so np.int64(3) is tested and returned
  // as 3. Booleans pass the integer check because bool is a subclass of int. Anything else, None
  // included, gives a null object that the caller has to test with is_valid().
  nb::object plain = nb::borrow(value);
  if (nb::isinstance(value, numpy_generic)) plain = plain.attr("item")();
  if (PyUnicode_Check(plain.ptr()) || PyLong_Check(plain.ptr()) || PyFloat_Check(plain.ptr())) return plain;
  return nb::object();
}

// Missing entries become NaN, so a nullable series of 1, NA, 3 is read as 1.0, NaN, 3.0 instead of
// failing in the conversion.
std::vector<double> float_values(nb::handle series) {
  return datasets::py::to_doubles(series.attr("to_numpy")(
      "dtype"_a = "float64", "na_value"_a = nb::object(common::py::cached_module("numpy").attr("nan"))));
}

}  // namespace

// Categories are compared as Python objects, so for lists the order counts: ['a', 'b'] differs
// from ['b', 'a']. Numeric bounds go through the native closeness test, and "int" and "float"
// features with the same bounds still differ by dtype.
bool Feature::equals(const Feature& other) const {
  if (dtype != other.dtype || !python_equal(name, other.name)) return false;
  if (dtype == "cat") return python_equal(categories, other.categories);
  return close_bounds(min_val, other.min_val) && close_bounds(max_val, other.max_val);
}

bool Feature::equals_object(nb::handle other) const {
  return nb::isinstance<Feature>(other) && equals(nb::cast<const Feature&>(other));
}

bool Rule::equals_object(nb::handle other) const {
  return nb::isinstance<Rule>(other) && equals(nb::cast<const Rule&>(other));
}

std::string Feature::text() const {
  if (dtype == "cat") return text_of(name) + "(" + text_of(categories) + ")";
  return text_of(name) + "([" + text_of(min_val) + ", " + text_of(max_val) + "])";
}

int Feature::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, name, min_val, max_val, categories);
}

void Feature::clear() {
  name = nb::none();
  min_val = max_val = categories = nb::none();
}

// Conditions are compared position by position, so the same features in another order make a
// different rule. Fitness and metrics take no part, which lets two runs that score a rule
// differently still find it equal.
bool Rule::equals(const Rule& other) const {
  auto same = [](nb::handle a, nb::handle b) {
    // Equal lengths are settled first because the loop indexes both lists with the bound of `a`
    // alone.
    if (nb::len(a) != nb::len(b)) return false;
    for (std::size_t i = 0; i < nb::len(a); ++i) {
      if (!nb::cast<const Feature&>(a[i]).equals(nb::cast<const Feature&>(b[i]))) return false;
    }
    return true;
  };
  return same(antecedent, other.antecedent) && same(consequent, other.consequent);
}

int Rule::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, antecedent, consequent);
}

// Fresh empty lists replace the sides, so equals and the loops over them still meet valid lists
// after a collection.
void Rule::clear() {
  antecedent = nb::list();
  consequent = nb::list();
}

MinedFrame read_mined_frame(nb::handle frame) {
  static const common::py::Logger logger(kWrapperClassesModule);
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object numpy_generic = numpy.attr("generic");
  MinedFrame mined;
  const auto rows = static_cast<std::int64_t>(nb::len(frame));
  mined.table->rows = rows;
  nb::list labels = common::py::as_list(frame.attr("columns"));
  nb::object locate = frame.attr("iloc");
  for (std::size_t position = 0; position < labels.size(); ++position) {
    nb::object label = labels[position];
    const std::string name = text_of(label);
    // A rule is a text: a name with a backtick cannot be quoted in it, one with a lone
    // surrogate cannot be written (its warning shows it escaped).
    const bool unwritable = PyUnicode_Check(label.ptr()) && common::py::holds_lone_surrogate(label.ptr());
    if (name.find('`') != std::string::npos || unwritable) {
      mined.left_out.push_back(unwritable ? common::py::printable_utf8(label) : name);
      continue;
    }
    // Taken by position, because with repeated labels a lookup by name would return a frame of
    // several columns instead of one series.
    nb::object series = locate[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), position)];
    nb::object dtype = series.attr("dtype");
    const std::string kind = nb::hasattr(dtype, "kind") ? nb::cast<std::string>(dtype.attr("kind")) : "O";
    const std::string dtype_name = text_of(dtype);
    MiningColumn column;
    column.name = name;
    nb::list values;
    bool integer_bounds = false;
    // rfind(..., 0) == 0 tests for a prefix, so "period[M]" and "interval[int64, right]" both
    // match. These types need the name test because pandas reports their kind as "O", which would
    // otherwise send them down the path for objects.
    if (kind == "M" || kind == "m" || dtype_name.rfind("period", 0) == 0 || dtype_name.rfind("interval", 0) == 0) {
      mined.left_out.push_back(name);
      continue;
    }
    // NumPy numbers and objects are read through the datasets' table columns (numbers in place,
    // objects factorised by hashing); extension types through pandas.
    datasets::py::ColumnEntry entry;
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b" || kind == "O") {
      try {
        entry = datasets::py::ColumnStore::entry_of(series);
      } catch (nb::python_error& error) {
        if (!error.matches(PyExc_TypeError)) throw;  // unhashable values
        mined.left_out.push_back(name);
        continue;
      }
    }
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
      // Booleans are mined as integers, so their bounds come back to Python as ints and not as
      // True and False.
      column.kind = kind == "f" ? FeatureKind::kFloat : FeatureKind::kInt;
      integer_bounds = kind != "f";
      if (entry.form == datasets::py::ColumnEntry::Form::kNumeric) {
        column.values = datasets::column_numbers(entry.column);
      } else {
        column.values = float_values(series);
      }
      set_bounds(column);
    } else {
      // Distinct values put in sorted order (first-appearance order when they do not sort, as
      // for mixed kinds).
      nb::object factorized;
      // Gives the column store's result the shape of pandas.factorize, codes first and distinct
      // values second, so the sorting below serves both sources.
      if (entry.form == datasets::py::ColumnEntry::Form::kCodes) {
        factorized = nb::make_tuple(entry.owner, entry.uniques);
      } else {
        try {
          factorized = pandas.attr("factorize")(series);
        } catch (nb::python_error& error) {
          if (!error.matches(PyExc_TypeError)) throw;
        }
      }
      // Still null only when pandas raised the TypeError swallowed above, so there are no codes to
      // work with and the column is left out.
      if (!factorized.is_valid()) {
        mined.left_out.push_back(name);
        continue;
      }
      nb::object uniques = factorized[1];
      nb::object order;
      try {
        // The order lists first-appearance positions in sorted sequence: uniques ['b', 'a', 'c']
        // give [1, 0, 2], so `values` becomes ['a', 'b', 'c'] and category code 0 means 'a'. Mixed
        // values such as 'x' and 3 raise TypeError on comparison and get the identity order from
        // arange instead.
        order = numpy.attr("argsort")(numpy.attr("asarray")(uniques, "dtype"_a = "object"), "kind"_a = "stable");
      } catch (nb::python_error& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        order = numpy.attr("arange")(nb::len(uniques));
      }
      nb::object order_owner;
      // A span owns no memory, so `order` and `order_owner` have to stay in scope until
      // set_sorted_codes has read `ranks`.
      const std::span<const std::int64_t> ranks = datasets::py::positions_view(order, order_owner);
      bool writable = true;
      for (std::int64_t position_in_order : ranks) {
        nb::object value = scalar_or_null(uniques[nb::int_(position_in_order)], numpy_generic);
        // One value that a rule cannot write drops the whole column. Skipping just that value
        // would shift the later entries of `values` away from their codes.
        if (!value.is_valid() || (PyUnicode_Check(value.ptr()) && common::py::holds_lone_surrogate(value.ptr()))) {
          writable = false;
          break;
        }
        values.append(value);
      }
      if (!writable) {
        mined.left_out.push_back(name);
        continue;
      }
      nb::object codes_owner;
      set_sorted_codes(column, datasets::py::positions_view(factorized[0], codes_owner), ranks);
    }
    // These four pushes belong together and come after every check that can leave the column out.
    // A push before one of those checks would pair later columns with the wrong label or
    // categories.
    mined.table->columns.push_back(std::move(column));
    mined.labels.push_back(label);
    mined.category_values.push_back(values);
    mined.integer_bounds.push_back(integer_bounds);
  }
  for (const std::string& name : mined.left_out) {
    logger.warning("Column '" + name +
                   "' is left out of rule mining: a rule can only name columns of numbers, booleans or texts "
                   "whose names hold no backtick, and write texts without lone surrogates.");
  }
  return mined;
}

Dataset::Dataset(nb::handle frame) : transactions(nb::borrow(frame)), mined(read_mined_frame(frame)) {
  features = dataset_features(mined);
  // A categorical column takes 2 blocks and a numeric one 3, then one more is added, plus one for
  // each mined column. Two numeric columns and one categorical give 3 + 3 + 2 = 8 blocks and a
  // dimension of 8 + 1 + 3 = 12. Columns that were left out count for nothing.
  std::int64_t blocks = 0;
  for (const MiningColumn& column : mined.table->columns) blocks += column.kind == FeatureKind::kCat ? 2 : 3;
  dimension = blocks + 1 + static_cast<std::int64_t>(mined.table->columns.size());
}

// The labels and category lists sit in C++ vectors, so they are visited one by one. Py_VISIT
// returns from this method as soon as a visit gives a nonzero result.
int Dataset::traverse(visitproc visit, void* arg) const {
  if (int result = common::py::visit_all(visit, arg, transactions, features)) return result;
  for (const nb::object& label : mined.labels) Py_VISIT(label.ptr());
  for (const nb::list& values : mined.category_values) Py_VISIT(values.ptr());
  return 0;
}

// The native table keeps its columns while the labels and category lists go. feature_of indexes
// those vectors without a check, so no conversion may use this dataset after clear.
void Dataset::clear() {
  transactions = nb::none();
  features = nb::list();
  mined.labels.clear();
  mined.category_values.clear();
}

int NiaARM::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, features, transactions, metrics, rules);
}

void NiaARM::clear() {
  features = transactions = metrics = nb::none();
  rules = nb::list();
}

// condition.column counts mined columns, not the frame's own. In a frame with columns a, a
// date-time column and b, the date-time column is left out and index 1 means b.
Feature feature_of(const MinedFrame& frame, const Condition& condition) {
  const auto column = static_cast<std::size_t>(condition.column);
  Feature feature;
  feature.name = frame.labels[column];
  if (condition.kind == FeatureKind::kCat) {
    feature.dtype = "cat";
    nb::list categories;
    // Codes must be valid positions in the column's category list. The -2 that condition_of
    // assigns to an unknown category would turn into a huge index here, so such conditions must
    // not be converted back.
    for (std::int32_t code : condition.codes)
      categories.append(frame.category_values[column][static_cast<std::size_t>(code)]);
    feature.categories = categories;
    return feature;
  }
  if (frame.integer_bounds[column]) {
    feature.dtype = "int";
    // The cast cuts any fraction toward zero, so a native bound of 4.7 is shown as 4 and -1.5 as
    // -1.
    feature.min_val = nb::int_(static_cast<std::int64_t>(condition.min_val));
    feature.max_val = nb::int_(static_cast<std::int64_t>(condition.max_val));
  } else {
    feature.dtype = "float";
    feature.min_val = nb::float_(condition.min_val);
    feature.max_val = nb::float_(condition.max_val);
  }
  return feature;
}

nb::object rule_of(const MinedFrame& frame, const MinedRule& rule) {
  Rule record;
  for (const Condition& condition : rule.antecedent) record.antecedent.append(nb::cast(feature_of(frame, condition)));
  for (const Condition& condition : rule.consequent) record.consequent.append(nb::cast(feature_of(frame, condition)));
  record.fitness = rule.fitness;
  copy_metrics(rule, record);
  return nb::cast(std::move(record));
}

// Without a frame the metrics keep their default values. With one, each call reads the whole frame
// again and repeats its warnings about left-out columns, which adds up when many rules are built
// over the same data.
Rule make_rule(nb::list antecedent, nb::list consequent, double fitness, nb::handle transactions) {
  Rule rule;
  rule.antecedent = std::move(antecedent);
  rule.consequent = std::move(consequent);
  rule.fitness = fitness;
  if (transactions.is_none()) return rule;
  const MinedFrame mined = read_mined_frame(transactions);
  MinedRule native;
  // Iterates the record's list because the parameter has been moved from. An unknown column or an
  // unfitting kind throws in condition_of, so no partly measured rule is returned.
  for (nb::handle item : rule.antecedent)
    native.antecedent.push_back(condition_of(mined, nb::cast<const Feature&>(item)));
  for (nb::handle item : rule.consequent)
    native.consequent.push_back(condition_of(mined, nb::cast<const Feature&>(item)));
  set_metrics(*mined.table, native, count_rule(*mined.table, native), mined.table->rows);
  copy_metrics(native, rule);
  return rule;
}

void copy_metrics(const MinedRule& rule, Rule& record) {
  // Assigning through the shared base copies just the RuleMetrics part, leaving the sides and the
  // fitness alone. A field added to RuleMetrics is carried over without a change here.
  static_cast<RuleMetrics&>(record) = static_cast<const RuleMetrics&>(rule);
}

Condition condition_of(const MinedFrame& frame, const Feature& feature) {
  // The search stops at the first equal label, so among repeated labels the earliest mined column
  // answers. A column that was left out of mining is not found either and ends in the KeyError.
  std::size_t column = 0;
  while (column < frame.labels.size() && !python_equal(frame.labels[column], feature.name)) ++column;
  if (column == frame.labels.size()) {
    throw nb::key_error(("'" + text_of(feature.name) + "' is not a column of the dataset").c_str());
  }
  Condition condition;
  condition.column = static_cast<int>(column);
  condition.kind = frame.table->columns[column].kind;
  if (feature.dtype == "cat" && condition.kind == FeatureKind::kCat && nb::isinstance<nb::list>(feature.categories)) {
    const nb::list& known = frame.category_values[column];
    for (nb::handle category : feature.categories) {
      std::int32_t code = -2;  // a value the column does not hold matches no row
      // With known categories ['a', 'b', 'c'], the feature's ['c', 'z'] becomes codes [2, -2]. The
      // match is Python equality, so 1, 1.0 and True name the same category.
      for (std::size_t i = 0; i < known.size(); ++i) {
        if (python_equal(known[i], category)) {
          code = static_cast<std::int32_t>(i);
          break;
        }
      }
      condition.codes.push_back(code);
    }
    return condition;
  }
  // Reached when a categorical feature meets a numeric column, when bounds meet a categorical
  // column, or when the categories are not a list.
  if (condition.kind == FeatureKind::kCat || feature.dtype == "cat") {
    throw nb::type_error(("The feature '" + text_of(feature.name) + "' of kind '" + feature.dtype +
                          "' does not fit its column: a categorical column takes a list of categories, a numeric "
                          "column bounds.")
                             .c_str());
  }
  // "int" and "float" features are treated alike from here on. Both bounds must be set, since None
  // cannot be cast to double.
  condition.min_val = nb::cast<double>(feature.min_val);
  condition.max_val = nb::cast<double>(feature.max_val);
  return condition;
}

nb::list dataset_features(const MinedFrame& frame) {
  nb::list features;
  for (std::size_t i = 0; i < frame.table->columns.size(); ++i) {
    const MiningColumn& column = frame.table->columns[i];
    // Describes each column by the condition that spans it: its full bounds, or every code from 0
    // to category_count - 1. feature_of reads the codes or the bounds according to the kind, so
    // filling both is harmless.
    Condition whole;
    whole.column = static_cast<int>(i);
    whole.kind = column.kind;
    whole.min_val = column.min_val;
    whole.max_val = column.max_val;
    for (std::int32_t code = 0; code < column.category_count; ++code) whole.codes.push_back(code);
    features.append(nb::cast(feature_of(frame, whole)));
  }
  return features;
}

}  // namespace pellar::engine::anomaly_detection::core::py
