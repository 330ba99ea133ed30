/*
 * Parses the text into a YamlValue tree, then walks it recursively to build the matching Python
 * objects.
 */
#include "common/py/yaml_objects.hpp"

namespace pellar::common::py {
namespace {

nb::object to_python(const YamlValue& value) {
  switch (value.kind) {
    case YamlValue::Kind::kNull:
      return nb::none();
    case YamlValue::Kind::kBool:
      return nb::bool_(value.boolean);
    case YamlValue::Kind::kInt:
      // An integer flagged big_integer is made by calling Python's int on value.text, not from
      // value.integer.
      if (value.big_integer) return nb::borrow(reinterpret_cast<PyObject*>(&PyLong_Type))(nb::str(value.text.c_str()));
      return nb::int_(value.integer);
    case YamlValue::Kind::kFloat:
      return nb::float_(value.number);
    case YamlValue::Kind::kText:
      // The explicit size keeps a text that contains a zero byte whole.
      return nb::str(value.text.c_str(), value.text.size());
    case YamlValue::Kind::kSequence: {
      nb::list items;
      for (const auto& item : value.items) items.append(to_python(item));
      return items;
    }
    case YamlValue::Kind::kMapping: {
      nb::dict entries;
      // Keys are converted like any other value; a key equal to an earlier one replaces its item.
      for (const auto& [key, item] : value.entries) entries[to_python(key)] = to_python(item);
      return entries;
    }
  }
  return nb::none();
}

}  // namespace

nb::object yaml_to_python(const std::string& document, YamlTags tags) {
  return to_python(parse_yaml_document(document, tags));
}

}  // namespace pellar::common::py
