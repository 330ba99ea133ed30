/*
 * Answers data-quality checks on a pandas column by reducing it to its distinct values plus one
 * code per row, so that most questions are settled once per value instead of once per row. A check
 * first offers the column to typed_check and returns that answer if there is one; otherwise
 * read_column supplies a DistinctColumn. Questions that need the interpreter, such as non-ASCII
 * text or pandas' own parsing, are answered while the GIL is held, and the results go to plain C++
 * functions, mostly with the GIL released. While a ReadColumnsOnce scope is open, the checks on a
 * thread share the last column read, as long as its cells are unchanged.
 */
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
#include "common/py/typed_attributes.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/datasets/py/factorized_values.hpp"
#include "core/metrics/letter_case.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"
#include "core/metrics/mixed_datatypes_distinct.hpp"
#include "core/metrics/py/mixed_datatypes_typed.hpp"
#include "core/metrics/py/metric_family.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// A column read as its distinct values and the number of rows holding each.
struct DistinctColumn {
  // Holds no Python references as used here, so the counting functions can read it without the
  // GIL.
  DistinctValues facts;
  // Position i here, entry i of facts.values and code i all mean the same distinct value; the
  // per-value answer vectors in the checks rely on this.
  std::vector<nb::object> objects;  // the distinct values
  nb::object series;
  nb::object codes;      // per row, the position of its distinct value (-1 missing)
  nb::object uniques;    // the distinct values as an object array
  bool textual = false;  // object or text dtype: pandas' readers run on the distinct values

  // The span borrows the memory of codes, so it must not outlive this column. The cast works on
  // Python objects, so take the span before releasing the GIL. It accepts only a contiguous
  // one-dimensional int64 array and raises for anything else.
  std::span<const std::int64_t> code_span() const {
    auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
    return {view.data(), view.shape(0)};
  }
};

// The case class of each character of a Python text, by the interpreter's own tables.
std::vector<CharCase> char_cases(nb::handle text) {
  PyObject* str = text.ptr();
  const Py_ssize_t length = PyUnicode_GetLength(str);
  // A length of -1 means that the object is not a str, with the Python error already set.
  // PyUnicode_READ_CHAR below makes no such check, so this must come first.
  if (length < 0) throw nb::python_error();
  std::vector<CharCase> chars(static_cast<std::size_t>(length));
  for (Py_ssize_t k = 0; k < length; ++k) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(str, k);
    // Title case needs its own test because a character such as U+01C5 is neither upper nor lower
    // case. Digits, spaces and letters of scripts without case end as kUncased.
    chars[static_cast<std::size_t>(k)] = Py_UNICODE_ISUPPER(c)   ? CharCase::kUpper
                                         : Py_UNICODE_ISLOWER(c) ? CharCase::kLower
                                         : Py_UNICODE_ISTITLE(c) ? CharCase::kTitle
                                                                 : CharCase::kUncased;
  }
  return chars;
}

nb::object as_series(nb::handle dataset) {
  if (!nb::isinstance(dataset, common::py::cached_module("pandas").attr("Series"))) {
    throw nb::type_error("The check needs a column (a pandas Series).");
  }
  return nb::borrow(dataset);
}

