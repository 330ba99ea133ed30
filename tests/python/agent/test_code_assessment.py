"""The code-assessment agents: the script cut into batches, the report record, and the
looping agent's runs against a stand-in vendor."""

import asyncio
import json

import pytest

from pellar_navlet.agent.implementations.code_assessment_agents.code_looping_agents import (
    AnthropicCodeLoopingAgent,
    GoogleCodeLoopingAgent,
    OpenAICodeLoopingAgent,
)
from pellar_navlet.agent.implementations.code_assessment_agents.code_report_output import CodeReportOutput
from pellar_navlet.agent.implementations.code_assessment_agents.utils import batch_code
from pellar_navlet.agent.prompts import get_prompt
from pellar_navlet.agent.providers import CodeAssessmentProvider

FIELDS = ["summary", "immediate_fixes", "lineage_review", "code_quality_and_maintain", "model_and_analysis",
          "efficiency"]


@pytest.mark.parametrize("code, size, batches, numbers", [
    ("", 2, [""], [1]),
    ("", 1, [""], [1, 2]),
    ("a\nb\nc\nd\ne", 2, ["a\nb", "c\nd", "e"], [1, 3, 5]),
    ("a\nb\nc\nd", 2, ["a\nb", "c\nd"], [1, 3, 5]),
    ("a\nb\n", 2, ["a\nb", ""], [1, 3]),
    ("x = f(\n    1,\n)\ny = 2", 1, ["x = f(\n    1,\n)\ny = 2"], [1, 5]),
    ("def f():\n    a\ndef g():\n    b", 2, ["def f():\n    a\ndef g():", "    b"], [1, 4]),
    ("def f():\n    a\n\n    b\nc", 1, ["def f():", "    a\n", "    b\nc"], [1, 2, 4, 6]),
    ("if x:\n    format(y)\n    z", 1, ["if x:", "    format(y)\n    z"], [1, 2, 4]),
    ("if x:\n    print(y)\n    z", 1, ["if x:", "    print(y)\n    z"], [1, 2]),
    ("a = 1 + \\\n    2\nb = 3", 1, ["a = 1 + \\\n    2\nb = 3"], [1]),
    ("x = (  \ny", 1, ["x = (  ", "y"], [1, 2, 3]),
    ("x = (\r\ny\r\n\r", 1, ["x = (\r", "y\r", "\r"], [1, 2, 3]),
])
def test_batch_code_cases(code, size, batches, numbers):
    assert batch_code(code, size) == (batches, numbers)
    assert "\n".join(batch_code(code, size)[0]) == code


def report(**overrides):
    values = {name: f"{name} text" for name in FIELDS}
    values.update(overrides)
    return values


def test_the_report_record_keeps_field_order_and_checks_types():
    shuffled = dict(reversed(list(report(extra="dropped").items())))
    record = CodeReportOutput.model_validate(shuffled)
    assert [name for name, _ in record] == FIELDS
    assert list(record.model_dump()) == FIELDS
    assert CodeReportOutput.field_descriptions()["model_and_analysis"] == "Assessment of Models"
    assert list(CodeReportOutput.field_descriptions().values()) == [
        "Summary", "Immediate Fixes", "Analysis of Lineage", "Code Quality and Maintainability",
        "Assessment of Models", "Analysis of Performance and Optimization Opportunities"]
    assert CodeReportOutput.model_validate(report(summary="")).summary == ""
    missing = report()
    del missing["lineage_review"]
    for bad in (missing, report(immediate_fixes=["a"]), report(summary=1), report(summary=None)):
        with pytest.raises(ValueError):
            CodeReportOutput.model_validate(bad)
    schema = CodeReportOutput.model_json_schema()
    assert schema["required"] == FIELDS
    assert schema["properties"]["efficiency"]["description"] == (
        "Analysis of Performance and Optimization Opportunities")
    assert schema["description"].splitlines()[-2:] == [
        "    model_and_analysis: Assessment of models.",
        "    efficiency: Analysis of code performance and optimization opportunities."]


class State:
    def __init__(self, line_no, name):
        self.line_no = line_no
        self.name = name

    def metadata_json(self):
        return {"name": self.name, "line_no": self.line_no}


