"""Agents in scanned code: the variables an agent is made from and the values that statements
using it assign become unstructured states linked to the agent's state.

The agent framework is a stand-in package on disk, found when the package loads, so each case
runs in a fresh interpreter (the state registries are process-wide)."""

import json
import subprocess
import sys
import textwrap

import pytest

FRAMEWORK = {
    "__init__.py": "from pydantic_ai.agent import AbstractAgent, Agent\n",
    "agent.py": """\
        class AbstractAgent:
            def __init__(self, model, tools=None, system_prompt="", **options):
                self.model = model
                self.toolsets = list(tools or [])
                self._system_prompts = (system_prompt,)

            def run_sync(self, prompt):
                return {"answer": str(prompt).upper()}


        class Agent(AbstractAgent):
            pass
        """,
}

REPORT = """\
import json, sys
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

scanner = DebuggerCodeScanner()
result = scanner.scan_code(sys.stdin.read())
states = []
for s in result.values:
    mapping = s.parent_func_mapping
    states.append({
        "kind": type(s).__name__,
        "name": s.state_name,
        "line": s.line_no,
        "depth": len(s.func_stack),
        "parents": sorted(p.state_name for p in s.parent),
        "children": sorted(c.state_name for c in s.children),
        "call": None if mapping is None else mapping.function_name,
        "arguments": None if mapping is None else sorted(
            a.state_name for a in result.values if a.state_id in mapping.function_arguments),
        "value": repr(s.value),
        "node": None if s.node is None else s.node.as_string(),
    })
print(json.dumps({"errors": result.scan_errors, "states": states, "agents": result.list_agents(),
                  "pending": sorted(scanner.tracer_scanner.unstructured_targets)}))
"""


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    lib = tmp_path_factory.mktemp("lib")
    (lib / "pydantic_ai").mkdir()
    for name, text in FRAMEWORK.items():
        (lib / "pydantic_ai" / name).write_text(textwrap.dedent(text))
    work = tmp_path_factory.mktemp("work")

    def run(script):
        result = subprocess.run(
            [sys.executable, "-c", REPORT], input=textwrap.dedent(script), capture_output=True, text=True,
            cwd=work, env={"PYTHONPATH": str(lib), "PATH": "/usr/bin:/bin"}, check=True,
        )
        report = json.loads(result.stdout)
        assert report["errors"] is None
        return report

    return run


def named(report, name):
    return [s for s in report["states"] if s["name"] == name]


def test_an_agent_takes_its_variable_inputs_as_parents_and_its_outputs_as_children(scan):
    report = scan(
        """\
        from pydantic_ai import Agent
        prompt = "You are terse"
        tools = ["search"]
        agent = Agent("small", tools=tools, system_prompt=prompt, retries=3)
        question = "what?"
        out = agent.run_sync(question)
        x = 1
        """
    )
    [agent] = named(report, "agent")
    assert agent["kind"] == "PydanticAgentState"
    assert agent["parents"] == ["prompt", "tools"] and agent["arguments"] == ["prompt", "tools"]
    # Positional inputs before keyword ones, each an unstructured state of the receiving line.
    inputs = [s for s in report["states"] if s["kind"] == "UnstructuredState" and s["line"] == 4]
    assert [s["name"] for s in inputs] == ["tools", "prompt"]
    assert all(s["children"] == ["agent"] and s["node"] is None and s["call"] is None for s in inputs)
    [out] = named(report, "out")
    assert out == {
        "kind": "UnstructuredState", "name": "out", "line": 6, "depth": 1, "parents": ["agent"], "children": [],
        "call": "agent.run_sync", "arguments": ["agent"], "value": "{'answer': 'WHAT?'}",
        "node": "out = agent.run_sync(question)",
    }


def test_outputs_inside_functions_and_loops_and_pending_targets(scan):
    report = scan(
        """\
        from pydantic_ai import Agent
        agent = Agent("small")
        def ask(a, q):
            reply = a.run_sync(q)
            return reply
        answer = ask(agent, "why?")
        for q in ["a", "b"]:
            res = agent.run_sync(q)
        agent.run_sync("ignored")
        done = 1
        """
    )
    # The parameter continues the agent inside the function, and the output hangs under it.
    [reply] = named(report, "reply")
    assert reply["parents"] == ["a"] and reply["depth"] == 2 and reply["call"] == "a.run_sync"
    # Passing the agent to another function counts as using it.
    [answer] = named(report, "answer")
    assert answer["parents"] == ["agent"] and answer["call"] == "ask" and answer["line"] == 6
    # Every iteration's output is a state of its own, in the loop's stack.
    results = named(report, "res")
    assert [r["value"] for r in results] == ["{'answer': 'A'}", "{'answer': 'B'}"]
    assert all(r["depth"] == 2 and r["parents"] == ["agent"] for r in results)
    # An expression statement leaves a target that no frame's locals match.
    assert report["pending"] == ["anon_return"]
    [agent] = named(report, "agent")
    assert agent["children"] == ["a", "answer", "res", "res"]
    # Agent names are listed once per state that bears them.
    assert report["agents"] == ["agent", "a"]


def test_agent_names_are_listed_once_per_state(scan):
    report = scan(
        """\
        from pydantic_ai import Agent
        def make():
            agent = Agent("small")
            return agent
        agent = make()
        """
    )
    assert report["agents"] == ["agent", "agent"]
    assert [s["depth"] for s in named(report, "agent")] == [2, 1]


def test_scans_without_agents_leave_no_targets(scan):
    report = scan("values = [1, 2]\nout = sum(values)\n")
    assert report == {"errors": None, "states": [], "agents": [], "pending": []}


def test_a_pending_output_record_checks_its_fields():
    from pellar_navlet.engine.implementations.scanner.tracer_scanner import UnstructuredTarget

    with pytest.raises(ValueError) as error:
        UnstructuredTarget(parent_name=1, node="n", parent_state=None, func_stack=("main", 2))
    text = str(error.value)
    assert text.startswith("5 validation errors for UnstructuredTarget")
    for field in ("parent_name", "node", "parent_state", "func_stack", "func_mapping"):
        assert f"\n{field}\n" in text
