#include "core/metrics/py/mixed_datatypes_metrics.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"
#include "core/metrics/py/mixed_datatypes_typed.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

constexpr std::size_t kMinBlock = 2048;
constexpr const char* kDefaultFormats[] = {"%Y-%m-%d",  "%d/%m/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y.%m.%d",
                                           "%B %d, %Y", "%d %b %Y", "%Y%m%d",   "%d/%m/%y"};

// One distinct value of a column.
struct Distinct {
  nb::object value;
  bool text = false;
  bool ascii = false;
  bool encodable = false;
  std::string utf8;  // for a text that UTF-8 cannot hold, its surrogates passed through
};

// A column read as its distinct values and the number of rows holding each.
struct DistinctColumn {
  std::int64_t rows = 0;
  std::int64_t missing = 0;
  std::vector<Distinct> values;
  std::vector<std::int64_t> weights;
  nb::object series;
  nb::object codes;      // per row, the position of its distinct value (-1 missing)
  nb::object uniques;    // the distinct values as an object array
  bool textual = false;  // object or text dtype: pandas' readers run on the distinct values

  bool any_text() const {
    return std::any_of(values.begin(), values.end(), [](const Distinct& d) { return d.text; });
  }
};

nb::object as_series(nb::handle dataset) {
  if (!nb::isinstance(dataset, common::py::cached_module("pandas").attr("Series"))) {
    throw nb::type_error("The check needs a column (a pandas Series).");
  }
  return nb::borrow(dataset);
}

DistinctColumn read_distinct_values(nb::handle dataset) {
  DistinctColumn column;
  column.series = as_series(dataset);
  nb::handle numpy = common::py::cached_module("numpy");
  const datasets::py::ColumnEntry entry = datasets::py::ColumnStore::entry_of(column.series);
  nb::object codes;
  nb::object uniques;
  if (entry.form == datasets::py::ColumnEntry::Form::kCodes) {
    codes = entry.owner;
    uniques = entry.uniques;
  } else {
    nb::tuple factorized = nb::borrow<nb::tuple>(common::py::cached_module("pandas").attr("factorize")(column.series));
    codes = numpy.attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
    uniques = factorized[1];
  }
  column.uniques = numpy.attr("asarray")(uniques, "dtype"_a = "object");
  const std::string kind = nb::cast<std::string>(nb::getattr(column.series.attr("dtype"), "kind", nb::str("")));
  column.textual = kind == "O" || kind == "U" || kind == "S";

  nb::list items = nb::borrow<nb::list>(column.uniques.attr("tolist")());
  column.values.resize(nb::len(items));
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    Distinct& d = column.values[i];
    d.value = items[i];
    if (!PyUnicode_Check(d.value.ptr())) continue;
    d.text = true;
    d.ascii = PyUnicode_IS_ASCII(d.value.ptr());
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(d.value.ptr(), &size);
    if (utf8 != nullptr) {
      d.encodable = true;
      d.utf8.assign(utf8, static_cast<std::size_t>(size));
      continue;
    }
    PyErr_Clear();  // a lone surrogate
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(d.value.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    d.utf8.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }

  column.codes = codes;
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
  column.rows = static_cast<std::int64_t>(view.shape(0));
  column.weights.assign(column.values.size(), 0);
  {
    nb::gil_scoped_release release;
    const std::int64_t* data = view.data();
    for (std::int64_t i = 0; i < column.rows; ++i) {
      if (data[i] < 0) {
        ++column.missing;
      } else {
        ++column.weights[static_cast<std::size_t>(data[i])];
      }
    }
  }
  return column;
}

// The cells of an object column as one contiguous array of references, or nothing.
struct Cells {
  nb::object array;
  const void* data = nullptr;
  std::size_t count = 0;
};