// Needs the GIL on entry. Gathers all that the checks need from Python in one pass, then counts
// the codes without the GIL.
DistinctColumn read_distinct_values(nb::handle dataset) {
  DistinctColumn column;
  column.series = as_series(dataset);
  nb::handle numpy = common::py::cached_module("numpy");
  const datasets::py::ColumnEntry entry = datasets::py::ColumnStore::entry_of(column.series);
  nb::object codes;
  nb::object uniques;
  // Codes already held by the column store are taken as they are, which saves factorizing the
  // column again.
  if (entry.form == datasets::py::ColumnEntry::Form::kCodes) {
    codes = entry.owner;
    uniques = entry.uniques;
  } else {
    nb::tuple factorized = datasets::py::factorize_values(column.series);
    // code_span accepts only contiguous int64, so the factorized codes are brought to that form
    // here.
    codes = numpy.attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
    uniques = factorized[1];
  }
  // The object dtype makes tolist return the values themselves, and lets unreadable_rows join
  // these values with cells of the series in one array.
  column.uniques = numpy.attr("asarray")(uniques, "dtype"_a = "object");
  const std::string kind =
      common::py::attribute_as<std::string>(column.series.attr("dtype"), "kind", nb::str(""), "a str");
  // Decides the path in unreadable_rows: a float column, of kind "f", goes to pandas' reader
  // whole, while an object column goes through its distinct values.
  column.textual = kind == "O" || kind == "U" || kind == "S";

  nb::list items = nb::borrow<nb::list>(column.uniques.attr("tolist")());
  column.facts.values.resize(nb::len(items));
  column.objects.resize(column.facts.values.size());
  for (std::size_t i = 0; i < column.objects.size(); ++i) {
    DistinctEntry& d = column.facts.values[i];
    PyObject* value = items[i].ptr();
    column.objects[i] = nb::borrow(value);
    // A value that is not a str keeps the default entry; the checks see it through d.text being
    // unset.
    if (!PyUnicode_Check(value)) continue;
    d.text = true;
    d.ascii = PyUnicode_IS_ASCII(value);
    Py_ssize_t size = 0;
    // The returned buffer belongs to the str object, so the bytes are copied into the entry.
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 != nullptr) {
      d.encodable = true;
      d.utf8.assign(utf8, static_cast<std::size_t>(size));
      continue;
    }
    PyErr_Clear();  // a lone surrogate
    // The text still gets bytes, with the surrogate encoded as if it were valid, so the other
    // checks can work on it. Only encodable stays unset, which tells it apart from proper UTF-8.
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    d.utf8.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }

  // Must be set before code_span, which reads this member.
  column.codes = codes;
  const std::span<const std::int64_t> code_span = column.code_span();
  // Declared last, so it is destroyed first: the GIL is back before the Python locals above drop
  // their references. Returning the column only moves or elides it, which changes no reference
  // count.
  nb::gil_scoped_release release;
  count_codes(code_span, column.facts);
  return column;
}

// The cells of an object column as one contiguous array of references, or the codes of a
// column of categories (with its categories, which pandas never changes in place), or nothing.
struct Cells {
  // Keeps alive the memory that data points into.
  nb::object array;
  nb::object categories;  // none for an object column
  const void* data = nullptr;
  std::size_t bytes = 0;
};

// Gives nothing for an array with gaps between its cells: numpy reports strides of None only for a
// contiguous one, and same_cells compares one unbroken block. The size is length times item size,
// so 1000 category codes of one byte make 1000 bytes.
std::optional<Cells> cells_of(nb::object array, nb::object categories = nb::object()) {
  Cells cells;
  cells.array = std::move(array);
  cells.categories = std::move(categories);
  nb::dict interface = nb::borrow<nb::dict>(cells.array.attr("__array_interface__"));
  if (!interface["strides"].is_none()) return std::nullopt;
  cells.data = reinterpret_cast<const void*>(nb::cast<std::uintptr_t>(interface["data"][nb::int_(0)]));
  cells.bytes = nb::len(cells.array) * nb::cast<std::size_t>(cells.array.attr("itemsize"));
  return cells;
}

// Nothing here means that the column cannot be compared later, so read_column reads it afresh on
// every call. That is the case for numeric columns and for extension types other than categories.
std::optional<Cells> column_cells(nb::handle series) {
  nb::handle pandas = common::py::cached_module("pandas");
  if (!nb::isinstance(series, pandas.attr("Series"))) return std::nullopt;
  nb::object dtype = series.attr("dtype");
  if (nb::isinstance(dtype, pandas.attr("CategoricalDtype"))) {
    nb::object array = series.attr("array");
    return cells_of(array.attr("codes"), array.attr("categories"));
  }
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype")) ||
      nb::cast<std::string>(dtype.attr("kind")) != "O") {
    return std::nullopt;
  }
  // This array may share its memory with the series, which is why read_column keeps a copy and not
  // the array itself.
  return cells_of(series.attr("to_numpy")());
}

