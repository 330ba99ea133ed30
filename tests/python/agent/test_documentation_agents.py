"""The documentation agent's prompts and instructions, both sections against a stand-in
vendor, a failing section, and its provider."""

import asyncio

import pytest

from pellar_navlet.agent.documentation_base_agent import DocumentationDeps, add_code, add_metadata, extract_text
from pellar_navlet.agent.implementations.pydantic_documentation_agents import (
    PydanticAnthropicDocumentationAgent,
    PydanticDocumentationAgentProvider,
    PydanticGoogleDocumentationAgent,
    PydanticOpenAIDocumentationAgent,
)
from pellar_navlet.agent.llm import RunContext
from pellar_navlet.agent.prompts import get_prompt

TECHNICAL_PROMPT = ("\n        Focus on reviewing:\n            - Data transformations\n    - Job schedules\n\n"
                    "        Generate documentation for the above focus areas.\n\n"
                    "        Remember to keep all comments on the areas stated above.\n        ")


class Scan:
    values = []


def user_text(body):
    return [m for m in body["messages"] if m["role"] == "user"][0]["content"]


def test_the_instructions_and_the_technical_prompt(stand_in_vendor):
    deps = DocumentationDeps(code="x = 1", scan_results=Scan())
    assert add_code(RunContext(deps)) == "The user's code is \n x = 1."
    assert add_metadata(RunContext(deps)) == "\nMetadata from code scan:\n[]\n"
    stand_in_vendor.answer(("call", {"documentation": "# Technical"}))
    agent = PydanticOpenAIDocumentationAgent(api_key="key-0123456789")
    output = asyncio.run(agent.technical_query_tool(deps))
    assert output.documentation == "# Technical"
    (body,) = stand_in_vendor.bodies()
    assert user_text(body) == TECHNICAL_PROMPT
    assert body["messages"][0]["content"] == (get_prompt("documentation_system_prompt") + "\n\n"
                                              + "The user's code is \n x = 1." + "\n\n"
                                              + "\nMetadata from code scan:\n[]\n")
    assert body["model"] == "gpt-4o" and body["temperature"] == 0.0


def test_both_sections_and_a_failing_one(stand_in_vendor):
    deps = DocumentationDeps(code="x = 1", scan_results=Scan())
    stand_in_vendor.answer(("call", {"documentation": "one"}), ("raw", 500, {"error": "down"}))
    agent = PydanticOpenAIDocumentationAgent(api_key="key-0123456789", max_query_retries=0)
    result = agent.generate_documentation_sync(deps)
    texts = {result.technical, result.business}
    assert "one" in texts
    (error,) = texts - {"one"}
    assert error.startswith("Error generating section: ModelHTTPError: The openai service answered status 500")
    assert extract_text(ValueError("bad")) == "Error generating section: ValueError: bad"

    async def inside_a_loop():
        agent.generate_documentation_sync(deps)

    with pytest.raises(RuntimeError, match="cannot be called from an async context"):
        asyncio.run(inside_a_loop())


def test_the_provider(monkeypatch):
    monkeypatch.setenv("AGENT_API_KEY", "key-0123456789")
    monkeypatch.setenv("ANTHROPIC_API_KEY", "key-abcdefghij")
    assert PydanticDocumentationAgentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    agent = PydanticDocumentationAgentProvider.get_instance()
    assert isinstance(agent, PydanticGoogleDocumentationAgent)
    assert PydanticDocumentationAgentProvider.get_instance() is agent
    monkeypatch.delenv("AGENT_API_KEY")
    PydanticDocumentationAgentProvider.reset()
    assert isinstance(PydanticDocumentationAgentProvider.get_instance(), PydanticAnthropicDocumentationAgent)
