/*
 * Builds the `agent` package under the given root module, then adds the chat handler to the
 * engine's own package. `bind_agent` creates submodules and hands them to the binders that fill
 * them, with parents made before their children: `prompts` before `prompts.utils`,
 * `implementations` before the agent modules below it. It keeps no state, but the root must
 * already hold `engine.daemons.request_handlers` when it runs.
 */
#include "bindings/agent/agent_binders.hpp"
#include "bindings/nb_common.hpp"
#include "engine/daemons/request_handlers/py/chat_handler.hpp"

namespace pellar::bindings::agent_bind {

void bind_agent(nb::module_& root) {
  nb::module_ package = def_submodule(root, "agent");
  nb::module_ llm = def_submodule(package, "llm");
  agent_llm_prompts_bind::bind_llm(llm);
  nb::module_ prompts = def_submodule(package, "prompts");
  agent_llm_prompts_bind::bind_prompts(prompts);
  // Hangs under `prompts`, not under `package`, so its path is `agent.prompts.utils`.
  nb::module_ prompt_utils = def_submodule(prompts, "utils");
  agent_llm_prompts_bind::bind_prompt_utils(prompt_utils);
  nb::module_ code_fix = def_submodule(package, "code_fix_base_agent");
  agent_code_fix_bind::bind_code_fix(code_fix);
  // A pure container: no binder fills it here, and five modules further down are attached to it.
  // It has to be made before the first of them, `pydantic_agent`.
  nb::module_ implementations = def_submodule(package, "implementations");
  nb::module_ pydantic_agent = def_submodule(implementations, "pydantic_agent");
  agent_code_fix_bind::bind_pydantic_agent(pydantic_agent);
  nb::module_ reconciliation = def_submodule(package, "code_reconciliation_base_agent");
  agent_code_fix_bind::bind_reconciliation(reconciliation);
  nb::module_ reconciliation_agents = def_submodule(implementations, "code_reconciliation_agents");
  agent_code_fix_bind::bind_reconciliation_agents(reconciliation_agents);
  nb::module_ agent_utils = def_submodule(package, "agent_utils");
  agent_llm_prompts_bind::bind_agent_utils(agent_utils);
  nb::module_ base_agent = def_submodule(package, "base_agent");
  agent_code_fix_bind::bind_base_agent(base_agent);
  nb::module_ documentation = def_submodule(package, "documentation_base_agent");
  agent_documentation_bind::bind_documentation(documentation);
  nb::module_ base_agent_h = def_submodule(package, "base_agent_h");
  agent_documentation_bind::bind_base_agent_h(base_agent_h);
  nb::module_ looping = def_submodule(implementations, "documentation_looping_agent");
  agent_documentation_bind::bind_documentation_looping_agent(looping);
  nb::module_ documentation_agents = def_submodule(implementations, "pydantic_documentation_agents");
  agent_documentation_bind::bind_documentation_agents(documentation_agents);
  nb::module_ assessment = def_submodule(implementations, "code_assessment_agents");
  agent_code_assessment_bind::bind_code_assessment(assessment);
  // The chat's module holds an agent and its records, so it is made once the agent
  // layer is bound.
  nb::module_ request_handlers = nb::borrow<nb::module_>(root.attr("engine").attr("daemons").attr("request_handlers"));
  // The attribute chain above raises if one of its modules does not exist yet, so the engine's
  // modules have to be made before this function is called.
  nb::module_ chat_handler = def_submodule(request_handlers, "chat_handler");
  engine::daemons::request_handlers::py::define_chat_handler(
      chat_handler, "pellar_navlet.engine.daemons.request_handlers.chat_handler");
}

}  // namespace pellar::bindings::agent_bind
