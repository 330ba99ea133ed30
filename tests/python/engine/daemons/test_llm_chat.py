""""llm_chat" and "run_assessment_agent" as a new user meets them: a daemon whose .env holds
one vendor key, a stand-in of that vendor on loopback, and a scanned script."""

import json
import os
import re

import pytest

from dsa_scripts import SCRIPT

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

KEY = "sk-chat-0123456789abcdef"
KEY_VARIABLES = {"openai": "OPENAI_API_KEY", "anthropic": "ANTHROPIC_API_KEY", "google": "AGENT_API_KEY"}
MAIN_MENU = [{"id": "dsa_plus", "text": "Test and fix my pipeline"},
             {"id": "generate_documentation", "text": "Document my code"},
             {"id": "assess_quality", "text": "Assess my code"},
             {"id": "general_chat", "text": "Something else..."}]
FIELDS = ["summary", "immediate_fixes", "lineage_review", "code_quality_and_maintain", "model_and_analysis",
          "efficiency"]
# 119 statements and the line break after the last: the daemon reads the file with a line
# break at its end, which the batching counts as a 120th (empty) line.
SCRIPT_120 = "import pandas as pd\n" + "".join(f"x{i} = {i}\n" for i in range(2, 120))


def report(tag):
    return {name: f"{name} {tag}" for name in FIELDS}


def write_settings(vendor, enabled, key, addresses):
    """The daemon's .env (where XDG_DATA_HOME points): the switch, one vendor key or none,
    and the vendors' addresses."""
    settings = {"PELLAR_LLM_ENABLED": "1" if enabled else "0", **addresses}
    if key:
        settings[KEY_VARIABLES[vendor]] = KEY
    get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in settings.items()))


@pytest.fixture
def chat_daemon(start_daemon, share_daemon, shared_vendor, tmp_path, monkeypatch):
    """A daemon whose .env holds the switch and one vendor key, pointing at the stand-in. The
    cases with the switch on and an OpenAI key share one daemon; the others start their own."""
    home = tmp_path / "home"
    home.mkdir()

    def start(vendor="openai", enabled=True, key=True, script=SCRIPT):
        if (vendor, enabled, key) == ("openai", True, True):
            def prepare(shared_home):
                with pytest.MonkeyPatch.context() as patch:
                    patch.setenv("XDG_DATA_HOME", str(shared_home / "data"))
                    write_settings(vendor, enabled, key, shared_vendor.env)

            daemon = share_daemon(prepare)
        else:
            monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
            write_settings(vendor, enabled, key, shared_vendor.env)
            daemon = start_daemon(home=home)
            daemon.handshake()
        path = tmp_path / "pipeline.py"
        path.write_text(script)
        return daemon, str(path)

    return start


def scan(daemon, path):
    daemon.send({"action": "scan", "path": {"file": path}})
    while (reply := daemon.reply())["type"] != "recommendations":
        assert reply["type"] != "scan_failure", reply


def replies_until_menu(daemon):
    seen = []
    while True:
        seen.append(daemon.reply())
        if seen[-1].get("options") == MAIN_MENU or "error" in seen[-1]:
            return seen


def test_notices_and_menus(chat_daemon):
    daemon, path = chat_daemon(key=False)
    daemon.send({"action": "llm_chat", "message": "hello"})
    notice = daemon.reply()
    assert list(notice) == ["id", "type", "filename", "message"]
    assert notice["filename"] == "???" and notice["type"] == "llm_chat_response"
    assert notice["message"] == "No file selected. Open a file first to get recommendations."
    daemon.send({"action": "llm_chat", "filename": path, "message": "hello", "option": "assess_quality"})
    assert daemon.reply()["message"] == "Failed to start LLM agent: did you set an API key in the settings?"


def test_a_key_saved_in_the_env_file_is_taken_up_without_a_restart(chat_daemon):
    daemon, path = chat_daemon(key=False)
    daemon.send({"action": "llm_chat", "filename": path})
    assert daemon.reply()["message"].startswith("Failed to start LLM agent")
    dotenv = get_or_create_dotenv()
    dotenv.write_text(dotenv.read_text() + f"OPENAI_API_KEY={KEY}\n")
    stamp = os.stat(dotenv).st_mtime + 5
    os.utime(dotenv, (stamp, stamp))
    daemon.send({"action": "llm_chat", "filename": path})
    menu = daemon.reply()
    assert menu["message"] == "Welcome to the Pellar Navlet Base Chat!\n\nWhat would you like to do?"
    assert menu["options"] == MAIN_MENU


