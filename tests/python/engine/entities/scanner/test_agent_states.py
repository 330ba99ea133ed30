"""Agent states exist for the agent frameworks found at load (stand-in framework modules here)."""

import json
import subprocess
import sys
import textwrap

import pytest

# Stand-ins for the two optional frameworks, installed into sys.modules before the load.
FRAMEWORKS = {
    "pydantic_ai": """
        import sys, types
        for name in ("pydantic_ai", "pydantic_ai.agent"):
            sys.modules[name] = types.ModuleType(name)
        class AbstractAgent:
            def __init__(self):
                self._system_prompts = ("be brief",)
                self.toolsets = ["search"]
                self.model = "small-model"
        sys.modules["pydantic_ai.agent"].AbstractAgent = AbstractAgent
    """,
    "langgraph": """
        import sys, types
        for name in ("langgraph", "langgraph.graph", "langgraph.graph.state"):
            sys.modules[name] = types.ModuleType(name)
        class CompiledStateGraph:
            nodes = {"agent": object(), "tools": object()}
        sys.modules["langgraph.graph.state"].CompiledStateGraph = CompiledStateGraph
    """,
}

CHECKS = """
    import json
    from pellar_navlet.engine.entities.scanner import AgentStateFactory, AbstractAgentState
    from pellar_navlet.engine.entities.scanner import agentstate_objects as objects
    report = {
        "types": [t.__qualname__ for t in AgentStateFactory.registered_types()],
        "all": objects.__all__,
        "kinds": [k.__name__ for k in AgentStateFactory.registry.values()],
    }
    if objects.PydanticAgent is not None:
        class Derived(objects.PydanticAgent):
            pass
        agent = Derived()
        state = AgentStateFactory.create_agentstate(line_no=1, value=agent)
        first = state.tools
        agent.toolsets = ["other"]
        report["pydantic"] = [type(state).__name__, isinstance(state, AbstractAgentState), state.system_prompt,
                              first, state.tools, state.tools is agent.toolsets, state.model,
                              list(state.metadata_json())]
        del agent._system_prompts
        try:
            state.system_prompt
        except AttributeError:
            report["missing_prompt"] = "AttributeError"
    if objects.LangchainAgent is not None:
        state = AgentStateFactory.create_agentstate(line_no=1, value=objects.LangchainAgent())
        report["langgraph"] = [type(state).__name__, state.system_prompt, state.tools, state.model]
    print(json.dumps(report))
"""


def load_with(*frameworks):
    code = "".join(textwrap.dedent(FRAMEWORKS[name]) for name in frameworks) + textwrap.dedent(CHECKS)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def test_without_frameworks_there_are_no_agent_kinds():
    report = load_with()
    assert report == {"types": [], "all": ["LangchainAgent", "PydanticAgent"], "kinds": []}


@pytest.mark.parametrize(
    ("frameworks", "types", "kinds"),
    [
        (("pydantic_ai",), ["AbstractAgent"], ["PydanticAgentState"]),
        (("langgraph",), ["CompiledStateGraph"], ["LangchainAgentState"]),
        (("langgraph", "pydantic_ai"), ["AbstractAgent", "CompiledStateGraph"], ["PydanticAgentState", "LangchainAgentState"]),
    ],
)
def test_each_framework_found_registers_its_kind_in_order(frameworks, types, kinds):
    report = load_with(*frameworks)
    assert report["types"] == types and report["kinds"] == kinds
    assert report["all"] == ["LangchainAgent", "PydanticAgent", *kinds]


def test_agent_properties_read_the_agent_as_it_is_now():
    report = load_with("pydantic_ai", "langgraph")
    kind, is_agent, prompt, first_tools, tools, same, model, dump = report["pydantic"]
    assert (kind, is_agent, prompt, first_tools, tools, same, model) == (
        "PydanticAgentState",
        True,
        ["be brief"],
        ["search"],
        ["other"],
        True,
        "small-model",
    )
    assert dump == ["state_id", "names", "state_name", "line_no", "value", "parent_func_mapping", "func_stack"]
    assert report["missing_prompt"] == "AttributeError"
    assert report["langgraph"] == ["LangchainAgentState", None, ["agent", "tools"], None]
