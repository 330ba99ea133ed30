"""The LLM settings: "update_LLM_config" and the "llm_enabled" status reply, in process and
through a daemon; the key stays in the .env file and the environment only."""

import os
import stat

import pytest

from pellar_navlet.agent.implementations import PydanticCodeFixAgentProvider
from pellar_navlet.engine.daemons.request_handlers.handlers import handle_update_llm_config
from pellar_navlet.engine.daemons.utils import get_or_create_dotenv, publish_llm_info

KEY = "sk-live-abcdefghijklmnop"


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


def status():
    publisher = Publisher()
    publish_llm_info(publisher=publisher)
    (reply,) = publisher.sent
    return reply


def update(enable, provider, api_key=KEY):
    handle_update_llm_config(action_json={"action": "update_LLM_config", "enableLLMIntegration": enable,
                                          "provider": provider, "apiKey": api_key})


def assignments(path):
    values = {}
    for line in path.read_text().splitlines():
        name, _, value = line.partition("=")
        values[name] = value.strip("'")
    return values


def test_switched_off_the_key_is_stored_and_no_agent_reported(private_home, capsys):
    update(False, "openai")
    path = get_or_create_dotenv()
    assert assignments(path) == {"PELLAR_LLM_ENABLED": "0", "OPENAI_API_KEY": KEY}
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert status() == {"type": "llm_enabled", "llm_enabled": False, "llm_provider": False, "llm_key": False}
    assert f"LLM Key saved in: {path}" in capsys.readouterr().out


def test_switched_on_the_reply_names_the_vendor_with_a_masked_key(private_home):
    update(True, "google")
    assert assignments(get_or_create_dotenv()) == {"PELLAR_LLM_ENABLED": "1", "GOOGLE_API_KEY": KEY}
    assert os.environ["GOOGLE_API_KEY"] == KEY and os.environ["PELLAR_LLM_ENABLED"] == "1"
    reply = status()
    assert reply == {"type": "llm_enabled", "llm_enabled": True, "llm_provider": "google", "llm_key": "****mnop"}
    update(True, "openai", "short-key")
    assert status()["llm_key"] == "****"


def test_an_update_removes_every_other_key_from_the_file_and_the_environment(private_home, monkeypatch):
    path = get_or_create_dotenv()
    path.write_text("USER_SETTING=kept\nAGENT_API_KEY=generic\nOPENAI_API_KEY=old\n")
    monkeypatch.setenv("GOOGLE_API_KEY", "from-the-shell")
    monkeypatch.setenv("AGENT_API_KEY", "generic")
    update(True, "anthropic")
    assert assignments(path) == {"USER_SETTING": "kept", "PELLAR_LLM_ENABLED": "1", "ANTHROPIC_API_KEY": KEY}
    for name in ("AGENT_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY"):
        assert name not in os.environ
    assert status()["llm_provider"] == "anthropic"


def test_an_empty_key_is_stored_but_gives_no_agent(private_home):
    update(True, "openai", "")
    assert assignments(get_or_create_dotenv())["OPENAI_API_KEY"] == ""
    assert status()["llm_enabled"] is False


def test_before_any_update_the_generic_key_gives_the_google_agent(private_home, monkeypatch):
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    monkeypatch.setenv("AGENT_API_KEY", KEY)
    assert status() == {"type": "llm_enabled", "llm_enabled": True, "llm_provider": "google", "llm_key": False}


def test_an_update_forgets_the_agent_built_before(private_home):
    update(True, "openai")
    first = PydanticCodeFixAgentProvider.get_instance()
    assert first.get_provider_name() == "openai"
    update(True, "anthropic")
    assert PydanticCodeFixAgentProvider.get_instance().get_provider_name() == "anthropic"
    update(False, "anthropic")
    assert PydanticCodeFixAgentProvider.get_instance() is None


def test_an_update_forgets_the_reconciliation_agent_too(private_home):
    from pellar_navlet.agent.implementations.code_reconciliation_agents import PydanticCodeReconciliationAgentProvider

    update(True, "openai")
    assert PydanticCodeReconciliationAgentProvider.get_instance().get_provider_name() == "openai"
    update(True, "anthropic")
    assert PydanticCodeReconciliationAgentProvider.get_instance().get_provider_name() == "anthropic"