// Compares references, not values: an equal text in another object counts as a change, which costs
// a new read but never gives a stale one. The sizes are compared first so that memcmp stays inside
// both blocks.
bool same_cells(const Cells& kept, const Cells& now) {
  if (kept.bytes != now.bytes || kept.categories.is_valid() != now.categories.is_valid()) return false;
  if (kept.categories.is_valid() && !kept.categories.is(now.categories)) return false;
  return std::memcmp(kept.data, now.data, now.bytes) == 0;
}

// The text column last read while a `ReadColumnsOnce` is alive: the column object, a copy of
// its cells (which keeps each value alive, so that equal references mean equal values) and
// what was read of it.
struct KeptColumn {
  nb::object series;
  Cells cells;
  std::shared_ptr<const DistinctColumn> column;
};
// Counts the open scopes, which may nest; the kept column goes when the count returns to 0.
thread_local int g_read_once_scopes = 0;
// A raw pointer, so nothing is destroyed when the thread ends. It is freed in read_column and when
// the last scope closes, and both need the GIL because the entry holds Python references.
thread_local KeptColumn* g_kept = nullptr;

std::shared_ptr<const DistinctColumn> read_column(nb::handle dataset) {
  if (g_read_once_scopes == 0) return std::make_shared<const DistinctColumn>(read_distinct_values(dataset));
  std::optional<Cells> cells = column_cells(dataset);
  // Both the series object and its cells must match. If two checks in one scope get the same
  // series, the second reuses the first read; if a cell is assigned another object in between,
  // same_cells fails and the column is read again.
  if (g_kept != nullptr && cells && g_kept->series.is(dataset) && same_cells(g_kept->cells, *cells)) {
    return g_kept->column;
  }
  auto column = std::make_shared<const DistinctColumn>(read_distinct_values(dataset));
  // The old entry goes only after the new read has succeeded. The pointer is cleared at once, so
  // an exception while copying the cells below leaves no dangling pointer. Callers still holding
  // the old column keep it through their shared_ptr.
  delete g_kept;
  g_kept = nullptr;
  if (cells) {
    std::optional<Cells> copy = cells_of(cells->array.attr("copy")(), cells->categories);
    if (copy) g_kept = new KeptColumn{nb::borrow(dataset), std::move(*copy), column};
  }
  return column;
}

