/*
 * Builds XML text by appending to a caller's string: append_xml_fields writes an element line by
 * line and passes each field's text, but not its tag, through append_xml_escaped.
 */
#include "agent/llm/xml_text.hpp"

namespace pellar::agent::llm {

void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      default:
        continue;
    }
    // Unescaped runs are copied whole: for "a<b" at i = 1 this appends "a", then "&lt;", and plain
    // becomes 2, so the tail adds "b".
    out.append(text.substr(plain, i - plain));
    out += replacement;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

void append_xml_fields(std::string& out, std::string_view root_tag,
                       const std::vector<std::pair<std::string_view, std::string_view>>& fields,
                       std::string_view indent) {
  out += '<';
  out += root_tag;
  out += '>';
  for (const auto& [tag, text] : fields) {
    out += '\n';
    out += indent;
    out += '<';
    out += tag;
    out += '>';
    append_xml_escaped(out, text);
    out += "</";
    out += tag;
    out += '>';
  }
  // Without fields both tags stay on one line.
  if (!fields.empty()) out += '\n';
  out += "</";
  out += root_tag;
  out += '>';
}

}  // namespace pellar::agent::llm
