/*
 * Turns the Python records of a code-fix run into C++ summaries and passes them to the builders of
 * the instruction texts. The three entry points at the end take the run's context, walk one
 * mapping of its `deps` and collect one summary or snippet per entry. The readers fetch fields
 * with `get`, test optional ones with `is_filled` and write values with `append_value_text`, which
 * calls itself for nested containers. The code calls the interpreter throughout, so the caller
 * must hold the GIL.
 */
#include "agent/py/code_fix_instructions.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interned_names.hpp"
#include "common/value_text.hpp"

namespace pellar::agent::py {
namespace {

// NumPy's scalar types, looked up once NumPy is loaded (values of other kinds never need
// them); kept for the life of the process, as NumPy is never unloaded.
struct NumpyTypes {
  PyObject* boolean = nullptr;
  PyObject* integer = nullptr;
  PyObject* floating = nullptr;
  PyObject* generic = nullptr;
};

// Returns null until `numpy` stands in `sys.modules`; the lookup never imports it. `found` is set
// last, once the four types are there, so a null result is not remembered and the next call looks
// again.
const NumpyTypes* numpy_types() {
  static NumpyTypes types;
  static bool found = false;
  if (found) return &types;
  PyObject* modules = PySys_GetObject("modules");
  PyObject* numpy = modules != nullptr ? PyDict_GetItemString(modules, "numpy") : nullptr;
  if (numpy == nullptr) return nullptr;
  types.boolean = PyObject_GetAttrString(numpy, "bool_");
  types.integer = PyObject_GetAttrString(numpy, "integer");
  types.floating = PyObject_GetAttrString(numpy, "floating");
  types.generic = PyObject_GetAttrString(numpy, "generic");
  if (types.boolean == nullptr || types.integer == nullptr || types.floating == nullptr || types.generic == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  found = true;
  return &types;
}

enum class NumpyKind { kNone, kBool, kInteger, kFloating };

// `generic` is the base of NumPy's scalars, so one check turns away plain Python values. A scalar
// outside the three kinds, such as a `datetime64`, gives `kNone` too.
NumpyKind numpy_kind(nb::handle value) {
  const NumpyTypes* types = numpy_types();
  if (types == nullptr || PyObject_IsInstance(value.ptr(), types->generic) != 1) return NumpyKind::kNone;
  if (PyObject_IsInstance(value.ptr(), types->boolean) == 1) return NumpyKind::kBool;
  if (PyObject_IsInstance(value.ptr(), types->integer) == 1) return NumpyKind::kInteger;
  if (PyObject_IsInstance(value.ptr(), types->floating) == 1) return NumpyKind::kFloating;
  return NumpyKind::kNone;
}

// Follows the interpreter's choice of quotes: it's is written as "it's", while a text with both
// kinds of quote gets single quotes and has the inner single ones escaped.
void append_quoted(std::string& out, nb::handle text) {
  std::string value = nb::cast<std::string>(text);
  char quote = '\'';
  if (value.find('\'') != std::string::npos && value.find('"') == std::string::npos) quote = '"';
  out += quote;
  // Read as unsigned, bytes from 0x80 up do not fall under the control-character test, so UTF-8
  // sequences pass through whole. A control byte such as 0x1b becomes the four characters \x1b.
  for (unsigned char c : value) {
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
}

// Texts are quoted inside a container but bare at the top level: the text a alone gives a, a list
// of it and 1 gives ['a', 1].
void append_element(std::string& out, nb::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    append_quoted(out, value);
  } else {
    append_value_text(out, value);
  }
}

template <class Items>
void append_items(std::string& out, const Items& items) {
  bool first = true;
  for (nb::handle item : items) {
    if (!first) out += ", ";
    first = false;
    append_element(out, item);
  }
}

std::string value_text(nb::handle value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

// A key of a mapping, or the default when the key is absent.
// The keys the builders read, made once as interned texts.
PyObject* interned(const char* key) { return common::py::interned_name(key); }

// The fallback stands in for an absent key; a key that holds None gives None. An exact dict is
// read directly, while a subclass or another mapping goes through its own `get`, which it may
// override.
nb::object get(nb::handle mapping, const char* key, nb::handle fallback) {
  PyObject* name = interned(key);
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject* item = PyDict_GetItemWithError(mapping.ptr(), name);
    if (item == nullptr && PyErr_Occurred()) throw nb::python_error();
    return nb::borrow(item != nullptr ? item : fallback.ptr());
  }
  return mapping.attr("get")(nb::handle(name), fallback);
}

nb::object none() { return nb::none(); }

// Fallbacks for absent keys; only read, never changed.
nb::handle empty_dict() {
  static PyObject* empty = PyDict_New();
  return empty;
}
nb::handle empty_list() {
  static PyObject* empty = PyList_New(0);
  return empty;
}
nb::handle zero() {
  static PyObject* value = PyLong_FromLong(0);
  return value;
}
nb::handle text_of_literal(const char* text) { return interned(text); }

// Python's bool is a subclass of int, so True and False pass as numbers here; `equals_zero` and
// `is_filled` deal with them before they ask.
bool is_number(nb::handle value) {
  return PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || numpy_kind(value) != NumpyKind::kNone;
}

bool equals_zero(nb::handle value) {
  if (value.is_none()) return false;
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_False;
  if (is_number(value)) return PyObject_RichCompareBool(value.ptr(), zero().ptr(), Py_EQ) == 1;
  return false;
}

// The list a cleaned feature or measure value gives: a list or tuple without its Nones.
nb::list clean_list(nb::handle value) {
  nb::list out;
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) return out;
  for (nb::handle item : value) {
    if (!item.is_none()) out.append(item);
  }
  return out;
}

std::string three_decimals_of(nb::handle value) {
  double number = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a real number and the mark of a failed conversion, so the error indicator
  // decides.
  if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
  return common::fixed_text(number, 3);
}

// Zero, False and empty texts or containers come back as absent, just as None does: 0.0 gives no
// text, 0.05 gives one.
std::optional<std::string> filled_text(nb::handle value) {
  if (!is_filled(value)) return std::nullopt;
  return value_text(value);
}

// The value texts of a sequence's items.
std::vector<std::string> texts_of(nb::handle values) {
  std::vector<std::string> texts;
  for (nb::handle item : values) texts.push_back(value_text(item));
  return texts;
}

// Calls `visit(key, value)` for each entry of a mapping, in its order.
template <class Visit>
void for_each_entry(nb::handle mapping, Visit&& visit) {
  if (PyDict_Check(mapping.ptr())) {
    for (auto [key, item] : nb::borrow<nb::dict>(mapping)) {
      if (!visit(key, item)) return;
    }
    return;
  }
  nb::object entries = mapping.attr("items")();
  for (nb::handle entry : entries) {
    if (!visit(entry[0], entry[1])) return;
  }
}

ColumnSummary read_column(nb::handle name, nb::handle column, const NumberReading& numbers) {
  ColumnSummary summary;
  summary.name = value_text(name);
  summary.dtype = value_text(get(column, "dtype", text_of_literal("unknown")));
  summary.is_id_feature = is_filled(get(column, "is_id_feature", Py_False));
  nb::object nulls = get(column, "number_of_nulls", zero());
  // An absent count falls back to zero and so leaves `nulls` unset, as a count of 0 does.
  if (!numbers.is_zero(nulls)) summary.nulls = value_text(nulls);
  summary.unique = value_text(get(column, "number_of_unique", none()));
  nb::object low = get(column, "min", none());
  nb::object high = get(column, "max", none());
  // One bound is enough for a range: a min of 3 without a max gives 3 and None. Mean and deviation
  // are looked up only for a column with a range, and stored only as a pair.
  if (!low.is_none() || !high.is_none()) {
    summary.range.emplace(value_text(low), value_text(high));
    nb::object mean = get(column, "mean", none());
    nb::object std = get(column, "std", none());
    if (!mean.is_none() && !std.is_none()) {
      // The mean is converted in its own statement because C++ leaves the order of argument
      // evaluation open; if both conversions fail, the mean's error is the one raised.
      std::string mean_text = numbers.three_decimals(mean);
      summary.mean_std.emplace(std::move(mean_text), numbers.three_decimals(std));
    }
  }
  nb::object counts = get(column, "category_counts", none());
  if (is_filled(counts)) {
    summary.category_count = nb::len(counts);
    for_each_entry(counts, [&](nb::handle category, nb::handle count) {
      if (summary.sample_categories.size() == kSampleCategories) return false;
      summary.sample_categories.emplace_back(value_text(category), value_text(count));
      return true;
    });
  }
  return summary;
}

}  // namespace

const NumberReading kNativeNumbers{equals_zero, three_decimals_of};

// `features` and `measure` lose their Nones through `clean_list`, while terminal features are
// written as they come. `features_grouped` is read only when there are terminal features. The
// default name and description apply to absent keys; a stored None is written as None.
TestSummary read_test_summary(nb::handle summary, nb::handle dataset_id, bool with_terminal_features) {
  TestSummary read;
  nb::object results = get(summary, "results_summary", empty_dict());
  read.features = texts_of(clean_list(get(results, "features", empty_list())));
  read.measures = texts_of(clean_list(get(results, "measure", empty_list())));
  if (with_terminal_features) {
    nb::object terminal = get(summary, "terminal_features_set", none());
    if (is_filled(terminal)) {
      read.terminal_features = texts_of(terminal);
      read.features_grouped = is_filled(get(summary, "features_grouped", none()));
    }
  }
  read.test_name = value_text(get(summary, "test_name", text_of_literal("Unknown test")));
  read.description = value_text(get(summary, "description", text_of_literal("")));
  read.dataset_id = value_text(dataset_id);
  read.comparison_dataset_id = filled_text(get(summary, "comparison_dataset_object_id", none()));
  read.model_id = filled_text(get(summary, "model_object_id", none()));
  read.thresholds = filled_text(get(results, "thresholds", none()));
  read.measured_value = filled_text(get(results, "value", none()));
  return read;
}

// Absent ids and sizes are written as None, while `variable_names` and `parent_function` are set
// only when filled. Columns keep the record's order.
DatasetSummary read_dataset_summary(nb::handle record, const NumberReading& numbers) {
  DatasetSummary read;
  read.id = value_text(get(record, "id", none()));
  read.object_id = value_text(get(record, "object_id", none()));
  nb::object names = get(record, "variable_names", empty_list());
  nb::object table = get(record, "table", empty_dict());
  nb::object parent = get(record, "parent_function", none());
  read.rows = value_text(get(table, "number_of_rows", none()));
  read.column_count = value_text(get(table, "number_of_columns", none()));
  if (is_filled(names)) {
    std::vector<std::string>& texts = read.variable_names.emplace();
    for (nb::handle name : names) {
      // Names are not converted: one that is not a text raises TypeError and ends the whole read.
      if (!PyUnicode_Check(name.ptr())) throw nb::type_error("A variable name must be a text.");
      texts.push_back(nb::cast<std::string>(name));
    }
  }
  if (is_filled(parent)) {
    std::string function_name = value_text(get(parent, "function_name", none()));
    read.parent_function.emplace(std::move(function_name), value_text(get(parent, "function_id", none())));
  }
  for_each_entry(get(record, "columns", empty_dict()), [&](nb::handle name, nb::handle column) {
    read.columns.push_back(read_column(name, column, numbers));
    return true;
  });
  return read;
}

// Bools are settled before numbers. An object of a kind not tested here, such as a NumPy array,
// counts as filled without being asked for its truth value, which an array of several items
// refuses to give.
bool is_filled(nb::handle value) {
  if (value.is_none()) return false;
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyUnicode_Check(value.ptr()) || PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) ||
      PyAnySet_Check(value.ptr()) || PyDict_Check(value.ptr())) {
    return nb::len(value) > 0;
  }
  if (is_number(value)) return !equals_zero(value);
  return true;
}