@pytest.mark.parametrize("request_json", [
    {"enableLLMIntegration": True, "provider": "openai"},
    {"apiKey": KEY, "provider": "openai"},
    {"enableLLMIntegration": True, "provider": "openai", "apiKey": KEY + "\nPELLAR_TOKEN=stolen"},
    {"enableLLMIntegration": True, "provider": ["openai"], "apiKey": KEY},
    {"enableLLMIntegration": True, "provider": "openai", "apiKey": 12345},
    {"enableLLMIntegration": True, "provider": "bogus", "apiKey": KEY},
    {"enableLLMIntegration": True, "provider": "OpenAI", "apiKey": KEY},
    {"enableLLMIntegration": "false", "provider": "openai", "apiKey": KEY},
    {"enableLLMIntegration": 1, "provider": "openai", "apiKey": KEY},
    {"enableLLMIntegration": None, "provider": "openai", "apiKey": KEY},
])
def test_a_bad_request_changes_neither_file_nor_environment(private_home, request_json):
    path = get_or_create_dotenv()
    path.write_text("PELLAR_LLM_ENABLED=0\n")
    with pytest.raises(ValueError) as raised:
        handle_update_llm_config(action_json={"action": "update_LLM_config", **request_json})
    assert KEY not in str(raised.value)
    assert path.read_text() == "PELLAR_LLM_ENABLED=0\n"
    assert "OPENAI_API_KEY" not in os.environ and "PELLAR_LLM_ENABLED" not in os.environ


@pytest.mark.parametrize("change, message", [
    ({"provider": "bogus"}, "The update_LLM_config request names the provider 'bogus', which is none of: google, "
                            "openai, anthropic."),
    ({"provider": "OpenAI"}, "The update_LLM_config request names the provider 'OpenAI', which is none of: google, "
                             "openai, anthropic."),
    ({"enableLLMIntegration": "false"}, 'The update_LLM_config request needs "enableLLMIntegration" as true or false.'),
])
def test_through_the_daemon_a_refused_update_changes_nothing(start_daemon, change, message):
    daemon = start_daemon()
    daemon.handshake()
    request = {"action": "update_LLM_config", "enableLLMIntegration": False, "provider": "anthropic", "apiKey": KEY}
    daemon.send(request)
    before = daemon.reply()
    assert before["llm_enabled"] is False
    dotenv = daemon.home / "data" / "pellar_navlet" / ".env"
    stored = dotenv.read_text()
    daemon.send({**request, "enableLLMIntegration": True, "apiKey": "sk-other-0123456789", **change})
    assert daemon.reply() == {"type": "update_LLM_config_failure", "result": message}
    daemon.send({"action": "get_llm_status"})
    assert daemon.reply() == before
    assert dotenv.read_text() == stored and f"ANTHROPIC_API_KEY={KEY}" in stored.replace("'", "")


def test_through_the_daemon_the_key_is_in_no_reply_or_line(start_daemon):
    daemon = start_daemon()
    daemon.handshake()
    daemon.send({"action": "update_LLM_config", "enableLLMIntegration": True, "provider": "openai", "apiKey": KEY})
    assert daemon.reply() == {"type": "llm_enabled", "llm_enabled": True, "llm_provider": "openai",
                              "llm_key": "****mnop"}
    daemon.send({"action": "get_llm_status"})
    assert daemon.reply()["llm_provider"] == "openai"
    daemon.send({"action": "update_LLM_config", "enableLLMIntegration": True, "provider": "openai",
                 "apiKey": KEY + "\r"})
    failure = daemon.reply()
    assert failure["type"] == "update_LLM_config_failure"
    assert KEY not in str(failure)
    daemon.send({"action": "get_llm_status"})
    assert daemon.reply()["llm_key"] == "****mnop"
    lines = daemon.drain_lines()
    assert any(line.startswith("LLM Key saved in: ") for line in lines)
    assert not any(KEY in line for line in lines)
    daemon.send({"action": "exit"})
    daemon.wait()
    stdout_rest = daemon.drain_lines()
    assert not any(KEY in line for line in stdout_rest)
    assert KEY not in daemon.stderr()