// Calls `callable(*args)`, answering whether it raised one of `errors` (other errors pass).
bool raises(nb::handle callable, nb::handle args, nb::handle errors, nb::object* result = nullptr) {
  PyObject* value = PyObject_Call(callable.ptr(), args.ptr(), nullptr);
  if (value != nullptr) {
    // PyObject_Call returns a new reference, which is either handed to the caller or released
    // here. When an error is raised, result stays untouched.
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
// With `date_words`, the texts that the free-form date reader certainly refuses are counted
// without it.
std::int64_t unreadable_rows(const DistinctColumn& column, nb::handle reader, nb::handle kwargs,
                             const DateReaderWords* date_words = nullptr) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::handle pandas = common::py::cached_module("pandas");
  // Runs the reader on an array or series and returns one bool per entry, true where the parsed
  // value is missing. It expects a reader that is told to coerce, since an exception from it is
  // passed on.
  auto read = [&](nb::handle values) {
    PyObject* parsed = PyObject_Call(reader.ptr(), nb::make_tuple(values).ptr(), kwargs.ptr());
    if (parsed == nullptr) throw nb::python_error();
    return numpy.attr("asarray")(pandas.attr("isna")(nb::steal(parsed)), "dtype"_a = "bool");
  };
  if (!column.textual) {
    return nb::cast<std::int64_t>(read(column.series).attr("sum")());
  }
  ReaderEntries entries;
  std::int64_t settled = 0;
  {
    const std::span<const std::int64_t> codes = column.code_span();
    nb::gil_scoped_release release;
    entries = reader_entries(column.facts, codes);
    // Settled texts leave the entries and their rows are returned, so they must be added to both
    // results below.
    if (date_words != nullptr) settled = settle_unreadable_dates(column.facts, entries, *date_words);
  }
  auto as_array = [&](const std::vector<std::int64_t>& positions) {
    nb::object array = numpy.attr("empty")(positions.size(), "dtype"_a = "int64");
    auto out = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
    std::copy(positions.begin(), positions.end(), out.data());
    return array;
  };
  // With nothing left for pandas to read, each unreadable row is either missing or settled, and
  // calling the reader can be skipped.
  if (entries.size() == 0) return column.facts.missing + settled;
  // Texts come first, then the other rows, and the flags return in that order. With text_ids {0,
  // 2} and other_rows {5}, flags 0 and 1 belong to distinct values 0 and 2, and flag 2 to row 5.
  nb::object values = numpy.attr("concatenate")(
      nb::make_tuple(column.uniques.attr("take")(as_array(entries.text_ids)),
                     column.series.attr("to_numpy")("dtype"_a = "object").attr("take")(as_array(entries.other_rows))));
  nb::object missing = read(values);
  auto flags = nb::cast<nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>>(missing);
  return unreadable_count(column.facts, entries, std::span<const bool>(flags.data(), flags.shape(0))) + settled;
}

// The calendar names follow the current locale, so the answer is worked out on each call. Position
// 0 of these lists is not a month, hence the loop from 1 to 12.
bool english_month_names() {
  nb::handle calendar = common::py::cached_module("calendar");
  nb::object names = calendar.attr("month_name");
  nb::object abbrs = calendar.attr("month_abbr");
  std::vector<std::string> full;
  std::vector<std::string> short_names;
  for (int m = 1; m <= 12; ++m) {
    full.push_back(nb::cast<std::string>(names[nb::int_(m)].attr("lower")()));
    short_names.push_back(nb::cast<std::string>(abbrs[nb::int_(m)].attr("lower")()));
  }
  return english_months(full, short_names);
}

// The words of dateutil's default reader (pandas reads free-form dates through it), in
// lower case; nothing where the locale's month names are not the English ones that pandas'
// own month-and-year reading would take in their place.
std::optional<DateReaderWords> date_reader_words() {
  // Without words the caller passes a null pointer, and all texts go to pandas' reader.
  if (!english_month_names()) return std::nullopt;
  nb::handle info = common::py::cached_module("dateutil.parser").attr("parserinfo");
  DateReaderWords words;
  // These three lists hold plain words, while the four below hold groups of spellings for one
  // meaning and need a second loop.
  for (const char* list : {"JUMP", "UTCZONE", "PERTAIN"}) {
    for (nb::handle word : info.attr(list)) words.insert(nb::cast<std::string>(word.attr("lower")()));
  }
  for (const char* groups : {"WEEKDAYS", "MONTHS", "HMS", "AMPM"}) {
    for (nb::handle group : info.attr(groups)) {
      for (nb::handle word : group) words.insert(nb::cast<std::string>(word.attr("lower")()));
    }
  }
  return words;
}

}  // namespace

// Builds a new list on each call, so a caller that changes its list does not affect the comparison
// in count_date_string_formats.
nb::list default_date_formats() {
  nb::list formats;
  for (const char* format : kDefaultDateFormats) formats.append(nb::str(format));
  return formats;
}

nb::object proportion_of_invalid_dates(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kInvalidDates)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  // An empty column has no proportion, so the answer is NaN, whereas
  // check_mixed_numbers_characters answers 0.
  if (column.facts.rows == 0) return nb::float_(std::numeric_limits<double>::quiet_NaN());
  nb::handle warnings = common::py::cached_module("warnings");
  // Entering replaces the warning filters of the interpreter and leaving restores them, so both
  // the normal path and the catch block must call __exit__.
  nb::object guard = warnings.attr("catch_warnings")();
  guard.attr("__enter__")();
  std::int64_t invalid = 0;
  try {
    warnings.attr("simplefilter")("ignore", common::py::cached_module("builtins").attr("UserWarning"));
    // pandas 3 announces that it will stop reading quarters ("2005Q1"); they are read as it
    // reads them today.
    warnings.attr("filterwarnings")("ignore", "message"_a = "Parsing '.*' as a quarterly string");
    nb::dict options;
    // Unreadable texts become missing values instead of raising, which is what unreadable_rows
    // counts. The mixed format has each text parsed on its own, not by the format of the first
    // one.
    options["errors"] = "coerce";
    options["format"] = "mixed";
    const std::optional<DateReaderWords> words = date_reader_words();
    invalid = unreadable_rows(column, common::py::cached_module("pandas").attr("to_datetime"), options,
                              words ? &*words : nullptr);
  } catch (...) {
    guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  guard.attr("__exit__")(nb::none(), nb::none(), nb::none());
  // Missing rows count as invalid: 10 rows with 2 missing and 3 settled as unreadable, and nothing
  // left to read, give 5 / 10 = 0.5.
  return nb::float_(static_cast<double>(invalid) / static_cast<double>(column.facts.rows));
}

