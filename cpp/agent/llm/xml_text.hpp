#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::agent::llm {

// The XML text in which records go into prompts: one element per line, children indented
// by `indent` per level, "&", "<" and ">" escaped; a text that spans lines is kept as it is.

/// Appends `text` with the reserved characters escaped.
void append_xml_escaped(std::string& out, std::string_view text);

/// Appends the element `root_tag` holding one child element per field (tag, text).
void append_xml_fields(std::string& out, std::string_view root_tag,
                       const std::vector<std::pair<std::string_view, std::string_view>>& fields,
                       std::string_view indent = "  ");

}  // namespace pellar::agent::llm
