#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "common/yaml_document.hpp"

namespace pellar::common::py {

/// A YAML document as the objects a safe loader makes of it: dicts in file order, lists,
/// texts, ints, floats, booleans and None. With `YamlTags::kRefuse` a tag that would build
/// a program object raises ValueError instead of being kept as a text.
nb::object yaml_to_python(const std::string& document, YamlTags tags = YamlTags::kKeepAsText);

}  // namespace pellar::common::py
