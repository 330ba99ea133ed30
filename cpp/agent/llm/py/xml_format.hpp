#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::agent::llm::py {

// The XML form in which records go into prompts: a mapping gives one child element per
// key (in the mapping's order) holding the value's text, a list, tuple or set one
// element per item under `item_tag`, nested values nest; "&", "<" and ">" are escaped.
// Elements stand on their own lines, indented by `indent` per level; a text that spans
// lines is kept as it is.

/// The XML text of `value`, under `root_tag` when given.
std::string format_as_xml(nb::handle value, nb::handle root_tag, const std::string& item_tag,
                          const std::string& indent);

}  // namespace pellar::agent::llm::py