std::optional<Cells> cells_of(nb::object array) {
  Cells cells;
  cells.array = std::move(array);
  nb::dict interface = nb::borrow<nb::dict>(cells.array.attr("__array_interface__"));
  if (!interface["strides"].is_none()) return std::nullopt;
  cells.data = reinterpret_cast<const void*>(nb::cast<std::uintptr_t>(interface["data"][nb::int_(0)]));
  cells.count = nb::len(cells.array);
  return cells;
}

std::optional<Cells> object_cells(nb::handle series) {
  if (!nb::isinstance(series, common::py::cached_module("pandas").attr("Series"))) return std::nullopt;
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype")) ||
      nb::cast<std::string>(dtype.attr("kind")) != "O") {
    return std::nullopt;
  }
  return cells_of(series.attr("to_numpy")());
}

// The text column last read while a `ReadColumnsOnce` is alive: the column object, a copy of
// its cells (which keeps each value alive, so that equal references mean equal values) and
// what was read of it.
struct KeptColumn {
  nb::object series;
  Cells cells;
  std::shared_ptr<const DistinctColumn> column;
};
thread_local int g_read_once_scopes = 0;
thread_local KeptColumn* g_kept = nullptr;

std::shared_ptr<const DistinctColumn> read_column(nb::handle dataset) {
  if (g_read_once_scopes == 0) return std::make_shared<const DistinctColumn>(read_distinct_values(dataset));
  std::optional<Cells> cells = object_cells(dataset);
  if (g_kept != nullptr && cells && g_kept->series.is(dataset) && g_kept->cells.count == cells->count &&
      std::memcmp(g_kept->cells.data, cells->data, cells->count * sizeof(PyObject*)) == 0) {
    return g_kept->column;
  }
  auto column = std::make_shared<const DistinctColumn>(read_distinct_values(dataset));
  delete g_kept;
  g_kept = nullptr;
  if (cells) {
    std::optional<Cells> copy = cells_of(cells->array.attr("copy")());
    if (copy) g_kept = new KeptColumn{nb::borrow(dataset), std::move(*copy), column};
  }
  return column;
}

// The family module's current binding of `name` (users and tests may rebind it).
nb::object family_value(const char* name) {
  nb::handle modules = common::py::cached_module("sys").attr("modules");
  PyObject* loaded = PyDict_GetItemString(modules.ptr(), kMixedDatatypesPublic);
  if (loaded != nullptr && PyObject_HasAttrString(loaded, name)) return nb::borrow(loaded).attr(name);
  return family_module(kMixedDatatypesModule).attr(name);
}

// Runs `judge(i)` for every distinct value, in parallel with the lock released.
template <typename Judge>
void judge_each(std::size_t count, Judge judge) {
  nb::gil_scoped_release release;
  common::parallel_blocks(count, kMinBlock, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) judge(i);
  });
}

// Calls `callable(*args)`, answering whether it raised one of `errors` (other errors pass).
bool raises(nb::handle callable, nb::handle args, nb::handle errors, nb::object* result = nullptr) {
  PyObject* value = PyObject_Call(callable.ptr(), args.ptr(), nullptr);
  if (value != nullptr) {
    if (result != nullptr)
      *result = nb::steal(value);
    else
      Py_DECREF(value);
    return false;
  }
  if (PyErr_ExceptionMatches(errors.ptr())) {
    PyErr_Clear();
    return true;
  }
  throw nb::python_error();
}

