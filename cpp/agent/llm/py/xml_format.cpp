/*
 * Renders a Python value as indented XML text by walking it recursively. write_element writes one
 * tag around either an escaped leaf or the nested elements that write_children adds, and the two
 * call each other one level deeper for each nested container. They append to one string, whose
 * being empty or not decides where line breaks go.
 */
#include "agent/llm/py/xml_format.hpp"

#include "agent/llm/xml_text.hpp"

namespace pellar::agent::llm::py {
namespace {

using llm::append_xml_escaped;

// Strings are not counted as sequences, or they would be split into one element per character.
// PyAnySet_Check accepts frozenset as well as set.
bool is_sequence(nb::handle value) {
  return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) || PyAnySet_Check(value.ptr());
}

std::string leaf_text(nb::handle value) {
  if (value.is_none()) return "null";
  return nb::cast<std::string>(nb::str(value));
}

void write_element(std::string& out, const std::string& tag, nb::handle value, const std::string& item_tag,
                   const std::string& indent, int depth);

void write_children(std::string& out, nb::handle value, const std::string& item_tag, const std::string& indent,
                    int depth) {
  if (PyDict_Check(value.ptr())) {
    for (auto [key, item] : nb::borrow<nb::dict>(value)) {
      write_element(out, nb::cast<std::string>(nb::str(key)), item, item_tag, indent, depth);
    }
  } else {
    for (nb::handle item : value) write_element(out, item_tag, item, item_tag, indent, depth);
  }
}

void write_element(std::string& out, const std::string& tag, nb::handle value, const std::string& item_tag,
                   const std::string& indent, int depth) {
  std::string pad;
  for (int i = 0; i < depth; ++i) pad += indent;
  // The line break goes before an element, not after it, so the result neither starts nor ends
  // with one.
  if (!out.empty()) out += '\n';
  out += pad + "<" + tag + ">";
  if (PyDict_Check(value.ptr()) || is_sequence(value)) {
    std::size_t before = out.size();
    write_children(out, value, item_tag, indent, depth + 1);
    // An unchanged size means the container was empty, and its closing tag stays on the same line.
    // With children, the closing tag gets its own line at this element's depth.
    if (out.size() != before) out += '\n' + pad;
  } else {
    append_xml_escaped(out, leaf_text(value));
  }
  out += "</" + tag + ">";
}

}  // namespace

std::string format_as_xml(nb::handle value, nb::handle root_tag, const std::string& item_tag,
                          const std::string& indent) {
  std::string out;
  if (root_tag.is_valid() && !root_tag.is_none()) {
    write_element(out, nb::cast<std::string>(nb::str(root_tag)), value, item_tag, indent, 0);
  } else if (PyDict_Check(value.ptr()) || is_sequence(value)) {
    // Without a root tag the children start at depth 0, and an empty container gives an empty
    // text.
    write_children(out, value, item_tag, indent, 0);
  } else {
    append_xml_escaped(out, leaf_text(value));
  }
  return out;
}

}  // namespace pellar::agent::llm::py
