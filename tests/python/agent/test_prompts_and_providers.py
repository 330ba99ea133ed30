"""Prompt objects, the packaged system prompts, and the code-fix agent provider's rule."""

import abc

import pytest

from pellar_navlet.agent.implementations import PydanticCodeFixAgentProvider
from pellar_navlet.agent.implementations.pydantic_agent import (
    PydanticAnthropicCodeFixAgent,
    PydanticGoogleCodeFixAgent,
    PydanticOpenAICodeFixAgent,
)
from pellar_navlet.agent.prompts import Prompt, PydanticPrompt, get_prompt


def test_prompts_are_texts_fixed_when_made():
    assert isinstance(PydanticPrompt(), str) and isinstance(PydanticPrompt(), Prompt)
    assert type(Prompt) is abc.ABCMeta
    assert PydanticPrompt() == PydanticPrompt("") == PydanticPrompt(imports="")
    assert PydanticPrompt("import a\nimport b").count("\n") == 19
    with pytest.raises(TypeError, match="abstract"):
        Prompt()

    class Greeting(Prompt):
        @staticmethod
        def _create_prompt(name):
            return f"Hello {name}"

    assert Greeting("you") == "Hello you" and Greeting(name="me") == "Hello me"


def test_get_prompt_reads_the_packaged_prompts():
    for name in ("system_prompt", "documentation_system_prompt", "assessment_system_prompt"):
        assert get_prompt(name).endswith("\n")
    with pytest.raises(Exception, match="Unable to open config") as raised:
        get_prompt("no_such_prompt")
    assert str(raised.value.__cause__) == "Prompt 'no_such_prompt' not found in config"


def provider_state(monkeypatch, switch=None, **keys):
    if switch is not None:
        monkeypatch.setenv("PELLAR_LLM_ENABLED", switch)
    for name, value in keys.items():
        monkeypatch.setenv(name, value)
    return PydanticCodeFixAgentProvider.get_instance()


@pytest.mark.parametrize("switch, keys, expected", [
    (None, {"AGENT_API_KEY": "a", "GOOGLE_API_KEY": "g", "OPENAI_API_KEY": "o", "ANTHROPIC_API_KEY": "n"}, None),
    ("0", {"OPENAI_API_KEY": "o"}, None),
    ("1", {}, None),
    ("1", {"AGENT_API_KEY": "a", "OPENAI_API_KEY": "o"}, (PydanticGoogleCodeFixAgent, "google")),
    ("false", {"GOOGLE_API_KEY": "", "OPENAI_API_KEY": "o"}, (PydanticOpenAICodeFixAgent, "openai")),
    ("", {"ANTHROPIC_API_KEY": "n"}, (PydanticAnthropicCodeFixAgent, "anthropic")),
    (" 0", {"ANTHROPIC_API_KEY": "n"}, (PydanticAnthropicCodeFixAgent, "anthropic")),
])
def test_the_provider_rule(monkeypatch, switch, keys, expected):
    agent = provider_state(monkeypatch, switch, **keys)
    if expected is None:
        assert agent is None
    else:
        assert type(agent) is expected[0] and agent.get_provider_name() == expected[1]


def test_the_agent_is_kept_until_reset(monkeypatch):
    first = provider_state(monkeypatch, "1", OPENAI_API_KEY="old-key")
    monkeypatch.setenv("OPENAI_API_KEY", "new-key")
    assert PydanticCodeFixAgentProvider.get_instance() is first
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "0")
    assert PydanticCodeFixAgentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    assert PydanticCodeFixAgentProvider.get_instance() is first
    PydanticCodeFixAgentProvider.reset()
    second = PydanticCodeFixAgentProvider.get_instance()
    assert second is not first and second.agent.model.model_name == "gpt-4o"
    PydanticCodeFixAgentProvider.reset()
    PydanticCodeFixAgentProvider.reset()
    assert PydanticCodeFixAgentProvider._instance is None


def test_a_key_set_later_is_taken_up_without_reset(monkeypatch):
    assert provider_state(monkeypatch, "1") is None
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k")
    assert PydanticCodeFixAgentProvider.get_instance().get_provider_name() == "anthropic"