// Rows whose value pandas' reader leaves missing. On a text column the reader sees each
// distinct text once; values that are not text are read row by row, since the distinct
// values of Python equality join entries that pandas reads differently (1, 1.0, True).
std::int64_t unreadable_rows(const DistinctColumn& column, nb::handle reader, nb::handle kwargs) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  auto read = [&](nb::handle values) {
    PyObject* parsed = PyObject_Call(reader.ptr(), nb::make_tuple(values).ptr(), kwargs.ptr());
    if (parsed == nullptr) throw nb::python_error();
    return numpy.attr("asarray")(pandas.attr("isna")(nb::steal(parsed)), "dtype"_a = "bool");
  };
  if (!column.textual) {
    return nb::cast<std::int64_t>(read(column.series).attr("sum")());
  }
  std::vector<std::int64_t> text_ids;
  std::vector<char> other(column.values.size(), 0);
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (column.values[i].text) {
      text_ids.push_back(static_cast<std::int64_t>(i));
    } else {
      other[i] = 1;
    }
  }
  std::vector<std::int64_t> other_rows;
  if (text_ids.size() < column.values.size()) {
    auto codes = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(column.codes);
    nb::gil_scoped_release release;
    for (std::int64_t row = 0; row < column.rows; ++row) {
      const std::int64_t code = codes.data()[row];
      if (code >= 0 && other[static_cast<std::size_t>(code)]) other_rows.push_back(row);
    }
  }
  auto as_array = [&](const std::vector<std::int64_t>& positions) {
    nb::object array = numpy.attr("empty")(positions.size(), "dtype"_a = "int64");
    auto out = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
    std::copy(positions.begin(), positions.end(), out.data());
    return array;
  };
  nb::object entries = numpy.attr("concatenate")(
      nb::make_tuple(column.uniques.attr("take")(as_array(text_ids)),
                     column.series.attr("to_numpy")("dtype"_a = "object").attr("take")(as_array(other_rows))));
  std::int64_t invalid = column.missing;
  if (nb::len(entries) == 0) return invalid;
  nb::object missing = read(entries);
  auto flags = nb::cast<nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>>(missing);
  for (std::size_t k = 0; k < text_ids.size(); ++k) {
    if (flags.data()[k]) invalid += column.weights[static_cast<std::size_t>(text_ids[k])];
  }
  for (std::size_t k = 0; k < other_rows.size(); ++k) {
    if (flags.data()[text_ids.size() + k]) ++invalid;
  }
  return invalid;
}

bool english_month_names() {
  nb::handle calendar = common::py::cached_module("calendar");
  nb::object names = calendar.attr("month_name");
  nb::object abbrs = calendar.attr("month_abbr");
  static constexpr const char* kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                           "july",    "august",   "september", "october", "november", "december"};
  for (int m = 1; m <= 12; ++m) {
    const std::string name = nb::cast<std::string>(names[nb::int_(m)].attr("lower")());
    const std::string abbr = nb::cast<std::string>(abbrs[nb::int_(m)].attr("lower")());
    if (name != kNames[m - 1] || abbr != std::string_view(kNames[m - 1]).substr(0, 3)) return false;
  }
  return true;
}

}  // namespace

nb::list default_date_formats() {
  nb::list formats;
  for (const char* format : kDefaultFormats) formats.append(nb::str(format));
  return formats;
}

nb::object proportion_of_invalid_dates(nb::handle dataset) {
  if (const auto facts = typed_facts(dataset)) return typed_invalid_dates(*facts);
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.rows == 0) return nb::float_(std::numeric_limits<double>::quiet_NaN());
  nb::handle warnings = common::py::cached_module("warnings");
  nb::object guard = warnings.attr("catch_warnings")();
  guard.attr("__enter__")();
  std::int64_t invalid = 0;
  try {
    warnings.attr("simplefilter")("ignore", common::py::cached_module("builtins").attr("UserWarning"));
    nb::dict options;
    options["errors"] = "coerce";
    options["format"] = "mixed";
    invalid = unreadable_rows(column, common::py::cached_module("pandas").attr("to_datetime"), options);
  } catch (...) {
    guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
  return nb::float_(static_cast<double>(invalid) / static_cast<double>(column.rows));
}