def test_the_switch_off_gives_one_notice_and_sends_nothing(chat_daemon, shared_vendor):
    daemon, path = chat_daemon(enabled=False)
    daemon.send({"action": "llm_chat", "filename": path, "message": "hi", "option": "general_chat"})
    assert daemon.reply()["message"] == "LLM features are switched off in the settings."
    daemon.send({"action": "ping"})
    assert daemon.reply()["type"] == "pong"
    assert shared_vendor.requests == []


def test_the_welcome_and_documentation_menus(chat_daemon):
    daemon, path = chat_daemon()
    daemon.send({"action": "llm_chat", "filename": path, "option": "dsa_plus"})
    welcome = daemon.reply()
    assert list(welcome) == ["id", "type", "filename", "message", "options"]
    assert welcome["message"] == "Welcome to the Pellar Navlet Base Chat!\n\nWhat would you like to do?"
    assert welcome["options"] == MAIN_MENU
    daemon.send({"action": "llm_chat", "filename": path, "message": "docs", "option": "generate_documentation"})
    menu = daemon.reply()
    assert menu["id"] != welcome["id"]
    assert menu["message"] == "## Generate Documentation\n\nWhat are you interested in?"
    assert menu["options"] == [
        {"id": "generate_documentation:technical", "text": "Generate technical documentation for this code"},
        {"id": "generate_documentation:business", "text": "Generate business documentation for this code"}]


@pytest.mark.parametrize("vendor", ["openai", "anthropic", "google"])
def test_assess_quality_sends_the_report_then_the_menu(chat_daemon, shared_vendor, vendor):
    daemon, path = chat_daemon(vendor)
    daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "assess_quality"})
    early = daemon.reply()
    assert early["message"] == "Scan file first!"
    assert daemon.reply()["options"] == MAIN_MENU
    scan(daemon, path)
    shared_vendor.answer(("call", report("text")))
    daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "assess_quality"})
    document, menu = replies_until_menu(daemon)
    assert list(document) == ["id", "type", "filename", "message", "export", "exportName"]
    assert document["export"] is True and document["exportName"] == "code-quality.md"
    assert document["message"] == (
        "# Code quality Report\n\n## Summary\n\nsummary text\n\n## Immediate Fixes\n\nimmediate_fixes text\n\n"
        "## Analysis of Lineage\n\nlineage_review text\n\n## Code Quality and Maintainability\n\n"
        "code_quality_and_maintain text\n\n## Assessment of Models\n\nmodel_and_analysis text\n\n"
        "## Analysis of Performance and Optimization Opportunities\n\nefficiency text\n\n")
    assert menu["message"] == "What would you like to do?" and menu["id"] == document["id"]
    assert len(shared_vendor.requests) == 1


def user_texts(vendor, body):
    """The texts of the user turns of a recorded request, in order."""
    if vendor == "openai":
        return [m["content"] for m in body["messages"] if m["role"] == "user"]
    if vendor == "anthropic":
        return [b["text"] for m in body["messages"] if m["role"] == "user" for b in m["content"]
                if b["type"] == "text"]
    return [p["text"] for c in body["contents"] if c["role"] == "user" for p in c["parts"] if "text" in p]


def tool_names(vendor, body):
    if vendor == "openai":
        return [t["function"]["name"] for t in body["tools"]]
    if vendor == "anthropic":
        return [t["name"] for t in body["tools"]]
    return [d["name"] for d in body["tools"][0]["functionDeclarations"]]


@pytest.mark.parametrize("vendor", ["openai", "anthropic", "google"])
def test_a_free_conversation_with_a_tool_call_and_a_second_turn(chat_daemon, shared_vendor, vendor):
    daemon, path = chat_daemon(vendor)
    shared_vendor.answer(("tool", "get_source_code"),
                           ("call", {"message": "Your script builds `clean`.",
                                     "options": [{"id": "more", "text": "Tell me more"}]}),
                           ("call", {"message": "Second answer."}))
    daemon.send({"action": "llm_chat", "filename": path, "message": "What does my script do?",
                 "option": "general_chat"})
    answer = daemon.reply()
    assert list(answer) == ["id", "type", "filename", "message", "suggested_changes", "options"]
    assert answer["message"] == "Your script builds `clean`."
    assert answer["suggested_changes"] is None
    assert answer["options"] == [{"id": "more", "text": "Tell me more"}]
    first, second = shared_vendor.bodies()
    assert tool_names(vendor, first) == ["assess_quality_tool", "generate_code_documentation_tool",
                                         "get_source_code", "dsa_plus", "final_result"]
    assert SCRIPT in json.dumps(second).encode().decode("unicode_escape") or json.dumps(SCRIPT)[1:-1] in json.dumps(second)
    daemon.send({"action": "llm_chat", "filename": path, "message": "And then?"})
    again = daemon.reply()
    assert again["message"] == "Second answer." and again["options"] is None
    third = shared_vendor.bodies()[2]
    assert user_texts(vendor, third) == ["What does my script do?", "And then?"]
    assert json.dumps(SCRIPT)[1:-1] in json.dumps(third)
    model_paths = {"openai": "/v1/chat/completions", "anthropic": "/v1/messages",
                   "google": "/v1beta/models/gemini-2.5-pro:generateContent"}
    assert set(shared_vendor.paths()) == {model_paths[vendor]}
    for headers in shared_vendor.headers():
        assert KEY in " ".join(headers.values())
    if vendor == "openai":
        assert first["model"] == "gpt-4"
    if vendor == "anthropic":
        assert first["model"] == "claude-sonnet-4-5"