nb::object count_date_string_formats(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kDateFormats)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  nb::object formats = family_attribute(metric_family_names(MetricFamilyId::kMixedDatatypes), "DATE_FORMATS");
  // The C++ matching is used only for the unchanged default formats under English month names,
  // because strptime reads month names by the locale.
  const bool native = formats.equal(default_date_formats()) && english_month_names();
  std::vector<std::optional<std::string>> answers(column.objects.size());
  nb::object strptime = common::py::cached_module("datetime").attr("datetime").attr("strptime");
  nb::list format_list = nb::list(formats);
  for (std::size_t i = 0; i < column.objects.size(); ++i) {
    const DistinctEntry& d = column.facts.values[i];
    if (!d.text || (native && d.ascii)) continue;
    // Digits, spaces and case folding beyond ASCII, or formats of the user's: the interpreter decides.
    answers[i] = "NaT";
    for (nb::handle format : format_list) {
      // strptime reports a mismatch as ValueError; any other exception ends the check.
      if (!raises(strptime, nb::make_tuple(column.objects[i], format), PyExc_ValueError)) {
        answers[i] = nb::cast<std::string>(nb::str(format));
        break;
      }
    }
  }
  std::size_t count = 0;
  {
    nb::gil_scoped_release release;
    count = date_format_answers(column.facts, answers, native);
  }
  return nb::int_(count);
}

nb::object check_mixed_numbers_characters(nb::handle dataset) {
  // Tested before typed_check and read_column, because as_series would raise TypeError for None.
  if (dataset.is_none()) return nb::int_(0);
  if (auto typed = typed_check(dataset, MixedCheck::kNumbersCharacters)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (column.facts.rows == 0) return nb::int_(0);
  nb::dict options;
  options["errors"] = "coerce";
  // No date words are passed, so nothing is settled beforehand and the numeric reader judges the
  // entries.
  const std::int64_t invalid = unreadable_rows(column, common::py::cached_module("pandas").attr("to_numeric"), options);
  return nb::float_(static_cast<double>(invalid) / static_cast<double>(column.facts.rows));
}

nb::object check_mixed_capitalisation(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kCapitalisation)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (!column.facts.any_text()) return nb::int_(0);
  std::vector<TextStyles> styles(column.objects.size());
  for (std::size_t i = 0; i < column.objects.size(); ++i) {
    const DistinctEntry& d = column.facts.values[i];
    // ASCII texts keep an empty style and are left to mixed_capitalisation; only the others need
    // the interpreter's character tables, and so the GIL.
    if (!d.text || d.ascii) continue;
    styles[i] = text_styles(char_cases(column.objects[i]));
  }
  bool mixed = false;
  {
    nb::gil_scoped_release release;
    mixed = mixed_capitalisation(column.facts, std::move(styles));
  }
  return flag(mixed);
}

nb::object different_separators_count(nb::handle dataset) {
  if (dataset.is_none()) return nb::int_(0);
  if (auto typed = typed_check(dataset, MixedCheck::kSeparators)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  std::int64_t count = 0;
  {
    // The shared pointer is declared outside this block, so the Python references of the column
    // are dropped only once the GIL is held again.
    nb::gil_scoped_release release;
    count = separator_count(read->facts);
  }
  return nb::int_(count);
}

nb::object check_utf_8_encoding(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kUtf8)) return *typed;
  // The temporary pointer lives to the end of this expression, which keeps the facts valid during
  // the call.
  return flag(all_utf_8(read_column(dataset)->facts));
}

