/*
 * Judges columns by the Python classes of their values, by their gaps and by the spread of their
 * dates, and holds the helpers that pick columns by dtype. Each runner follows one path:
 * relevant_columns names the columns, each column gets a fresh record, and the records go into a
 * dict keyed by label. The dominant type and type check runners share present_types, which drops
 * missing values and tallies the classes of the rest. The work is done on pandas objects with the
 * GIL held, except for the NaN count of a NumPy float column.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/detectors/py/anomaly_tests.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"
#include "engine/anomaly_detection/detectors/type_tally.hpp"
#include "engine/anomaly_detection/detectors/univariate_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {
namespace {

using namespace nb::literals;

/// The classes of a column's present values: a tally over class numbers, and the classes.
struct TypeCounts {
  TypeTally tally;
  // Borrowed pointers: no reference is taken, so something else must keep each class alive for as
  // long as the counts are used.
  std::vector<PyTypeObject*> classes;  // by class number

  void add(PyTypeObject* type, std::int64_t count) {
    // A class gets the next free number when it is first met. For the values 1, 'a', 2 the classes
    // become int = 0 and str = 1, and the tally receives 0, 1, 0. The search is linear in the
    // number of distinct classes, not of values.
    const auto kind = static_cast<std::size_t>(std::find(classes.begin(), classes.end(), type) - classes.begin());
    if (kind == classes.size()) classes.push_back(type);
    tally.add(kind, count);
  }
};

std::string type_name(PyTypeObject* type) {
  return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(type)).attr("__name__"));
}

bool is_object_or_category(nb::handle dtype) {
  nb::handle types = common::py::cached_module("pandas.api.types");
  return nb::cast<bool>(types.attr("is_object_dtype")(dtype)) ||
         nb::isinstance(dtype, common::py::cached_module("pandas").attr("CategoricalDtype"));
}

/// The classes of the present values of `series`: each value's own class for object and
/// categorical columns, the one class every value of any other dtype has.
TypeCounts present_types(nb::handle series) {
  TypeCounts types;
  // Missing values go first, so that the class of None or NaN is not tallied: 'a', None, 'b'
  // counts as str = 2.
  nb::object present = series.attr("dropna")();
  const auto count = static_cast<std::int64_t>(nb::len(present));
  // Must return here, because the branch for uniform dtypes reads element 0 of the present values.
  if (count == 0) return types;
  if (is_object_or_category(series.attr("dtype"))) {
    nb::list values = nb::borrow<nb::list>(present.attr("tolist")());
    for (nb::handle value : values) types.add(Py_TYPE(value.ptr()), 1);
  } else {
    // Every value of such a dtype has one class: that of the first, as iteration hands it out.
    nb::object first = present.attr("iloc")[nb::slice(0, 1)].attr("tolist")()[0];
    // tolist hands out Python scalars, so an int64 column is tallied as int and not as
    // numpy.int64. Five present values become a single add with a count of 5.
    types.add(Py_TYPE(first.ptr()), count);
  }
  return types;
}

/// The missing values of a column: NaN counted on the buffer of a NumPy float column, none in
/// a NumPy integer or boolean column, pandas' null test for any other.
std::int64_t missing_count(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  // Extension dtypes, such as pandas' nullable Int64, are not NumPy dtypes. They go on to the null
  // test at the end, since they can hold missing values even when they store integers.
  if (nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) {
    const auto kind = nb::cast<std::string>(dtype.attr("kind"));
    if (kind == "i" || kind == "u" || kind == "b") return 0;
    if (kind == "f") {
      NumberColumns numbers;
      numbers.add(series);
      // Declared after `numbers`, so on return the GIL is taken back before `numbers`, which was
      // filled from a Python Series, is destroyed.
      nb::gil_scoped_release release;
      numbers.read_all();
      return missing_values(numbers.values(0));
    }
  }
  return nb::cast<std::int64_t>(series.attr("isna")().attr("sum")());
}

}  // namespace

int DominantTypeTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, test_name, mostly_threshold);
}
void DominantTypeTest::clear() {
  UnivariateTest::clear();
  mostly_threshold = nb::object();
}

PositiveValueTest::PositiveValueTest(nb::object pattern)
    : UnivariateTest("regularity", "Positive Value"), pattern_threshold(std::move(pattern)) {
  nb::int_ zero(0);
  nb::int_ one(1);
  // The member is checked, as `pattern` has been moved from. Python does the comparing, so an int
  // or a float will do, and 0 and 1 themselves are allowed. NaN fails the first comparison and is
  // refused; a string cannot be compared with an int and raises Python's own TypeError.
  if (!(zero <= pattern_threshold && pattern_threshold <= one)) {
    throw common::InvalidArgument("pattern_threshold must be between 0 and 1");
  }
}
int PositiveValueTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, test_name, pattern_threshold);
}
void PositiveValueTest::clear() {
  UnivariateTest::clear();
  pattern_threshold = nb::object();
}

DateRangeTest::DateRangeTest(nb::handle years) : UnivariateTest("anomaly", "Date Range") {
  // The product is Python's, with a year taken as 365 days and no leap days: 2 gives 730, and 0.5
  // gives 182.5.
  date_range_threshold_days = years * nb::int_(365);
}
int DateRangeTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, test_name, date_range_threshold_days);
}
void DateRangeTest::clear() {
  UnivariateTest::clear();
  date_range_threshold_days = nb::object();
}

nb::list all_columns(nb::handle data) { return nb::borrow<nb::list>(data.attr("columns").attr("tolist")()); }

nb::list datetime_columns(nb::handle data) {
  nb::handle is_datetime = common::py::cached_module("pandas.api.types").attr("is_datetime64_any_dtype");
  // The dtype alone decides. Columns with and without a time zone both qualify, while dates stored
  // as text do not.
  return columns_where(data, [&](nb::handle dtype, nb::handle) { return nb::cast<bool>(is_datetime(dtype)); });
}

nb::list object_or_category_columns(nb::handle data) {
  nb::object object_dtype = common::py::cached_module("numpy").attr("dtype")("O");
  nb::handle categorical = common::py::cached_module("pandas").attr("CategoricalDtype");
  return columns_where(data, [&](nb::handle dtype, nb::handle) {
    // The object dtype is a single value and can be compared for equality. Categorical dtypes
    // differ by their categories, so they are recognised by class.
    return dtype.equal(object_dtype) || nb::isinstance(dtype, categorical);
  });
}

nb::dict run_dominant_type_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<DominantTypeTest>(self);
  nb::list labels = core::py::relevant_columns(self, data);
  nb::dict result;
  for (nb::handle label : labels) {
    const TypeCounts types = present_types(column_of(data, label));
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    if (types.tally.total() == 0) {
      // No present value, so no dominant type: the record the consumers default to.
      record["dominant_type"] = nb::none();
      record["dominant_type_count"] = 0;
      record["dominant_type_percentage"] = 0.0;
      record["total_values"] = 0;
      record["pattern_detected"] = false;
      record["occurence"] = 0.0;
    } else {
      const auto [kind, count] = types.tally.most_frequent();
      // The share is taken over present values only, so missing rows do not lower it.
      nb::object percentage = nb::float_(static_cast<double>(count) / static_cast<double>(types.tally.total()) * 100.0);
      record["dominant_type"] = type_name(types.classes[kind]);
      record["dominant_type_count"] = count;
      record["dominant_type_percentage"] = percentage;
      record["total_values"] = types.tally.total();
      // The threshold is a fraction and the percentage runs to 100, hence the factor. Nine ints
      // and one str give 90.0, which meets a threshold of 0.9.
      record["pattern_detected"] = percentage >= test.mostly_threshold * nb::int_(100);
      record["occurence"] = percentage;
    }
    result[label] = record;
  }
  return result;
}

nb::dict run_missing_values_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<MissingValuesTest>(self);
  nb::list labels = core::py::relevant_columns(self, data);
  nb::dict result;
  for (nb::handle label : labels) {
    nb::object series = column_of(data, label);
    const auto missing = missing_count(series);
    nb::dict record;
    record["test"] = test.test_name;
    record["test_type"] = test.test_type;
    record["missing_count"] = missing;
    // Counts every row, missing ones included, unlike total_values in the dominant type record.
    record["total_count"] = nb::len(series);
    record["no_missing_values"] = missing == 0;
    record["pattern_detected"] = missing == 0;
    // A yes or no, not a share of rows: a single missing value in a thousand already gives 0.0.
    record["occurence"] = missing == 0 ? 1.0 : 0.0;
    result[label] = record;
  }
  return result;
}

nb::dict run_type_check_test(nb::handle self, nb::handle data) {
  nb::list labels = core::py::relevant_columns(self, data);
  nb::handle infer_dtype = common::py::cached_module("pandas.api.types").attr("infer_dtype");
  nb::dict result;
  for (nb::handle label : labels) {
    nb::object series = column_of(data, label);
    const TypeCounts types = present_types(series);
    nb::dict record;
    bool mixed = false;
    if (types.tally.total() == 0) {
      // With no present value, the class of None is reported as the only type, also for a column
      // that holds nothing but NaN.
      record["primary_type"] = "NoneType";
      nb::list only;
      only.append("NoneType");
      record["is_mixed_type"] = false;
      record["unique_types"] = only;
      record["mixed_percentage"] = 0;
    } else {
      nb::list unique;
      for (const auto& entry : types.tally.counts()) unique.append(type_name(types.classes[entry.first]));
      mixed = types.tally.mixed();
      record["primary_type"] = type_name(types.classes[types.tally.most_frequent().first]);
      record["is_mixed_type"] = mixed;
      record["unique_types"] = unique;
      record["mixed_percentage"] = types.tally.share_unlike_first();
    }
    nb::object inferred = infer_dtype(series, "skipna"_a = true);
    const auto label_text = nb::cast<std::string>(inferred);
    // Runs after the tally has set the flag, so pandas' inference can raise it but not lower it. A
    // column of lists has one class, yet pandas calls it 'mixed', and the flag becomes true while
    // unique_types keeps its single entry. The label 'mixed-integer-float' is not matched here, so
    // ints beside floats depend on the tally alone.
    if (label_text == "mixed" || label_text == "mixed-integer") record["is_mixed_type"] = true;
    record["inferred_type"] = inferred;
    result[label] = record;
  }
  return result;
}

nb::dict run_date_range_test(nb::handle self, nb::handle data) {
  auto& test = *nb::inst_ptr<DateRangeTest>(self);
  nb::list labels = core::py::relevant_columns(self, data);
  nb::handle pandas = common::py::cached_module("pandas");
  nb::dict result;
  for (nb::handle label : labels) {
    nb::object series = column_of(data, label);
    // No present timestamp: not-a-time, without the empty-slice warning pandas' median gives.
    nb::object median = nb::cast<std::int64_t>(series.attr("count")()) == 0 ? nb::object(pandas.attr("NaT"))
                                                                            : nb::object(series.attr("median")());
    // Not-a-time passes through the steps below: both bounds become NaT, and comparing datetimes
    // with NaT is false for each row, so a datetime column without dates gets no outliers.
    nb::object centre = pandas.attr("Timestamp")(median);
    nb::object span = pandas.attr("Timedelta")("days"_a = test.date_range_threshold_days);
    nb::object lower = centre - span;
    nb::object upper = centre + span;
    // Both comparisons are strict, so a date exactly on a bound is inside: with a span of 365
    // days, a date 365 days from the median passes and one 366 days away is flagged.
    nb::object outside = (series.attr("__lt__")(lower)).attr("__or__")(series.attr("__gt__")(upper));
    // Row positions rather than labels, so that each flagged row is taken once below even when
    // index labels repeat.
    nb::object positions = common::py::cached_module("numpy").attr("flatnonzero")(outside.attr("to_numpy")());
    nb::dict record;
    record["test"] = test.test_name;
    record["median_date"] = median;
    record["lower_bound"] = lower;
    record["upper_bound"] = upper;
    record["outlier_indices"] = data.attr("index").attr("take")(positions).attr("tolist")();
    record["outlier_values"] = series.attr("take")(positions).attr("tolist")();
    record["outlier_count"] = nb::len(positions);
    result[label] = record;
  }
  return result;
}

}  // namespace pellar::engine::anomaly_detection::detectors::py