nb::object count_date_string_formats(nb::handle dataset) {
  if (const auto facts = typed_facts(dataset)) return typed_date_formats(*facts);
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  nb::object formats = family_value("DATE_FORMATS");
  std::set<std::string> answers;
  if (column.missing > 0) answers.insert("None");
  // An entry that is not text matches no format.
  if (std::any_of(column.values.begin(), column.values.end(), [](const Distinct& d) { return !d.text; })) {
    answers.insert("NaT");
  }
  const bool native = formats.equal(default_date_formats()) && english_month_names();
  std::vector<int> matched(column.values.size(), -1);
  std::vector<char> done(column.values.size(), 0);
  nb::object strptime = common::py::cached_module("datetime").attr("datetime").attr("strptime");
  nb::list format_list = nb::list(formats);
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    const Distinct& d = column.values[i];
    if (!d.text || (native && d.ascii)) continue;
    // Digits, spaces and case folding beyond ASCII, or formats of the user's: the interpreter decides.
    done[i] = 1;
    std::string answer = "NaT";
    for (nb::handle format : format_list) {
      if (!raises(strptime, nb::make_tuple(d.value, format), PyExc_ValueError)) {
        answer = nb::cast<std::string>(nb::str(format));
        break;
      }
    }
    answers.insert(answer);
  }
  if (native) {
    judge_each(column.values.size(), [&](std::size_t i) {
      if (column.values[i].text && !done[i]) matched[i] = default_date_format(column.values[i].utf8);
    });
    for (std::size_t i = 0; i < column.values.size(); ++i) {
      if (!column.values[i].text || done[i]) continue;
      answers.insert(matched[i] < 0 ? std::string("NaT") : std::string(kDefaultFormats[matched[i]]));
    }
  }
  return nb::int_(answers.size());
}

nb::object check_mixed_numbers_characters(nb::handle dataset) {
  if (dataset.is_none()) return nb::int_(0);
  if (const auto facts = typed_facts(dataset)) return typed_numbers_characters(*facts);
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.rows == 0) return nb::int_(0);
  nb::dict options;
  options["errors"] = "coerce";
  const std::int64_t invalid = unreadable_rows(column, common::py::cached_module("pandas").attr("to_numeric"), options);
  return nb::float_(static_cast<double>(invalid) / static_cast<double>(column.rows));
}

nb::object check_mixed_capitalisation(nb::handle dataset) {
  if (const auto rows = typed_rows(dataset)) return typed_no_text(rows_only(*rows));
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (!column.any_text()) return nb::int_(0);
  std::vector<TextCase> cases(column.values.size());
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    const Distinct& d = column.values[i];
    if (!d.text || d.ascii) continue;
    cases[i].upper = nb::cast<bool>(d.value.attr("isupper")());
    cases[i].lower = nb::cast<bool>(d.value.attr("islower")());
  }
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].text && column.values[i].ascii) cases[i] = ascii_case(column.values[i].utf8);
  });
  bool all_caps = true;
  bool all_lower = true;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    if (!column.values[i].text) continue;
    all_caps = all_caps && cases[i].upper;
    all_lower = all_lower && cases[i].lower;
  }
  return flag(!(all_caps || all_lower));
}

nb::object different_separators_count(nb::handle dataset) {
  if (dataset.is_none()) return nb::int_(0);
  if (const auto rows = typed_rows(dataset)) return typed_no_text(rows_only(*rows));
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.rows == 0) return nb::int_(0);
  std::vector<std::vector<char32_t>> separators(column.values.size());
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].text) separator_code_points(column.values[i].utf8, separators[i]);
  });
  std::map<char32_t, std::int64_t> rows_with;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    for (char32_t c : separators[i]) rows_with[c] += column.weights[i];
  }
  std::int64_t count = 0;
  for (const auto& [c, rows] : rows_with) {
    if (static_cast<double>(rows) / static_cast<double>(column.rows) > 0.05) ++count;
  }
  return nb::int_(count);
}

nb::object check_utf_8_encoding(nb::handle dataset) {
  if (const auto rows = typed_rows(dataset)) return typed_only_when_empty(rows_only(*rows));
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.missing > 0) return flag(false);
  return flag(
      std::all_of(column.values.begin(), column.values.end(), [](const Distinct& d) { return d.text && d.encodable; }));
}

