/*
 * Reads Python rule and feature objects into TextFeature records and hands them to the writers in
 * core, which build the texts without touching Python. Numpy scalars become Python scalars first.
 * The logical and the readable form read features separately: the logical one refuses backticks in
 * names and packs two or more categories as JSON, the readable one keeps categories as a list.
 */
#include "engine/anomaly_detection/core/py/rule_texts.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/value_text.hpp"
#include "engine/anomaly_detection/core/rule_condition_texts.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::core::py {
namespace {

// Numpy's own bool and integer scalars are not Python bool or int, so the type checks in
// value_text would miss them; item() gives the Python value.
nb::object plain(nb::handle value) {
  if (nb::isinstance(value, common::py::cached_module("numpy").attr("generic"))) return value.attr("item")();
  return nb::borrow(value);
}

using common::py::text_of;

std::string column_name(nb::handle feature) {
  std::string name = text_of(feature.attr("name"));
  // The name goes between backticks in the expression, so one inside it would end the quoting
  // early.
  if (name.find('`') != std::string::npos) {
    throw nb::value_error(("The column name '" + name + "' holds a backtick and cannot be quoted in a rule.").c_str());
  }
  return name;
}

}  // namespace

std::string value_text(nb::handle value) {
  nb::object item = plain(value);
  // Python's bool is a subclass of int and passes PyLong_Check too, so it is tested first.
  if (PyBool_Check(item.ptr())) return item.ptr() == Py_True ? "True" : "False";
  if (PyLong_Check(item.ptr())) return text_of(item);
  if (PyFloat_Check(item.ptr())) {
    std::string out;
    common::append_float_text(out, PyFloat_AS_DOUBLE(item.ptr()));
    return out;
  }
  return text_of(item);
}

namespace {

TextValue text_value(nb::handle value) {
  nb::object item = plain(value);
  // The flag keeps a text apart from a number with the same digits: the str 1 is later written in
  // double quotes, the int 1 without them.
  if (PyUnicode_Check(item.ptr())) return {true, text_of(item)};
  return {false, value_text(item)};
}

// A feature read for its logical form; the name, then the values, are checked as they are
// read, so that a side fails at its first unfit feature.
TextFeature logical_feature(nb::handle afeature) {
  TextFeature feature;
  feature.name = column_name(afeature);
  feature.dtype = nb::cast<std::string>(afeature.attr("dtype"));
  if (feature.dtype != "cat") {
    feature.min_text = value_text(afeature.attr("min_val"));
    feature.max_text = value_text(afeature.attr("max_val"));
    return feature;
  }
  nb::object categories = afeature.attr("categories");
  if (categories.is_none()) throw nb::type_error("'NoneType' object is not subscriptable");
  const std::size_t count = nb::len(categories);
  if (count == 0) throw nb::index_error("list index out of range");
  // One category becomes an equality test and goes to `categories`; two or more go to
  // `categories_json`, which logical_condition looks at first.
  if (count == 1) {
    feature.categories.push_back(text_value(categories[0]));
    return feature;
  }
  nb::list items;
  for (nb::handle category : categories) items.append(plain(category));
  feature.categories_json = common::py::json_dumps(items);
  return feature;
}

std::vector<TextFeature> logical_side(nb::handle features) {
  std::vector<TextFeature> side;
  for (nb::handle feature : features) side.push_back(logical_feature(feature));
  return side;
}

}  // namespace

std::string feature_to_logical_str(nb::handle afeature) { return logical_condition(logical_feature(afeature)); }

std::string rule_to_logical_expression(nb::handle arule) {
  // C++ leaves the order of evaluating arguments open; reading the antecedent in its own statement
  // makes its errors come before the consequent's.
  std::vector<TextFeature> antecedent = logical_side(arule.attr("antecedent"));
  return logical_expression(antecedent, logical_side(arule.attr("consequent")));
}

std::string readable_condition(nb::handle features) {
  std::vector<TextFeature> read;
  for (nb::handle item : features) {
    TextFeature feature;
    feature.dtype = nb::cast<std::string>(item.attr("dtype"));
    feature.name = text_of(item.attr("name"));
    if (feature.dtype == "cat") {
      nb::object categories = item.attr("categories");
      // None gives an empty list here, where logical_feature raises.
      if (!categories.is_none()) {
        for (nb::handle category : categories) feature.categories.push_back(text_value(category));
      }
    } else if (feature.dtype == "float" || feature.dtype == "int") {
      feature.min_text = value_text(item.attr("min_val"));
      feature.max_text = value_text(item.attr("max_val"));
    } else {
      throw nb::value_error(("Unsupported feature type: " + feature.dtype).c_str());
    }
    read.push_back(std::move(feature));
  }
  return core::readable_condition(read);
}

}  // namespace pellar::engine::anomaly_detection::core::py