def test_a_failed_conversation_gives_the_error_reply_without_id(chat_daemon, shared_vendor):
    daemon, path = chat_daemon()
    shared_vendor.answer(("raw", 500, {"error": "down"}))
    daemon.send({"action": "llm_chat", "filename": path, "message": "hi"})
    error = daemon.reply()
    assert list(error) == ["type", "filename", "error", "traceback"]
    assert error["filename"] == path and "status 500" in error["error"]
    assert "ModelHTTPError: The openai service answered status 500" in error["traceback"]
    assert KEY not in json.dumps(error)


def test_run_assessment_agent_reviews_a_120_line_script_in_three_batches(chat_daemon, shared_vendor):
    daemon, path = chat_daemon(script=SCRIPT_120)
    scan(daemon, path)
    shared_vendor.answer(*[("call", report(n)) for n in (1, 2, 3)])
    daemon.drain_lines()
    daemon.send({"action": "run_assessment_agent", "path": path})
    result = daemon.reply()
    assert list(result) == ["type", "result", "filename"]
    assert result["type"] == "assessment_result" and result["filename"] == path
    assert list(result["result"]) == ["state", "test_id", "result"]
    assert result["result"]["state"] == "completed" and result["result"]["test_id"] == path
    assert result["result"]["result"] == [{"title": name, "body": f"{name} 3"} for name in FIELDS]
    ranges = [json.dumps(body).split("Batch Line Numbers: ")[1].split("\\n")[0]
              for body in shared_vendor.bodies()]
    assert ranges == ["1 to 50", "51 to 100", "101 to 120"]
    lines = daemon.lines_until("Response from agent received")
    assert "Making query to Assessment Agent" in lines


def test_run_assessment_agent_without_the_llm(chat_daemon, shared_vendor):
    daemon, path = chat_daemon(enabled=False)
    daemon.drain_lines()
    daemon.send({"action": "run_assessment_agent", "path": path})
    assert daemon.reply() == {"type": "assessment_error",
                              "result": {"state": "error", "result": "LLM agent not available"},
                              "filename": path}
    assert f"Assessment exception on : {path}" in daemon.lines_until(f"Assessment exception on : {path}")
    assert shared_vendor.requests == []


def test_run_assessment_agent_on_a_script_never_scanned(chat_daemon):
    daemon, path = chat_daemon()
    daemon.send({"action": "run_assessment_agent", "path": path})
    failure = daemon.reply()
    assert failure["type"] == "assessment_error" and failure["result"]["state"] == "error"
    assert failure["result"]["result"][-1].startswith("KeyError")
    assert path in failure["result"]["result"][-1]


@pytest.mark.parametrize("option, export, focus", [
    ("generate_documentation:technical", "technical-documentation.md", "- Data transformations"),
    ("generate_documentation:business", "business-documentation.md", "- Business logic and rules"),
])
def test_both_documentation_options(chat_daemon, shared_vendor, option, export, focus):
    daemon, path = chat_daemon("anthropic")
    scan(daemon, path)
    shared_vendor.answer(("call", {"documentation": "# The pipeline\n\nCleans incomes."}))
    daemon.send({"action": "llm_chat", "filename": path, "message": "docs", "option": option})
    replies = replies_until_menu(daemon)
    assert len(replies) == 2, replies
    document, menu = replies
    assert document["message"] == "# The pipeline\n\nCleans incomes."
    assert document["exportName"] == export and document["export"] is True
    assert menu["message"] == "What would you like to do?"
    (body,) = shared_vendor.bodies()
    assert focus in body["messages"][0]["content"][0]["text"]
    assert "Metadata from code scan:" in body["system"] and "The user's code is \n import numpy" in body["system"]


