#pragma once

#include "bindings/nb_common.hpp"

// The agent layer's modules, one binder per module, grouped in files by area; each file's
// binders in the namespace named after the file.

// Language-model clients, prompts and utilities (llm_prompts_bind.cpp).
namespace pellar::bindings::agent_llm_prompts_bind {
void bind_llm(nb::module_& m);
void bind_prompts(nb::module_& m);
void bind_prompt_utils(nb::module_& m);
void bind_agent_utils(nb::module_& m);
}  // namespace pellar::bindings::agent_llm_prompts_bind

// Code-fix and reconciliation agents (code_fix_bind.cpp).
namespace pellar::bindings::agent_code_fix_bind {
void bind_code_fix(nb::module_& m);
void bind_pydantic_agent(nb::module_& m);
void bind_reconciliation(nb::module_& m);
void bind_reconciliation_agents(nb::module_& m);
void bind_base_agent(nb::module_& m);
}  // namespace pellar::bindings::agent_code_fix_bind

// Code-assessment agents (code_assessment_bind.cpp).
namespace pellar::bindings::agent_code_assessment_bind {
void bind_code_assessment(nb::module_& m);
}  // namespace pellar::bindings::agent_code_assessment_bind

// Documentation agents (documentation_bind.cpp).
namespace pellar::bindings::agent_documentation_bind {
void bind_documentation(nb::module_& m);
void bind_documentation_agents(nb::module_& m);
void bind_base_agent_h(nb::module_& m);
void bind_documentation_looping_agent(nb::module_& m);
}  // namespace pellar::bindings::agent_documentation_bind