nb::object check_valid_uuid(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kUuid)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  // One value that is not text settles the answer before any parsing.
  if (!column.facts.only_texts()) return flag(false);
  std::vector<char> valid(column.objects.size(), 0);
  nb::object reader = common::py::cached_module("uuid").attr("UUID");
  nb::object errors =
      nb::make_tuple(nb::handle(PyExc_ValueError), nb::handle(PyExc_AttributeError), nb::handle(PyExc_TypeError));
  nb::dict version;
  // This argument makes UUID overwrite the version bits; it does not test them, so a text written
  // with another version is still accepted by this reader.
  version["version"] = 4;
  for (std::size_t i = 0; i < column.objects.size(); ++i) {
    // Non-ASCII texts cannot simply be refused, because Python also reads digits of other scripts,
    // such as full-width ones. ASCII entries stay 0 here and are judged in all_uuids.
    if (column.facts.values[i].ascii) continue;
    PyObject* read = PyObject_Call(reader.ptr(), nb::make_tuple(column.objects[i]).ptr(), version.ptr());
    if (read != nullptr) {
      Py_DECREF(read);
      valid[i] = 1;
    } else if (PyErr_ExceptionMatches(errors.ptr())) {
      PyErr_Clear();
    } else {
      throw nb::python_error();
    }
  }
  bool all_valid = false;
  {
    nb::gil_scoped_release release;
    all_valid = all_uuids(column.facts, std::move(valid));
  }
  return flag(all_valid);
}

nb::object check_unique_integers(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kUniqueIntegers)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  // A missing row fails the check at once, before any conversion.
  if (column.facts.missing > 0) return flag(false);
  std::vector<char> integral(column.objects.size(), 0);
  nb::object to_float = common::py::cached_module("builtins").attr("float");
  for (std::size_t i = 0; i < column.objects.size(); ++i) {
    const DistinctEntry& d = column.facts.values[i];
    if (d.text && d.ascii) continue;
    nb::object number;
    // Any ordinary exception from float means that the value is no number, and its entry stays 0.
    // Other values go by their float: True becomes 1.0 and is treated as that number. number is
    // read only after success, when raises has filled it.
    if (!raises(to_float, nb::make_tuple(column.objects[i]), PyExc_Exception, &number)) {
      integral[i] = is_integral(PyFloat_AsDouble(number.ptr())) ? 1 : 0;
    }
  }
  bool unique = false;
  {
    nb::gil_scoped_release release;
    unique = unique_integers(column.facts, std::move(integral));
  }
  return flag(unique);
}

nb::object check_unique_emails(nb::handle dataset) {
  if (auto typed = typed_check(dataset, MixedCheck::kUniqueEmails)) return *typed;
  const std::shared_ptr<const DistinctColumn> read = read_column(dataset);
  const DistinctColumn& column = *read;
  if (!column.facts.only_texts()) return flag(false);
  nb::object pattern = family_attribute(metric_family_names(MetricFamilyId::kMixedDatatypes), "EMAIL_PATTERN");
  std::optional<std::vector<char>> matched;
  // The regular expression runs only when the family's pattern was changed. With the built-in one,
  // matched stays empty and unique_emails does the matching without the GIL.
  if (!pattern.equal(nb::str(kEmailPattern))) {
    matched.emplace(column.objects.size(), 0);
    nb::object match = common::py::cached_module("re").attr("match");
    for (std::size_t i = 0; i < column.objects.size(); ++i) {
      (*matched)[i] = match(pattern, column.objects[i]).is_none() ? 0 : 1;
    }
  }
  bool unique = false;
  {
    nb::gil_scoped_release release;
    unique = unique_emails(column.facts, std::move(matched));
  }
  return flag(unique);
}

ReadColumnsOnce::ReadColumnsOnce() { ++g_read_once_scopes; }

// Must run on the thread that opened the scope, with the GIL held. With two nested scopes the
// count goes from 2 to 1 and the column is kept; only the outer one frees it.
ReadColumnsOnce::~ReadColumnsOnce() {
  if (--g_read_once_scopes == 0) {
    delete g_kept;
    g_kept = nullptr;
  }
}

}  // namespace pellar::core::metrics::py
