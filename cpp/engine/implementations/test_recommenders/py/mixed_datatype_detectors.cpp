#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/lru_cache.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/text_codec.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"
#include "engine/implementations/test_recommenders/text_probes.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

using namespace nb::literals;

constexpr const char* kSeparatorPattern = R"([-_.:|/\\;,\s])";
constexpr const char* kEmailPattern = R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$)";

using test_recommenders::TextCells;

// Whether a sample column holds Python objects: an object column, or one of pandas' default
// text type (read as the object column of the same texts).
bool object_column(nb::handle column) {
  nb::object dtype = column.attr("dtype");
  return dtype.equal(nb::str("object")) || core::datasets::py::is_default_text_type(dtype);
}

}  // namespace

SampleColumns::SampleColumns(nb::handle sample) : sample(nb::borrow(sample)) {
  nb::object items = sample.attr("items")();
  for (nb::handle item : items) {
    nb::object name = item[0];
    nb::object column = item[1];
    if (!object_column(column)) continue;
    nb::object objects_of = common::py::cached_module("pandas").attr("Series")(
        core::datasets::py::series_values(column), "index"_a = column.attr("index"), "name"_a = name,
        "dtype"_a = "object");
    objects.push_back({name, objects_of, false, nb::object(), std::nullopt});
  }
}

const nb::object& SampleColumns::Column::cell_values() {
  if (!values.is_valid()) values = column.attr("tolist")();
  return values;
}

// The cells of an object column as texts, read once: only a column whose cells are all
// ASCII texts or missing (None, NaN) is read natively; any other keeps the pandas methods.
const std::optional<TextCells>& SampleColumns::Column::cells() {
  if (read) return texts;
  read = true;
  const nb::object& values = cell_values();
  TextCells out;
  out.reserve(nb::len(values));
  for (nb::handle value : values) {
    PyObject* raw = value.ptr();
    if (raw == Py_None || (PyFloat_Check(raw) && std::isnan(PyFloat_AS_DOUBLE(raw)))) {
      out.emplace_back();
      continue;
    }
    if (!PyUnicode_Check(raw)) return texts;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(raw, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return texts;
    }
    out.emplace_back(std::string(text, static_cast<std::size_t>(size)));
  }
  if (test_recommenders::ascii_only(out)) texts = std::move(out);
  return texts;
}

namespace {

bool metric_selected(nb::handle entry, const char* metric) {
  nb::object filter = entity(entry).parameters["metric_filter"];
  return PySequence_Contains(filter.ptr(), nb::str(metric).ptr()) == 1;
}

/// The pool entries naming `metric` (only the first with `first_only`), each bound to
/// `features`; nothing when no column qualified.
nb::list bind_entries(nb::handle pool, nb::handle state, const nb::list& features, const char* metric,
                      bool first_only) {
  nb::list result;
  if (nb::len(features) == 0) return result;
  for (nb::handle entry : pool_entries(pool, Category::kMixedDatatypes)) {
    if (!metric_selected(entry, metric)) continue;
    result.append(nb::cast(entity(entry).create_entity(state, features)));
    if (first_only) break;
  }
  return result;
}

nb::list bind_first(nb::handle pool, nb::handle state, const nb::list& features, const char* metric) {
  return bind_entries(pool, state, features, metric, true);
}

bool all_true(nb::handle flags) { return truth(flags.attr("all")()); }

/// The object columns that pass a probe: natively over the column's texts when it has
/// them, else through `pandas_test`, where an `AttributeError` or a `TypeError` (pandas
/// refusing string operations, as on a column of bytes) skips the column.
template <typename Native, typename PandasTest>
nb::list text_columns_where(SampleColumns& sample, Native native, PandasTest pandas_test) {
  nb::list features;
  for (SampleColumns::Column& column : sample.objects) {
    if (const std::optional<TextCells>& cells = column.cells()) {
      if (native(*cells)) features.append(column.name);
      continue;
    }
    try {
      if (pandas_test(column.column)) features.append(column.name);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_AttributeError) && !error.matches(PyExc_TypeError)) throw;
    }
  }
  return features;
}

}  // namespace

bool is_valid_uuid(nb::handle value) { return test_recommenders::is_valid_uuid(common::py::text_of(value)); }

