#pragma once

#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::entities::scanner::py {

// An LLM agent value; the concrete kinds answer its system prompt, tools and model.
class AbstractAgentState : public State {};

// The agents of `pydantic_ai` (its `AbstractAgent` and derived classes).
class PydanticAgentState : public AbstractAgentState {};

// The compiled graphs of `langgraph` (`CompiledStateGraph`).
class LangchainAgentState : public AbstractAgentState {};

// An input or output of an agent call (a prompt, a message, a result).
class UnstructuredState : public State {
 public:
  void read_fields(FieldReader& reader, nb::handle kind) override;
  nb::dict field_dump() const override;
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;

  nb::object library_used;
};

/// What a `pydantic_ai` agent holds right now: `_system_prompts`, `toolsets`, `model`.
nb::object pydantic_system_prompt(nb::handle self);
nb::object pydantic_tools(nb::handle self);
nb::object pydantic_model(nb::handle self);

/// A compiled graph declares no prompt and no model of its own: both answer None.
nb::object langchain_system_prompt(nb::handle self);
nb::object langchain_model(nb::handle self);
/// What a compiled graph offers as its tools: the names of its nodes, or an empty list.
nb::object langchain_tools(nb::handle self);

}  // namespace pellar::engine::entities::scanner::py
