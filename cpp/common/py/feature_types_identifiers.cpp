/*
 * Decides what kind of values a column holds by testing the whole collection and stopping at the
 * first element that does not fit. The identifier detectors share one guard, which rejects empty
 * or repeating collections before any element is read. Arrays and series can be settled by their
 * element type without a loop. The two `check_` functions wrap a callable in half of that guard
 * each.
 */
#include "common/py/feature_types_identifiers.hpp"

#include <string_view>
#include <utility>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/uuid.hpp"

namespace pellar::common::py::feature_types {
namespace {

// The length test comes first, so no set is built for an empty collection. An unhashable element
// raises TypeError out of the detector instead of answering False.
bool guarded(nb::handle iterable) { return collection_not_null(iterable) && all_elements_unique(iterable); }

bool is_series_or_array(nb::handle value) {
  // A bare handle is enough, as the import cache keeps its own reference to the module.
  nb::handle numpy = common::py::cached_module("numpy");
  if (nb::isinstance(value, numpy.attr("ndarray"))) return true;
  nb::handle pandas = common::py::cached_module("pandas");
  return nb::isinstance(value, pandas.attr("Series"));
}

// Whether `value` is a text that begins with `digits` lower-case hexadecimal digits; what
// follows them is not looked at.
bool hex_digest_prefix(nb::handle value, std::size_t digits) {
  if (!PyUnicode_Check(value.ptr())) return false;
  std::string text = common::py::utf8_of(value);
  if (text.size() < digits) return false;
  for (std::size_t i = 0; i < digits; ++i) {
    // The scan runs over UTF-8 bytes; those of a non-ASCII character lie outside both ranges, so
    // such a character among the first `digits` bytes fails the test.
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool all_hex(nb::handle iterable, std::size_t digits) {
  if (!guarded(iterable)) return false;
  for (nb::handle value : iterable) {
    if (!hex_digest_prefix(value, digits)) return false;
  }
  return true;
}

// A text the lenient date parser reads; any other element is not a date here.
bool date_text(nb::handle value) {
  if (!PyUnicode_Check(value.ptr())) return false;
  try {
    common::py::cached_module("dateutil.parser").attr("parse")(value);
  } catch (nb::python_error& error) {
    // These two mean that the text is no readable date; any other Python error is passed on to the
    // caller.
    if (error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError)) return false;
    throw;
  }
  return true;
}

}  // namespace

bool collection_not_null(nb::handle iterable) { return nb::len(iterable) != 0; }

bool all_elements_unique(nb::handle iterable) {
  // Equal elements collapse in the set: [1, 1.0, 2] gives 2 against a length of 3, so it is not
  // unique.
  nb::object distinct = nb::steal(PySet_New(iterable.ptr()));
  if (!distinct.is_valid()) throw nb::python_error();
  return nb::len(distinct) == nb::len(iterable);
}

namespace {

// `func` behind `condition`: a collection that fails the condition answers False unasked.
nb::object guard(nb::object func, bool (*condition)(nb::handle), const char* name) {
  return nb::cpp_function(
      [func, condition](nb::handle iterable) -> nb::object {
        if (!condition(iterable)) return nb::bool_(false);
        return func(iterable);
      },
      nb::arg("iterable"), nb::name(name));
}

}  // namespace

nb::object check_collection_not_null(nb::object func) {
  return guard(std::move(func), &collection_not_null, "not_null_guard");
}

nb::object check_all_elements_unique(nb::object func) {
  return guard(std::move(func), &all_elements_unique, "unique_guard");
}

bool is_integer_id(nb::handle iterable) {
  if (!guarded(iterable)) return false;
  if (is_series_or_array(iterable)) {
    std::string dtype = common::py::text_of(iterable.attr("dtype"));
    // Another element type is not refused here; its elements are still checked one by one below.
    if (dtype == "int16" || dtype == "int32" || dtype == "int64") return true;
  }
  for (nb::handle value : iterable) {
    // A bool passes, since its type derives from int, while a NumPy integer scalar is no Python
    // int and fails.
    if (!PyLong_Check(value.ptr())) return false;
  }
  return true;
}

bool is_uuid(nb::handle iterable) {
  if (!guarded(iterable)) return false;
  for (nb::handle value : iterable) {
    if (common::py::is_uuid(value)) continue;
    if (!PyUnicode_Check(value.ptr())) return false;
    if (!common::parse_uuid(common::py::utf8_of(value))) return false;
  }
  return true;
}

// One hexadecimal digit carries four bits, so 512 / 4 = 128 digits here and 256 / 4 = 64 below.
bool is_sha_512(nb::handle iterable) { return all_hex(iterable, 128); }
bool is_sha_256(nb::handle iterable) { return all_hex(iterable, 64); }

bool is_id(nb::handle iterable) {
  // One detector must accept the whole collection: an integer mixed with a UUID fails all four,
  // though each value alone would pass.
  return is_integer_id(iterable) || is_uuid(iterable) || is_sha_512(iterable) || is_sha_256(iterable);
}

bool is_datetime(nb::handle iterable) {
  if (!collection_not_null(iterable)) return false;
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object values = nb::borrow(iterable);
  // Time-zone-aware dates become an array of generic objects here, which the second element type
  // test below accepts.
  if (nb::isinstance(values, common::py::cached_module("pandas").attr("Series"))) values = values.attr("to_numpy")();
  if (nb::isinstance(values, numpy.attr("ndarray"))) {
    // An array is judged by its element type alone: NumPy has no element type for dates,
    // so an array of generic objects counts as one that can hold them.
    nb::object dtype = values.attr("dtype");
    nb::object issubdtype = numpy.attr("issubdtype");
    if (nb::cast<bool>(issubdtype(dtype, numpy.attr("datetime64")))) return true;
    return nb::cast<bool>(issubdtype(dtype, common::py::cached_module("datetime").attr("date")));
  }
  for (nb::handle value : values) {
    if (!date_text(value)) return false;
  }
  return true;
}

}  // namespace pellar::common::py::feature_types
