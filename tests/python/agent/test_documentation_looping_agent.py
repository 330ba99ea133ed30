"""The two-stage documentation agent against a stand-in Gemini: two notes runs, then the
final run with the notes; the feedback variant; the section chooser and the provider."""

import pytest

from pellar_navlet.agent.base_agent_h import BaseAgent
from pellar_navlet.agent.implementations.documentation_looping_agent import (
    DocumentationLoopingAgent,
    PydanticAIAgentProvider,
    _DocumentaionBuilderGoogleAgent,
)


class Scan:
    values = []


def user_text(body):
    return body["contents"][0]["parts"][0]["text"]


def test_query_makes_two_notes_runs_and_a_final_run(stand_in_vendor):
    stand_in_vendor.answer(("call", {"documentation": "- reads\n- writes"}), ("call", {"documentation": "- sells"}),
                           ("call", {"technical": "T", "business": "B"}))
    agent = DocumentationLoopingAgent(api_key="key-0123456789")
    assert isinstance(agent, BaseAgent)
    run, notes = agent.query("x = 1", Scan())
    assert (run.output.technical, run.output.business) == ("T", "B")
    assert notes == {"Technical": "- reads\n- writes", "Businesss": "- sells"}
    technical, business, final = stand_in_vendor.bodies()
    assert user_text(technical) == (
        "\n        Documentation Section: Technical Layer\n\n        Focus on reviewing:\n"
        "            - Data transformations\n            - Table structures\n            - Code dependencies\n"
        "            - Job schedules\n            - Model details\n\n        Code:\n        x = 1\n\n"
        "        Metadata from key nodes in code scan:\n        []\n\n        Remember to keep all comments on the "
        "topic stated above, multiple other sections are being written so there is no need to comment on anything "
        "else.\n        ")
    assert "Documentation Section: Business Layer" in user_text(business)
    assert user_text(final) == (
        "\n        The full code for context:\n        x = 1\n\n        All of the restuts for each heading in "
        "dictionary format:\n        {'Technical': '- reads\\n- writes', 'Businesss': '- sells'}\n        ")
    assert technical["systemInstruction"]["parts"][0]["text"].endswith("Please focus on the following section:\n")
    assert final["generationConfig"]["temperature"] == 0.0
    assert stand_in_vendor.paths() == ["/v1beta/models/gemini-2.5-pro:generateContent"] * 3


def test_the_feedback_prompt(stand_in_vendor):
    stand_in_vendor.answer(("call", {"documentation": "a"}), ("call", {"documentation": "b"}),
                           ("call", {"technical": "T", "business": "B"}))
    agent = DocumentationLoopingAgent(api_key="key-0123456789", agent="gemini-other")
    agent.feedback_query("x = 1", Scan(), "Shorter.")
    final = stand_in_vendor.bodies()[2]
    assert user_text(final).endswith(
        "{'Technical': 'a', 'Businesss': 'b'}\n\n\n        The user has previosuly run this workflow and said they "
        "weren't happy with the output. They provided the following feedback on the documentation generated last "
        "time:\n        Shorter.\n\n        Please update the documentation based on this feedback.\n        ")
    assert stand_in_vendor.paths()[:2] == ["/v1beta/models/gemini-2.5-pro:generateContent"] * 2
    assert stand_in_vendor.paths()[2] == "/v1beta/models/gemini-other:generateContent"


def test_an_unknown_section_is_shown_and_not_run(stand_in_vendor, capsys):
    agent = _DocumentaionBuilderGoogleAgent(api_key="key-0123456789")
    assert agent._choose_query("x", [], "Business") is None
    assert "Error: Section - Business Not Found" in capsys.readouterr().out
    assert stand_in_vendor.requests == []


@pytest.fixture
def no_cached_agent():
    PydanticAIAgentProvider._instance = None
    yield
    PydanticAIAgentProvider._instance = None


def test_the_provider_reads_only_the_google_key(monkeypatch, no_cached_agent):
    monkeypatch.setenv("GOOGLE_API_KEY", "key-0123456789")
    assert PydanticAIAgentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "")
    monkeypatch.delenv("GOOGLE_API_KEY")
    monkeypatch.setenv("OPENAI_API_KEY", "key-0123456789")
    assert PydanticAIAgentProvider.get_instance() is None
    monkeypatch.setenv("GOOGLE_API_KEY", "key-0123456789")
    agent = PydanticAIAgentProvider.get_instance()
    assert isinstance(agent, DocumentationLoopingAgent) and agent.api_key == "key-0123456789"
    assert PydanticAIAgentProvider.get_instance() is agent
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "0")
    assert PydanticAIAgentProvider.get_instance() is None
