"""The code-fix, chat and assessment road of a script that builds an LLM agent beside its
datasets, through the real daemon and a stand-in vendor: the lineage of the agent and the
datasets, a vendor that repeats the key in the forms an error page or a proxy writes it,
and requests that lack a member or carry one of the wrong kind."""

import json
import os
import socket
import urllib.parse

import pytest

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

CLEANING_LINE = 7
SCRIPT = """import numpy as np
import pandas as pd
from pydantic_ai.agent import AbstractAgent

rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.integers(18, 80, 300).astype(float), "income": rng.normal(50.0, 10.0, 300)})
clean = raw.assign(income=raw["income"].where(raw["age"] < 20))
helper = AbstractAgent(model="openai:gpt-4o", system_prompt="Answer questions on income", tools=["lookup"])
print(clean.describe())
"""
# A stand-in for the agent framework, found by the daemon when its scanner loads.
FRAMEWORK = {
    "pydantic_ai/__init__.py": "",
    "pydantic_ai/agent.py": """\
class AbstractAgent:
    def __init__(self, model, system_prompt, tools):
        self._system_prompts = (system_prompt,)
        self.toolsets = list(tools)
        self.model = model
""",
}
# Characters that JSON, percent-encoding and HTML each write in their own way.
KEY = 'sk-a"b\\c/d+e&f=g<h> 0123456789'


def with_framework(home, framework, settings):
    """Writes the framework stand-in (file name: text) under `home` and the daemon's .env of
    `settings` there: the environment that puts the framework on the daemon's path."""
    frameworks = home / "frameworks"
    for name, text in framework.items():
        (frameworks / name).parent.mkdir(parents=True, exist_ok=True)
        (frameworks / name).write_text(text)
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("XDG_DATA_HOME", str(home / "data"))
        get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
    return {"PYTHONPATH": os.pathsep.join(filter(None, [str(frameworks), os.environ.get("PYTHONPATH")]))}


@pytest.fixture
def agent_daemon(share_daemon, shared_vendor, tmp_path):
    """A daemon with the framework stand-in on its path and the LLM switched on, its key set
    through the settings action, which the module's cases share; and the case's script, not
    yet scanned."""

    def prepare(home):
        return with_framework(home, FRAMEWORK, shared_vendor.env)

    daemon = share_daemon(prepare)
    daemon.send({"action": "update_LLM_config", "enableLLMIntegration": True, "provider": "openai", "apiKey": KEY})
    assert daemon.reply() == {"type": "llm_enabled", "llm_enabled": True, "llm_provider": "openai",
                              "llm_key": "****6789"}
    script = tmp_path / "agent_pipeline.py"
    script.write_text(SCRIPT)
    return daemon, str(script)


def scanned(daemon, path):
    """The lineage and the recommendations of a scan of the script."""
    daemon.send({"action": "scan", "path": {"file": path}})
    lineage = daemon.reply()
    assert lineage["type"] == "df_lineage" and lineage["scan_error"] is None, lineage
    recommendations = daemon.reply()
    assert recommendations["type"] == "recommendations"
    return json.loads(lineage["result"]), recommendations["result"]


def failed_test(daemon, path):
    """A run_dsa request for the failed missing-data test of the cleaned dataset."""
    _, recommendations = scanned(daemon, path)
    (test,) = [t for t in recommendations
               if t["pellar_api"] == "pellar.missing_data" and t["line_no"] == CLEANING_LINE]
    daemon.send({"action": "test", "test_id": test["test_id"], "path": path, "test_config": test["content"],
                 "line_no": CLEANING_LINE})
    result = daemon.reply()
    assert result["type"] == "test_result" and result["result"]["result"]["issues"]
    return {"action": "run_dsa", "test_id": test["test_id"], "path": path, "test_config": test["content"],
            "rca_config": result["result"]["rca_config"]}


