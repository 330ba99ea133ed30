#include "agent/py/code_fix_instructions.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "common/py/conversions.hpp"
#include "agent/llm/xml_text.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::py {
namespace {

constexpr int kSampleCategories = 5;

// NumPy's scalar types, looked up once NumPy is loaded (values of other kinds never need
// them); kept for the life of the process, as NumPy is never unloaded.
struct NumpyTypes {
  PyObject* boolean = nullptr;
  PyObject* integer = nullptr;
  PyObject* floating = nullptr;
  PyObject* generic = nullptr;
};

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

NumpyKind numpy_kind(nb::handle value) {
  const NumpyTypes* types = numpy_types();
  if (types == nullptr || PyObject_IsInstance(value.ptr(), types->generic) != 1) return NumpyKind::kNone;
  if (PyObject_IsInstance(value.ptr(), types->boolean) == 1) return NumpyKind::kBool;
  if (PyObject_IsInstance(value.ptr(), types->integer) == 1) return NumpyKind::kInteger;
  if (PyObject_IsInstance(value.ptr(), types->floating) == 1) return NumpyKind::kFloating;
  return NumpyKind::kNone;
}

void append_quoted(std::string& out, nb::handle text) {
  std::string value = nb::cast<std::string>(text);
  char quote = '\'';
  if (value.find('\'') != std::string::npos && value.find('"') == std::string::npos) quote = '"';
  out += quote;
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

// A line's elements joined by ", " (each as its value text).
void append_joined(std::string& out, nb::handle values) {
  bool first = true;
  for (nb::handle item : values) {
    if (!first) out += ", ";
    first = false;
    append_value_text(out, item);
  }
}

std::string value_text(nb::handle value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

// A key of a mapping, or the default when the key is absent.
// The keys the builders read, made once as interned texts (a key made anew for each
// lookup would cost an allocation and a hash every time). Kept for the process's life.
PyObject* interned(const char* key) {
  static std::unordered_map<const char*, PyObject*> keys;
  auto found = keys.find(key);
  if (found != keys.end()) return found->second;
  PyObject* text = PyUnicode_InternFromString(key);
  if (text == nullptr) throw nb::python_error();
  keys.emplace(key, text);
  return text;
}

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

std::string three_decimals(nb::handle value) {
  double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", number);
  return text;
}

void append_block(std::string& out, nb::handle dataset_id, const std::string& lines, const char* root_tag) {
  std::string id = value_text(dataset_id);
  llm::append_xml_fields(out, root_tag, {{"dataset_id", id}, {"metadata", lines}});
}

}  // namespace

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
  std::string result;
  for (auto [dataset_id, summary] : nb::borrow<nb::dict>(entries)) {
    nb::object results = get(summary, "results_summary", empty_dict());
    nb::list features = clean_list(get(results, "features", empty_list()));
    nb::list measures = clean_list(get(results, "measure", empty_list()));
    nb::object terminal = get(summary, "terminal_features_set", none());
    nb::object grouped = get(summary, "features_grouped", none());
    std::vector<std::string> lines;
    lines.push_back("The test **" + value_text(get(summary, "test_name", text_of_literal("Unknown test"))) +
                    "** was executed.");
    lines.push_back("It is designed to: " + value_text(get(summary, "description", text_of_literal(""))));
    lines.push_back("The test was run on the dataset with ID **" + value_text(dataset_id) + "**.");
    nb::object comparison = get(summary, "comparison_dataset_object_id", none());
    if (is_filled(comparison)) {
      lines.push_back("It also compared this dataset to another dataset with ID **" + value_text(comparison) + "**.");
    }
    nb::object model = get(summary, "model_object_id", none());
    if (is_filled(model)) lines.push_back("The test involved a model identified as **" + value_text(model) + "**.");
    lines.emplace_back();
    lines.emplace_back("### What the test discovered");
    nb::object thresholds = get(results, "thresholds", none());
    if (is_filled(thresholds)) {
      lines.push_back("- The expected acceptable range for this test is " + value_text(thresholds) +
                      " (interpreted according to test type).");
    }
    nb::object measured = get(results, "value", none());
    if (is_filled(measured)) {
      lines.push_back("- The measured value is " + value_text(measured) +
                      " and is outside the range of the thresholds.");
    }
    if (is_filled(terminal)) {
      std::string line =
          "The issues that have their root cause in the datasets for this test are associated with the following "
          "features: ";
      append_joined(line, terminal);
      lines.push_back(line + ".");
      if (is_filled(grouped)) {
        lines.emplace_back(
            " These features are grouped together and any fix should address them as a whole not individually");
      }
    } else if (nb::len(features) > 0) {
      std::string line = "The issue is associated with the following features: ";
      append_joined(line, features);
      lines.push_back(line + ".");
    } else {
      lines.emplace_back("No specific features were flagged by the test.");
    }
    if (nb::len(measures) > 0) {
      std::string line = "The test reported these measure values: ";
      append_joined(line, measures);
      lines.push_back(line + ".");
    } else {
      lines.emplace_back("The test did not report any associated measures.");
    }
    append_block(result, dataset_id, common::str_join(lines, "\n"), "test_metadata");
  }
  return "The following is the test metadata <dataset_test_metadata>" + result + "</dataset_test_metadata>";
}

std::string summarize_dataset_metadata(nb::handle context) {
  nb::object entries = context.attr("deps").attr("dataset_metadata");
  std::string result;
  for (auto [key, record] : nb::borrow<nb::dict>(entries)) {
    (void)key;
    nb::object id = get(record, "id", none());
    nb::object object_id = get(record, "object_id", none());
    nb::object names = get(record, "variable_names", empty_list());
    nb::object table = get(record, "table", empty_dict());
    nb::object parent = get(record, "parent_function", none());
    std::vector<std::string> lines;
    lines.push_back("The dataset with ID **" + value_text(id) + "** (object ID " + value_text(object_id) +
                    ") was used in this analysis.");
    lines.push_back("It contains **" + value_text(get(table, "number_of_rows", none())) + " rows** and **" +
                    value_text(get(table, "number_of_columns", none())) + " columns**.");
    if (is_filled(names)) {
      std::string line = "It is associated with the following variable names: ";
      bool first = true;
      for (nb::handle name : names) {
        if (!PyUnicode_Check(name.ptr())) throw nb::type_error("A variable name must be a text.");
        if (!first) line += ", ";
        first = false;
        line += nb::cast<std::string>(name);
      }
      lines.push_back(line + ".");
    }
    if (is_filled(parent)) {
      lines.push_back("The dataset originates from the function **" + value_text(get(parent, "function_name", none())) +
                      "** (function ID " + value_text(get(parent, "function_id", none())) + ").");
    }
    lines.emplace_back();
    lines.emplace_back("### Column-by-column summary");
    nb::object columns = get(record, "columns", empty_dict());
    for (auto [name, column] : nb::borrow<nb::dict>(columns)) {
      lines.push_back("- **" + value_text(name) + "** (dtype: `" +
                      value_text(get(column, "dtype", text_of_literal("unknown"))) + "`):");
      if (is_filled(get(column, "is_id_feature", Py_False))) {
        lines.emplace_back(
            "  - This column is marked as an identifier feature, meaning values uniquely identify rows.");
      }
      nb::object nulls = get(column, "number_of_nulls", zero());
      if (equals_zero(nulls)) {
        lines.emplace_back("  - Contains no missing values.");
      } else {
        lines.push_back("  - Contains " + value_text(nulls) + " missing values.");
      }
      lines.push_back("  - Has " + value_text(get(column, "number_of_unique", none())) + " unique values.");
      nb::object low = get(column, "min", none());
      nb::object high = get(column, "max", none());
      if (!low.is_none() || !high.is_none()) {
        lines.push_back("  - Numeric values range from " + value_text(low) + " to " + value_text(high) + ".");
        nb::object mean = get(column, "mean", none());
        nb::object std = get(column, "std", none());
        if (!mean.is_none() && !std.is_none()) {
          lines.push_back("  - Mean: " + three_decimals(mean) + ", Standard deviation: " + three_decimals(std) + ".");
        }
      }
      nb::object counts = get(column, "category_counts", none());
      if (is_filled(counts)) {
        lines.push_back("  - Categorical column with " + std::to_string(nb::len(counts)) + " categories.");
        std::string samples = "  - Sample categories: ";
        int shown = 0;
        for (auto [category, count] : nb::borrow<nb::dict>(counts)) {
          if (shown == kSampleCategories) break;
          if (shown > 0) samples += ", ";
          samples += value_text(category) + ": " + value_text(count);
          ++shown;
        }
        lines.push_back(samples);
      }
      lines.emplace_back();
    }
    lines.emplace_back("This summary provides an overview of the dataset's structure and value distributions.");
    append_block(result, object_id, common::str_join(lines, "\n"), "metadata");
  }
  return "The following is the test metadata <dataset_metadata>" + result + "</dataset_metadata>";
}

std::string dataset_code_snippets(nb::handle context) {
  nb::object regions = context.attr("deps").attr("code_fix_regions");
  std::string out =
      "The following are the code snippets identified as being the root cause of issues:\n<code_snippets>";
  for (auto [object_id, region] : nb::borrow<nb::dict>(regions)) {
    std::string id = value_text(object_id);
    std::string code = nb::cast<std::string>(region.attr("code"));
    llm::append_xml_fields(out, "code_snippet", {{"dataset_id", id}, {"code", code}});
  }
  return out + "</code_snippets>";
}

}  // namespace pellar::agent::py