namespace {

// Whether some cell of a sample's object column reads as a date-time is a question of its
// cells alone, and a costly one where no format can be guessed (pandas then hands each cell
// to dateutil: about 25 ms for a thousand identifiers). The same columns come back in the
// states of one script and in the next scan of it: their answers are kept by the cells'
// texts. Only columns of exact `str` cells and missing ones (None, NaN) are kept, since a
// subclass of `str` changes how pandas guesses the format.
constexpr std::size_t kDateAnswers = 64;
constexpr std::size_t kDateKeyBytes = std::size_t{1} << 18;

common::LruCache<std::string, bool>& date_answers() {
  static common::LruCache<std::string, bool> answers(kDateAnswers);
  return answers;
}

// The cells as one text (each a kind byte, and a text's length before its bytes), or nothing
// when a cell is of another kind or the text would be too long to keep.
std::optional<std::string> date_key(SampleColumns::Column& column) {
  std::string key;
  for (nb::handle value : column.cell_values()) {
    PyObject* raw = value.ptr();
    if (raw == Py_None || (PyFloat_CheckExact(raw) && std::isnan(PyFloat_AS_DOUBLE(raw)))) {
      key.push_back('-');
      continue;
    }
    if (!PyUnicode_CheckExact(raw)) return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(raw, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    key.push_back('s');
    key.append(std::to_string(size)).push_back(':');
    key.append(text, static_cast<std::size_t>(size));
    if (key.size() > kDateKeyBytes) return std::nullopt;
  }
  return key;
}

}  // namespace

nb::list recommend_datetime_tests(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features;
  nb::object warnings = common::py::cached_module("warnings");
  nb::object to_datetime = common::py::cached_module("pandas").attr("to_datetime");
  nb::object scope = warnings.attr("catch_warnings")();
  scope.attr("__enter__")();
  try {
    warnings.attr("simplefilter")("ignore", nb::handle(PyExc_UserWarning));
    for (SampleColumns::Column& column : sample.objects) {
      std::optional<std::string> key = date_key(column);
      std::optional<bool> dated = key ? date_answers().get(*key) : std::nullopt;
      if (!dated) {
        nb::object converted = to_datetime(column.column, nb::arg("errors") = "coerce");
        dated = truth(converted.attr("notna")().attr("any")());
        if (key) date_answers().put(std::move(*key), *dated);
      }
      if (*dated) features.append(column.name);
    }
  } catch (...) {
    scope.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  scope.attr("__exit__")(nb::none(), nb::none(), nb::none());
  nb::list result;
  if (nb::len(features) == 0) return result;
  nb::object datetime = entities::py::enum_member("FeatureType", "datetime");
  for (nb::handle entry : pool_entries(pool, Category::kMixedDatatypes)) {
    for (nb::handle kind : entry.attr("feature_type")) {
      if (kind.equal(datetime)) {
        result.append(nb::cast(entity(entry).create_entity(state, features)));
        break;
      }
    }
  }
  return result;
}

namespace {

/// Whether every cell of an object column converts to a number: natively over its texts
/// when they decide it, else by `pandas.to_numeric` with failures made missing.
bool numbers_everywhere(SampleColumns::Column& column) {
  if (const std::optional<TextCells>& cells = column.cells()) {
    const test_recommenders::NumericCells answer = test_recommenders::numeric_cells(*cells);
    if (answer != test_recommenders::NumericCells::kUndecided) return answer == test_recommenders::NumericCells::kAll;
  }
  nb::object to_numeric = common::py::cached_module("pandas").attr("to_numeric");
  return !truth(to_numeric(column.column, nb::arg("errors") = "coerce").attr("isna")().attr("any")());
}

/// `Series.is_unique`, natively over an object column's texts when they decide it; a
/// column pandas cannot hash (a `TypeError`) is not unique.
bool unique_everywhere(nb::handle column, SampleColumns::Column* object) {
  if (object != nullptr) {
    if (const std::optional<TextCells>& cells = object->cells()) {
      if (std::optional<bool> distinct = test_recommenders::distinct_cells(*cells)) return *distinct;
    }
  }
  try {
    return truth(column.attr("is_unique"));
  } catch (nb::python_error& error) {
    if (!common::py::refuses_hashing(error)) throw;
    return false;
  }
}

}  // namespace

nb::list recommend_tests_for_numerics(nb::handle pool, nb::handle state, SampleColumns& samples) {
  nb::list mixed_numbers;
  nb::list unique_values;
  // The object columns come in the sample's column order, as `SampleColumns` took them.
  std::size_t next_object = 0;
  nb::object items = samples.sample.attr("items")();
  for (nb::handle item : items) {
    nb::object name = item[0];
    nb::object column = item[1];
    SampleColumns::Column* object = nullptr;
    if (object_column(column)) {
      object = &samples.objects.at(next_object++);
      if (numbers_everywhere(*object)) mixed_numbers.append(name);
    }
    if (unique_everywhere(column, object)) unique_values.append(name);
  }
  nb::list result = bind_entries(pool, state, mixed_numbers, "check_mixed_numbers_characters", false);
  for (nb::handle test : bind_entries(pool, state, unique_values, "check_unique_integers", false)) result.append(test);
  return result;
}

nb::list recommend_uuid_test(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features;
  for (SampleColumns::Column& column : sample.objects) {
    std::vector<std::string> texts;
    for (nb::handle value : column.cell_values()) texts.push_back(common::py::text_of(value));
    if (test_recommenders::all_uuids(texts)) features.append(column.name);
  }
  return bind_first(pool, state, features, "check_valid_uuid");
}

nb::list recommend_mixed_capitalisation_test(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features = text_columns_where(sample, test_recommenders::one_letter_case, [](nb::handle column) {
    nb::object strings = column.attr("str");
    if (all_true(strings.attr("isupper")().attr("dropna")())) return true;
    return all_true(strings.attr("islower")().attr("dropna")());
  });
  return bind_first(pool, state, features, "check_mixed_capitalisation");
}

nb::list recommend_separators_test(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features = text_columns_where(sample, test_recommenders::all_separated, [](nb::handle column) {
    return all_true(column.attr("str").attr("contains")(kSeparatorPattern, nb::arg("regex") = true).attr("dropna")());
  });
  return bind_first(pool, state, features, "different_separators_count");
}

nb::list recommend_encodings_tests(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features;
  for (const SampleColumns::Column& column : sample.objects) features.append(column.name);
  return bind_first(pool, state, features, "check_utf_8_encoding");
}

nb::list recommend_emails_tests(nb::handle pool, nb::handle state, SampleColumns& sample) {
  nb::list features = text_columns_where(sample, test_recommenders::all_emails, [](nb::handle column) {
    return all_true(column.attr("str").attr("match")(kEmailPattern, nb::arg("na") = false));
  });
  return bind_first(pool, state, features, "check_unique_emails");
}

}  // namespace pellar::engine::implementations::test_recommenders::py