// The order of the checks matters: bool comes before int, since a bool is also an int, and the
// NumPy kinds come last, so a `float64`, which is a Python float, takes the float branch.
void append_value_text(std::string& out, nb::handle value) {
  PyObject* p = value.ptr();
  if (PyUnicode_Check(p)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(p, &size);
    if (data == nullptr) throw nb::python_error();
    out.append(data, static_cast<std::size_t>(size));
  } else if (value.is_none()) {
    out += "None";
  } else if (PyBool_Check(p)) {
    common::append_bool_text(out, p == Py_True);
  } else if (PyFloat_Check(p)) {
    common::append_float_text(out, PyFloat_AS_DOUBLE(p));
  } else if (PyLong_Check(p)) {
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(p, &overflow);
    // An integer beyond 64 bits sets `overflow` and is written by the interpreter's `str`; -1
    // needs the error check because it is also the failure value.
    if (overflow == 0 && !(number == -1 && PyErr_Occurred())) {
      common::append_int_text(out, number);
    } else {
      PyErr_Clear();
      out += nb::cast<std::string>(nb::str(value));
    }
  } else if (PyList_Check(p)) {
    out += '[';
    append_items(out, nb::borrow<nb::list>(value));
    out += ']';
  } else if (PyTuple_Check(p)) {
    out += '(';
    append_items(out, nb::borrow<nb::tuple>(value));
    // A tuple of one item keeps its comma, as in (1,), to differ from a bracketed value.
    if (PyTuple_GET_SIZE(p) == 1) out += ',';
    out += ')';
  } else if (PySet_Check(p)) {
    if (PySet_GET_SIZE(p) == 0) {
      out += "set()";
    } else {
      out += '{';
      append_items(out, value);
      out += '}';
    }
  } else if (PyDict_Check(p)) {
    out += '{';
    bool first = true;
    for (auto [key, item] : nb::borrow<nb::dict>(value)) {
      if (!first) out += ", ";
      first = false;
      append_element(out, key);
      out += ": ";
      append_element(out, item);
    }
    out += '}';
  } else {
    switch (numpy_kind(value)) {
      case NumpyKind::kBool:
        common::append_bool_text(out, common::py::truth(nb::handle(p)));
        return;
      case NumpyKind::kFloating: {
        double number = PyFloat_AsDouble(p);
        if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
        common::append_float_text(out, number);
        return;
      }
      case NumpyKind::kInteger: {
        // Gives a Python int as a new reference, or null with the error set. The int then takes
        // the integer branch above, so a `uint64` too large for a signed 64-bit number is covered
        // as well.
        nb::object integer = nb::steal(PyNumber_Index(p));
        if (!integer.is_valid()) throw nb::python_error();
        append_value_text(out, integer);
        return;
      }
      case NumpyKind::kNone:
        out += nb::cast<std::string>(nb::str(value));
    }
  }
}