def test_the_lineage_holds_the_agent_and_both_datasets(agent_daemon):
    daemon, path = agent_daemon
    graph, recommendations = scanned(daemon, path)
    labels = {node["_gvid"]: node["label"] for node in graph["objects"]}
    edges = {(labels[edge["tail"]], labels[edge["head"]]) for edge in graph["edges"]}
    assert edges == {("pd.DataFrame", "raw"), ("raw", "raw.assign"), ("raw.assign", "clean"),
                     ("AbstractAgent", "helper")}
    # The data tests are bound to the datasets only.
    names = {t["content"]["metadata"]["parameters"]["dataset"]["names"][0] for t in recommendations
             if "dataset" in t["content"]["metadata"]["parameters"]}
    assert names == {"raw", "clean"}


def written_forms(key):
    return {
        "as it is": key,
        "percent-encoded, the solidus left": urllib.parse.quote(key),
        "percent-encoded, a space as '+'": urllib.parse.quote_plus(key),
        "as HTML": key.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"),
        "as a JSON text": json.dumps(key)[1:-1],
    }


def test_a_vendor_that_repeats_the_key_in_any_form_never_gets_it_shown(agent_daemon, shared_vendor):
    daemon, path = agent_daemon
    run_dsa = failed_test(daemon, path)
    forms = written_forms(KEY)
    echo = json.dumps({"error": {"message": "Invalid key: " + " | ".join(forms.values())}}).encode()
    requests = [(run_dsa, "dsa_failure", lambda reply: reply["result"]["result"]),
                ({"action": "llm_chat", "filename": path, "message": "hi", "option": "general_chat"},
                 "llm_chat_response", lambda reply: reply["error"]),
                ({"action": "run_assessment_agent", "path": path}, "assessment_error",
                 lambda reply: reply["result"]["result"][-1])]
    replies = []
    for request, answer_type, error_of in requests:
        shared_vendor.answer(*[("raw", 401, echo)] * 4)
        daemon.send(request)
        while (reply := daemon.reply())["type"] == "rca_result":
            pass
        assert reply["type"] == answer_type, reply
        # The reply tells the vendor's refusal, with every form of the key in it redacted.
        assert "status 401" in error_of(reply) and error_of(reply).count("[redacted]") == len(forms), reply
        replies.append(json.dumps(reply, ensure_ascii=False))
        with shared_vendor.lock:
            shared_vendor.script.clear()
    daemon.send({"action": "exit"})
    daemon.wait()
    lines = "\n".join(daemon.drain_lines())
    error = daemon.stderr()
    for name, form in forms.items():
        for text in replies + [lines, error]:
            assert form not in text and json.dumps(form)[1:-1] not in text, name
    # The agents the daemon built are let go at its exit, before the extension's teardown.
    assert "leaked" not in error
    # The vendor got the key itself, as its header.
    assert {headers["Authorization"] for headers in shared_vendor.headers()} == {"Bearer " + KEY}


REFUSALS = [
    ({"action": "run_dsa", "path": "p.py"}, "run_dsa_failure", 'The run_dsa request has no "test_id".'),
    ({"action": "run_dsa", "test_id": "t-1"}, "run_dsa_failure", 'The run_dsa request has no "path".'),
    ({"action": "run_dsa", "test_id": ["t"], "path": "p.py"}, "run_dsa_failure",
     'The "test_id" of a run_dsa request must be a text.'),
    ({"action": "run_dsa", "test_id": "t-1", "path": 3}, "run_dsa_failure",
     'The "path" of a run_dsa request must be a text.'),
    ({"action": "run_assessment_agent"}, "run_assessment_agent_failure",
     'The run_assessment_agent request has no "path".'),
    ({"action": "run_assessment_agent", "path": 5}, "run_assessment_agent_failure",
     'The "path" of a run_assessment_agent request must be a text.'),
    ({"action": "test"}, "test_failure", 'The test request has no "test_id".'),
    ({"action": "test", "test_id": "t-1", "path": "p.py"}, "test_failure", 'The test request has no "test_config".'),
]


@pytest.mark.parametrize("request_json, reply_type, sentence", REFUSALS)
def test_a_request_without_a_member_it_needs_is_refused_with_a_sentence(agent_daemon, shared_vendor,
                                                                       request_json, reply_type, sentence):
    daemon, _ = agent_daemon
    daemon.send(request_json)
    assert daemon.reply() == {"type": reply_type, "result": sentence}
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
    assert shared_vendor.requests == []


