"""The chat's model choice: the key variables in order, and the .env file loaded again only
when its modification time grows."""

import os

import pytest

from pellar_navlet.engine.daemons.request_handlers.chat_handler import (
    ENV_TO_NAMES,
    AgentResult,
    DocType,
    ModelConfig,
    history,
)

KEYS = ("AGENT_API_KEY", "GOOGLE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY")


@pytest.fixture
def dotenv(private_home, monkeypatch):
    for name in KEYS:
        monkeypatch.delenv(name, raising=False)
    from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

    path = get_or_create_dotenv()
    yield path
    for name in KEYS:
        os.environ.pop(name, None)


def write(path, text, stamp):
    path.write_text(text)
    os.utime(path, (stamp, stamp))


@pytest.mark.parametrize("present, model", [
    ({"OPENAI_API_KEY": "k", "ANTHROPIC_API_KEY": "k"}, "openai:gpt-4"),
    ({"AGENT_API_KEY": "k"}, "google-gla:gemini-2.5-pro"),
    ({"ANTHROPIC_API_KEY": "k", "GOOGLE_API_KEY": "k"}, "google-gla:gemini-2.5-pro"),
    ({"ANTHROPIC_API_KEY": ""}, "anthropic:claude-sonnet-4-5"),
    ({}, None),
])
def test_the_first_key_variable_present_chooses(dotenv, monkeypatch, present, model):
    for name, value in present.items():
        monkeypatch.setenv(name, value)
    assert ModelConfig().get_model_name() == model


def test_the_env_file_is_loaded_again_only_when_it_changes(dotenv, monkeypatch):
    write(dotenv, "", 1_000_000)
    config = ModelConfig()
    assert config.get_model_name() is None
    assert config.dotenv_path == dotenv and config.dotenv_updated == 1_000_000
    write(dotenv, "OPENAI_API_KEY=sk-1\n", 1_000_000)
    assert config.get_model_name() is None
    write(dotenv, "OPENAI_API_KEY=sk-1\n", 1_000_010)
    assert config.get_model_name() == "openai:gpt-4"
    assert os.environ["OPENAI_API_KEY"] == "sk-1"
    monkeypatch.setenv("AGENT_API_KEY", "x")
    assert config.get_model_name() == "openai:gpt-4"
    monkeypatch.delenv("AGENT_API_KEY")
    write(dotenv, "", 1_000_020)
    assert config.get_model_name() == "openai:gpt-4"
    os.environ.pop("OPENAI_API_KEY")
    write(dotenv, "ANTHROPIC_API_KEY=sk-2\n", 1_000_000)
    assert config.get_model_name() == "openai:gpt-4"
    assert config == ModelConfig(dotenv, 1_000_020, "openai:gpt-4")
    assert repr(config).startswith("ModelConfig(dotenv_path=PosixPath(")


def test_a_removed_env_file_fails_the_call(dotenv):
    config = ModelConfig()
    config.get_model_name()
    dotenv.unlink()
    with pytest.raises(FileNotFoundError):
        config.get_model_name()


def test_the_records_and_the_history():
    assert list(ENV_TO_NAMES) == list(KEYS)
    assert (DocType.BUSINESS.value, DocType.TECHNICAL.value) == (0, 1)
    answer = AgentResult.model_validate({"message": "hi"})
    assert answer.model_dump() == {"message": "hi", "suggested_changes": None, "options": None}
    with pytest.raises(ValueError):
        AgentResult.model_validate({"message": "hi", "options": [{"id": "a"}]})
    assert history["never-seen.py"] == [] and "never-seen.py" in history
