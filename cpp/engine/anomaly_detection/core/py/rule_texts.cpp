#include "engine/anomaly_detection/core/py/rule_texts.hpp"

#include "common/json_text.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/value_text.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::core::py {
namespace {

nb::object plain(nb::handle value) {
  if (nb::isinstance(value, common::py::cached_module("numpy").attr("generic"))) return value.attr("item")();
  return nb::borrow(value);
}

using common::py::text_of;

// A text between double quotes; backslashes, quotes and control characters escaped as JSON
// escapes them, every other character as it is.
std::string quoted_text(const std::string& text) {
  std::string out;
  common::append_json_string_unicode(out, text);
  return out;
}

std::string column_name(nb::handle feature) {
  std::string name = text_of(feature.attr("name"));
  if (name.find('`') != std::string::npos) {
    throw nb::value_error(("The column name '" + name + "' holds a backtick and cannot be quoted in a rule.").c_str());
  }
  return name;
}

}  // namespace

std::string value_text(nb::handle value) {
  nb::object item = plain(value);
  if (PyBool_Check(item.ptr())) return item.ptr() == Py_True ? "True" : "False";
  if (PyLong_Check(item.ptr())) return text_of(item);
  if (PyFloat_Check(item.ptr())) {
    std::string out;
    common::append_float_text(out, PyFloat_AS_DOUBLE(item.ptr()));
    return out;
  }
  return text_of(item);
}

std::string feature_to_logical_str(nb::handle afeature) {
  const std::string name = column_name(afeature);
  if (nb::cast<std::string>(afeature.attr("dtype")) == "cat") {
    nb::object categories = afeature.attr("categories");
    if (categories.is_none()) throw nb::type_error("'NoneType' object is not subscriptable");
    const std::size_t count = nb::len(categories);
    if (count == 0) throw nb::index_error("list index out of range");
    if (count > 1) {
      nb::list items;
      for (nb::handle category : categories) items.append(plain(category));
      return "`" + name + "` in " + common::py::json_dumps(items);
    }
    nb::object category = plain(categories[0]);
    if (PyUnicode_Check(category.ptr())) return "`" + name + "` == " + quoted_text(text_of(category));
    return "`" + name + "` == " + value_text(category);
  }
  return value_text(afeature.attr("min_val")) + " <= `" + name + "` <= " + value_text(afeature.attr("max_val"));
}

std::string rule_to_logical_expression(nb::handle arule) {
  auto side = [](nb::handle features) {
    std::string out;
    for (nb::handle feature : features) {
      if (!out.empty()) out += " and ";
      out += "(" + feature_to_logical_str(feature) + ")";
    }
    return out;
  };
  return "not (" + side(arule.attr("antecedent")) + ") or (" + side(arule.attr("consequent")) + ")";
}

std::string readable_condition(nb::handle features) {
  std::string out;
  for (nb::handle feature : features) {
    const std::string dtype = nb::cast<std::string>(feature.attr("dtype"));
    const std::string name = text_of(feature.attr("name"));
    std::string condition;
    if (dtype == "cat") {
      nb::object categories = feature.attr("categories");
      std::string joined;
      if (!categories.is_none()) {
        for (nb::handle category : categories) {
          if (!joined.empty()) joined += ", ";
          nb::object item = plain(category);
          joined += PyUnicode_Check(item.ptr()) ? "\"" + text_of(item) + "\"" : value_text(item);
        }
      }
      condition = "(" + name + " in [" + joined + "])";
      for (char& c : condition) {
        if (c == '\'') c = '"';
      }
    } else if (dtype == "float" || dtype == "int") {
      const std::string low = value_text(feature.attr("min_val"));
      const std::string high = value_text(feature.attr("max_val"));
      condition = "(" + name + " >= " + low + " & " + name + " <= " + high + ")";
    } else {
      throw nb::value_error(("Unsupported feature type: " + dtype).c_str());
    }
    if (!out.empty()) out += " & ";
    out += condition;
  }
  return out;
}

}  // namespace pellar::engine::anomaly_detection::core::py