class Scan:
    def __init__(self, states):
        self.values = states


SCRIPT_120 = "\n".join(f"x{i} = {i}" for i in range(1, 121))
SCAN_120 = Scan([State(50, "a"), State(51, "b"), State(120, "c")])


def prompt_of(vendor, body):
    if vendor == "openai":
        return [m for m in body["messages"] if m["role"] == "user"][0]["content"]
    if vendor == "anthropic":
        return body["messages"][0]["content"][0]["text"]
    return body["contents"][0]["parts"][0]["text"]


def system_of(vendor, body):
    if vendor == "openai":
        return body["messages"][0]["content"] if body["messages"][0]["role"] == "system" else None
    if vendor == "anthropic":
        return body.get("system")
    return body.get("systemInstruction", {}).get("parts", [{}])[0].get("text")


AGENTS = {"openai": OpenAICodeLoopingAgent, "anthropic": AnthropicCodeLoopingAgent, "google": GoogleCodeLoopingAgent}


@pytest.mark.parametrize("vendor", AGENTS)
def test_a_120_line_script_takes_three_runs_each_carrying_the_last_report(stand_in_vendor, vendor):
    stand_in_vendor.answer(*[("call", report(summary=f"after batch {n}")) for n in (1, 2, 3)])
    agent = AGENTS[vendor](api_key="key-0123456789")
    result = agent.query(SCRIPT_120, SCAN_120)
    assert result.output.summary == "after batch 3"
    prompts = [prompt_of(vendor, body) for body in stand_in_vendor.bodies()]
    assert len(prompts) == 3
    ranges = [p.split("Batch Line Numbers: ")[1].split("\n")[0] for p in prompts]
    assert ranges == ["1 to 50", "51 to 100", "101 to 120"]
    assert prompts[0].startswith("\n            Current Report: None\n\n            Batch Line Numbers: 1 to 50")
    assert "summary='after batch 1'" in prompts[1] and "summary='after batch 2'" in prompts[2]
    assert prompts[0].endswith("Scan Results Metadata:\n            [{'name': 'a', 'line_no': 50}]\n            ")
    assert "[{'name': 'b', 'line_no': 51}]" in prompts[1]
    assert "[{'name': 'c', 'line_no': 120}]" in prompts[2]
    assert "\n            x1 = 1\nx2 = 2\n" in prompts[0]
    assert system_of(vendor, stand_in_vendor.bodies()[0]) == get_prompt("assessment_system_prompt")


def test_the_awaitable_query_and_an_empty_system_prompt(stand_in_vendor):
    stand_in_vendor.answer(("call", report()))
    agent = OpenAICodeLoopingAgent(api_key="key-0123456789", custom_system_prompt="")
    result = asyncio.run(agent.query_async("", Scan([])))
    assert result.output == CodeReportOutput.model_validate(report())
    (body,) = stand_in_vendor.bodies()
    assert body["messages"][0]["role"] == "user"
    assert "Batch Line Numbers: 1 to 1" in body["messages"][0]["content"]
    assert body["messages"][0]["content"].endswith("Scan Results Metadata:\n            []\n            ")
    assert body["model"] == "gpt-4o"


def test_a_failed_batch_ends_the_query(stand_in_vendor):
    stand_in_vendor.answer(("call", report()), ("raw", 500, {"error": "down"}))
    agent = OpenAICodeLoopingAgent(api_key="key-0123456789")
    with pytest.raises(RuntimeError, match="status 500"):
        agent.query(SCRIPT_120, SCAN_120)
    assert len(stand_in_vendor.bodies()) == 2


def test_the_provider_follows_the_switch_and_the_keys(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "key-0123456789")
    assert CodeAssessmentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    agent = CodeAssessmentProvider.get_instance()
    assert isinstance(agent, OpenAICodeLoopingAgent)
    assert CodeAssessmentProvider.get_instance() is agent
    monkeypatch.setenv("AGENT_API_KEY", "key-abcdefghij")
    CodeAssessmentProvider.reset()
    assert isinstance(CodeAssessmentProvider.get_instance(), GoogleCodeLoopingAgent)