nb::object check_valid_uuid(nb::handle dataset) {
  if (const auto rows = typed_rows(dataset)) return typed_only_when_empty(rows_only(*rows));
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.missing > 0) return flag(false);
  if (std::any_of(column.values.begin(), column.values.end(), [](const Distinct& d) { return !d.text; })) {
    return flag(false);
  }
  std::vector<char> valid(column.values.size(), 0);
  nb::object reader = common::py::cached_module("uuid").attr("UUID");
  nb::object errors =
      nb::make_tuple(nb::handle(PyExc_ValueError), nb::handle(PyExc_AttributeError), nb::handle(PyExc_TypeError));
  nb::dict version;
  version["version"] = 4;
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    const Distinct& d = column.values[i];
    if (d.ascii) continue;
    PyObject* read = PyObject_Call(reader.ptr(), nb::make_tuple(d.value).ptr(), version.ptr());
    if (read != nullptr) {
      Py_DECREF(read);
      valid[i] = 1;
    } else if (PyErr_ExceptionMatches(errors.ptr())) {
      PyErr_Clear();
    } else {
      throw nb::python_error();
    }
  }
  judge_each(column.values.size(), [&](std::size_t i) {
    if (column.values[i].ascii) valid[i] = uuid_text(column.values[i].utf8) ? 1 : 0;
  });
  return flag(std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; }));
}

nb::object check_unique_integers(nb::handle dataset) {
  if (const auto facts = typed_facts(dataset, true)) return typed_unique_integers(*facts);
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.missing > 0) return flag(false);  // float() of a missing marker is NaN or fails
  std::vector<char> integral(column.values.size(), 0);
  nb::object to_float = common::py::cached_module("builtins").attr("float");
  for (std::size_t i = 0; i < column.values.size(); ++i) {
    const Distinct& d = column.values[i];
    if (d.text && d.ascii) continue;
    nb::object number;
    if (!raises(to_float, nb::make_tuple(d.value), PyExc_Exception, &number)) {
      integral[i] = is_integral(PyFloat_AsDouble(number.ptr())) ? 1 : 0;
    }
  }
  judge_each(column.values.size(), [&](std::size_t i) {
    const Distinct& d = column.values[i];
    if (!(d.text && d.ascii)) return;
    const std::optional<double> number = float_text(d.utf8);
    integral[i] = number && is_integral(*number) ? 1 : 0;
  });
  const bool all_integers = std::all_of(integral.begin(), integral.end(), [](char v) { return v != 0; });
  // The distinct values are those of Python equality (1 == 1.0 == True, "1" != 1).
  return flag(all_integers && static_cast<std::int64_t>(column.values.size()) == column.rows);
}

nb::object check_unique_emails(nb::handle dataset) {
  if (const auto rows = typed_rows(dataset)) return typed_only_when_empty(rows_only(*rows));
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.missing > 0) return flag(false);
  if (std::any_of(column.values.begin(), column.values.end(), [](const Distinct& d) { return !d.text; })) {
    return flag(false);
  }
  nb::object pattern = family_value("EMAIL_PATTERN");
  std::vector<char> matched(column.values.size(), 0);
  if (pattern.equal(nb::str(kEmailPattern))) {
    judge_each(column.values.size(),
               [&](std::size_t i) { matched[i] = matches_default_email(column.values[i].utf8) ? 1 : 0; });
  } else {
    nb::object match = common::py::cached_module("re").attr("match");
    for (std::size_t i = 0; i < column.values.size(); ++i) {
      matched[i] = match(pattern, column.values[i].value).is_none() ? 0 : 1;
    }
  }
  const bool all_emails = std::all_of(matched.begin(), matched.end(), [](char v) { return v != 0; });
  return flag(all_emails && static_cast<std::int64_t>(column.values.size()) == column.rows);
}

ReadColumnsOnce::ReadColumnsOnce() { ++g_read_once_scopes; }

ReadColumnsOnce::~ReadColumnsOnce() {
  if (--g_read_once_scopes == 0) {
    delete g_kept;
    g_kept = nullptr;
  }
}

}  // namespace pellar::core::metrics::py
