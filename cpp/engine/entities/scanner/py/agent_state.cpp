/*
 * Reads, dumps and garbage-collects the one extra field of UnstructuredState, and answers prompt,
 * tools and model for the two agent kinds from the wrapped `value`. Each UnstructuredState
 * override runs the State version first and then handles library_used. The agent functions keep no
 * copy, so each call reads the attributes afresh.
 */
#include "engine/entities/scanner/py/agent_state.hpp"

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"

namespace pellar::engine::entities::scanner::py {

void UnstructuredState::read_fields(FieldReader& reader, nb::handle kind) {
  State::read_fields(reader, kind);
  library_used = reader.optional_text("library_used");
}

nb::dict UnstructuredState::field_dump() const {
  nb::dict record = State::field_dump();
  record["library_used"] = library_used;
  return record;
}

// A non-zero result from the visitor means stop, so it is returned before library_used is visited.
int UnstructuredState::traverse(visitproc visit, void* arg) const {
  int result = State::traverse(visit, arg);
  return result != 0 ? result : common::py::visit_all(visit, arg, library_used);
}

// Drops the reference that traverse reports, which lets the collector break a cycle through it.
void UnstructuredState::clear() {
  State::clear();
  library_used.reset();
}

nb::object pydantic_system_prompt(nb::handle self) { return self.attr("value").attr("_system_prompts"); }

nb::object pydantic_tools(nb::handle self) { return self.attr("value").attr("toolsets"); }

nb::object pydantic_model(nb::handle self) { return self.attr("value").attr("model"); }

nb::object langchain_system_prompt(nb::handle) { return nb::none(); }

nb::object langchain_model(nb::handle) { return nb::none(); }

nb::object langchain_tools(nb::handle self) {
  // A compiled graph's nodes are its steps (model calls and tool calls); reading their
  // names changes nothing on the user's graph.
  nb::object nodes = nb::getattr(self.attr("value"), "nodes", nb::none());
  // A value without `nodes` gives an empty list instead of an AttributeError.
  if (nodes.is_none()) return nb::list();
  return common::py::as_list(nodes);
}

}  // namespace pellar::engine::entities::scanner::py