def test_the_history_sent_keeps_the_latest_whole_exchanges_within_the_budget(chat_daemon, shared_vendor):
    daemon, path = chat_daemon()
    long_prompt = "describe " + "x" * 250_000
    shared_vendor.answer(("call", {"message": "first"}), ("tool", "get_source_code"),
                           ("call", {"message": "second"}), ("call", {"message": "third"}))
    for message in (long_prompt, "short question", "and another"):
        daemon.send({"action": "llm_chat", "filename": path, "message": message})
        assert "error" not in daemon.reply()
    third = shared_vendor.bodies()[3]
    roles = [m["role"] for m in third["messages"]]
    assert [m["content"] for m in third["messages"] if m["role"] == "user"] == ["short question", "and another"]
    # The tool call of the second exchange travels with its return.
    assert roles == ["system", "user", "assistant", "tool", "assistant", "tool", "user"]


GOOD_FIX = "clean = raw.assign(income=raw['income'])"


def adaptive_answer(request):
    """A code fix for the first dataset a code-fix request names, or a merge for a
    reconciliation request, which the output schema tells apart."""
    properties = request["tools"][-1]["function"]["parameters"]
    text = json.dumps(request)
    if "reconciliation_description" in json.dumps(properties):
        return {"object_id": 0, "code_fix": GOOD_FIX, "code_fix_description": "Keep every income.",
                "reconciliation_description": "All fixes agree."}
    snippets = text[text.index("<code_snippets>"):]
    dataset = int(re.findall(r"<dataset_id>(\d+)</dataset_id>", snippets)[0])
    return {"code_fixes": [{"object_id": dataset, "code_fix": GOOD_FIX,
                            "code_fix_description": "Keep every income value."}]}


def test_dsa_plus_reports_each_step_and_the_fixed_line(chat_daemon, shared_vendor):
    daemon, path = chat_daemon()
    shared_vendor.answer(*[("call", adaptive_answer)] * 60)
    daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "dsa_plus"})
    replies = replies_until_menu(daemon)
    assert "error" not in replies[-1], replies[-1]
    documents, menu = replies[:-1], replies[-1]
    assert all(d["exportName"] == "analyse-code.md" and d["export"] is True for d in documents)
    assert len({d["id"] for d in replies}) == 1
    texts = [d["message"][:-2] for d in documents]
    assert all(d["message"].endswith("\n\n") for d in documents)
    steps = [t for t in texts if not t.startswith("\n")]
    assert steps[:5] == ["# DSA+ Analysis Report", "## Scanning code...", "Scan complete!", "## Running tests...",
                         "Tests complete!"]
    assert steps[5:] == ["## Performing root cause analysis...", "RCA complete!", "## Generating code fixes...",
                         "Code fixes generated!", "## Reconciling fixes...", "Reconciliation complete!",
                         "## Applying reconciled code fixes...", "Fixes applied!", steps[-1]]
    summaries = [t for t in texts if t.startswith("\n")]
    assert [s.splitlines()[1] for s in summaries] == [
        "## Debug Pipeline Test Summary", "## Debug Pipeline Failed Tests RCA Summary",
        "## LLM Fixes for Failed Tests", "## Reconciled LLM Fixes for Failed Tests"]
    comparison = steps[-1]
    assert comparison.startswith("## Code Comparison\n### Original Code\n\n```python\n" + SCRIPT)
    fixed = comparison.split("### Fixed Code\n\n```python\n")[1]
    assert GOOD_FIX in fixed and 'raw["income"].where' not in fixed
    assert menu["message"] == "What would you like to do?"
    with open(path) as script:
        assert script.read() == SCRIPT  # nothing is written


def test_an_error_during_dsa_plus_follows_the_documents_already_sent(chat_daemon, shared_vendor):
    daemon, path = chat_daemon()
    shared_vendor.answer(*[("raw", 401, {"error": "bad key"})] * 60)
    daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "dsa_plus"})
    replies = replies_until_menu(daemon)
    error = replies[-1]
    assert list(error) == ["type", "filename", "error", "traceback"] and "id" not in error
    assert [r["message"] for r in replies[:2]] == ["# DSA+ Analysis Report\n\n", "## Scanning code...\n\n"]
    assert "## Generating code fixes...\n\n" in [r["message"] for r in replies[:-1]]
    assert all(r.get("options") != MAIN_MENU for r in replies)


def test_the_conversation_awaits_the_quality_report_tool(chat_daemon, shared_vendor):
    daemon, path = chat_daemon()
    scan(daemon, path)
    shared_vendor.answer(("tool", "assess_quality_tool"), ("call", report("inside")),
                           ("call", {"message": "Your code reads well."}))
    daemon.send({"action": "llm_chat", "filename": path, "message": "How good is my code?"})
    answer = daemon.reply()
    assert answer["message"] == "Your code reads well."
    conversation, review, closing = shared_vendor.bodies()
    assert "Batch Line Numbers: 1 to " in json.dumps(review)
    tool_return = [m for m in closing["messages"] if m["role"] == "tool"][0]["content"]
    assert tool_return.startswith("# Code quality Report\n\n## Summary\n\nsummary inside\n\n")