std::string summarize_test_metadata(nb::handle context) {
  nb::object entries = context.attr("deps").attr("test_result_metadata");
  std::vector<TestSummary> summaries;
  for (auto [dataset_id, summary] : nb::borrow<nb::dict>(entries)) {
    summaries.push_back(read_test_summary(summary, dataset_id, true));
  }
  return test_metadata_text(summaries);
}

// The mapping's keys are not used; each summary takes its ids from the record itself.
std::string summarize_dataset_metadata(nb::handle context) {
  nb::object entries = context.attr("deps").attr("dataset_metadata");
  std::vector<DatasetSummary> summaries;
  for (auto [key, record] : nb::borrow<nb::dict>(entries)) {
    (void)key;
    summaries.push_back(read_dataset_summary(record, kNativeNumbers));
  }
  return dataset_metadata_text(summaries);
}

std::string dataset_code_snippets(nb::handle context) {
  nb::object regions = context.attr("deps").attr("code_fix_regions");
  std::vector<CodeSnippet> snippets;
  for (auto [object_id, region] : nb::borrow<nb::dict>(regions)) {
    // `code` is read as an attribute and must be a text, otherwise the cast throws; the id may be
    // of another kind, as `value_text` writes it.
    snippets.push_back(CodeSnippet{value_text(object_id), nb::cast<std::string>(region.attr("code"))});
  }
  return code_snippets_text(snippets);
}

}  // namespace pellar::agent::py