def test_a_code_fix_request_without_its_configurations_fails_with_a_sentence(agent_daemon, shared_vendor):
    daemon, path = agent_daemon
    request = failed_test(daemon, path)
    for member, request_json in [("test_config", dict(request, test_config=None)),
                                 ("rca_config", {k: v for k, v in request.items() if k != "rca_config"})]:
        daemon.send(request_json)
        text = (f'The "{member}" of a run_dsa request must be an object.' if member in request_json
                else f'The run_dsa request has no "{member}".')
        assert daemon.reply() == {"type": "dsa_failure", "filename": path, "result": {
            "state": "error", "result": text, "test_id": request["test_id"]}}
    assert shared_vendor.requests == []


@pytest.mark.parametrize("member, value", [("message", None), ("message", ["hi"]), ("filename", ["x.py"])])
def test_a_chat_message_or_file_name_that_is_no_text_is_answered_with_a_sentence(agent_daemon, shared_vendor,
                                                                                member, value):
    daemon, path = agent_daemon
    request = {"action": "llm_chat", "filename": path, "message": "hi", "option": "general_chat", member: value}
    daemon.send(request)
    reply = daemon.reply()
    sentence = f'The "{member}" of an llm_chat request must be a text.'
    assert reply == {"type": "llm_chat_response", "filename": request["filename"], "error": sentence,
                     "traceback": f"TypeError: {sentence}\n"}
    assert shared_vendor.requests == []


VENDOR_FAULTS = [
    (("raw", 401, {"error": {"message": "Incorrect API key provided"}}),
     "The service refused the key: save a valid openai key in the LLM settings (OPENAI_API_KEY in the daemon's "
     ".env file)."),
    (("raw", 429, {"error": {"message": "Rate limit reached"}}),
     "The service limits the requests of this key: try again later or raise the key's quota."),
    (("raw", 200, {"choices": [{"message": {"tool_calls": ["final_result"]}}]}),
     "The openai service's answer has a member of another kind than its format gives it. Check that the setting "
     "PELLAR_OPENAI_BASE_URL names the openai service."),
    (("raw", 200, b"<html>a proxy's page</html>"),
     "The openai service answered with a body that is not a JSON object. Check that the setting "
     "PELLAR_OPENAI_BASE_URL names the openai service."),
]


@pytest.mark.parametrize("answer, sentence", VENDOR_FAULTS)
def test_a_vendor_fault_is_a_sentence_that_says_what_to_do(agent_daemon, shared_vendor, answer, sentence):
    daemon, path = agent_daemon
    run_dsa = failed_test(daemon, path)
    chat = {"action": "llm_chat", "filename": path, "message": "hi", "option": "general_chat"}
    for request, error_of in [(run_dsa, lambda reply: reply["result"]["result"]), (chat, lambda reply: reply["error"])]:
        shared_vendor.answer(*[answer] * 4)
        daemon.send(request)
        while (reply := daemon.reply())["type"] == "rca_result":
            pass
        assert error_of(reply).endswith(sentence), reply
        with shared_vendor.lock:
            shared_vendor.script.clear()
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}


@pytest.mark.parametrize("address, sentence", [
    ("http://127.0.0.1:{port}", ". Check the network, and that the setting PELLAR_OPENAI_BASE_URL names the service."),
    ("http://example.org:{port}", " (plain http is taken only for a loopback host). Correct the setting "
                                  "PELLAR_OPENAI_BASE_URL."),
])
def test_a_vendor_address_that_cannot_serve_names_the_setting(start_daemon, tmp_path, monkeypatch, address, sentence):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    with socket.socket() as unused:  # a port nothing listens on
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    get_or_create_dotenv().write_text(f"PELLAR_OPENAI_BASE_URL={address.format(port=port)}\n"
                                      f"PELLAR_LLM_ENABLED=1\nOPENAI_API_KEY={KEY}\n")
    daemon = start_daemon(home=home)
    daemon.handshake()
    script = tmp_path / "script.py"
    script.write_text("print('hi')\n")
    daemon.send({"action": "llm_chat", "filename": str(script), "message": "hi", "option": "general_chat"})
    reply = daemon.reply()
    assert reply["error"].endswith(sentence), reply
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
