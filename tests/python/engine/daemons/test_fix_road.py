"""A code fix as a new user meets it over the real channel, against a stand-in vendor: a fix
goes into the file its code came from (a helper module next to the script), a fix that would
break the script is sent back and then ends in a sentence, one failed test whose results lack
a threshold stops no other, and a line that fails two tests gets a fix request for each."""

import html
import json
import re
from pathlib import Path

import pytest

from dsa_scripts import CORRUPTING_LINE, SCRIPT

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

KEY = "sk-fix-0123456789abcdef"
GAVE_UP = "Agent failed to produce valid Python code after multiple attempts."
GOOD_FIX = "clean = raw.assign(income=raw['income'])"

HELPERS = """import pandas as pd


def clean(frame):
    out = frame.assign(income=frame["income"].where(frame["age"] < 20))
    return out
"""
HELPER_LINE = 5
HELPER_FIX = "out = frame.assign(income=frame['income'])"
USES_HELPER = """import numpy as np
import pandas as pd

from helpers import clean

rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.integers(18, 80, 300).astype(float), "income": rng.normal(50.0, 10.0, 300)})
table = clean(raw)
print(table.describe())
"""

# Outliers planted in place on line 6, a corrupted column on line 8.
TWO_FAULTS = """import numpy as np
import pandas as pd

rng = np.random.default_rng(1)
raw = pd.DataFrame({"age": rng.normal(40, 5, 400), "income": rng.normal(3000, 150, 400)})
raw.loc[[11, 250], "income"] = [60000.0, 75000.0]
table = raw[["age", "income"]]
clean = raw.assign(age=raw["age"].where(raw["age"] < 33))
print(clean.describe(), table.describe())
"""


@pytest.fixture
def fix_daemon(start_daemon, stand_in_vendor, tmp_path, monkeypatch):
    """A daemon whose .env switches the LLM on and points at the stand-in vendor."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    dotenv = get_or_create_dotenv()
    settings = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, **stand_in_vendor.env}
    dotenv.write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
    daemon = start_daemon(home=home)
    daemon.handshake()
    return daemon


def write(folder, name, text):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    path.write_text(text)
    return str(path)


def recommendations(daemon, path):
    daemon.send({"action": "scan", "path": {"file": path}})
    while (reply := daemon.reply())["type"] != "recommendations":
        assert reply["type"] != "scan_failure", reply
    return reply["result"]


def run_test(daemon, path, test):
    daemon.send({"action": "test", "test_id": test["test_id"], "path": path, "test_config": test["content"],
                 "line_no": test["line_no"]})
    result = daemon.reply()
    assert result["type"] == "test_result", result
    return result


def failed_request(daemon, path, api, line):
    """Scans, runs the test `api` recommended for `line`, and answers the run_dsa request
    for it, which must have failed."""
    (test,) = [t for t in recommendations(daemon, path) if t["pellar_api"] == api and t["line_no"] == line]
    result = run_test(daemon, path, test)
    assert result["result"]["result"]["issues"], result
    return {"action": "run_dsa", "test_id": test["test_id"], "path": path, "test_config": test["content"],
            "rca_config": result["result"]["rca_config"]}


def snippets(body):
    """Dataset id -> code of the code snippets of a recorded code-fix request."""
    text = json.dumps(body)
    part = text[text.index("<code_snippets>"):]
    found = re.findall(r"<dataset_id>(\d+)</dataset_id>(?:\\n|\s)*<code>(.*?)</code>", part)
    return {int(object_id): code for object_id, code in found}


def fix_of(code, description="Keep every value."):
    def arguments(body):
        return {"code_fixes": [{"object_id": next(iter(snippets(body))), "code_fix": code,
                                "code_fix_description": description}]}
    return ("call", arguments)


def retry_texts(body):
    return re.findall(r"(?:The code fix|With the code fix)[^\"\\]*", json.dumps(body))


def test_a_fault_in_a_helper_module_is_fixed_in_that_module(fix_daemon, stand_in_vendor, tmp_path):
    project = tmp_path / "project"
    helpers = write(project, "helpers.py", HELPERS)
    path = write(project, "main.py", USES_HELPER)
    request = failed_request(fix_daemon, path, "pellar.missing_data", 8)
    # Checked in the helper's text: the first answer reads `out` before the function defines it.
    stand_in_vendor.answer(fix_of("out['income'] = frame['income']"), fix_of(HELPER_FIX))
    fix_daemon.send(request)
    rca = fix_daemon.reply()
    assert rca["type"] == "rca_result", rca
    assert f"(created on line {HELPER_LINE} of {helpers})" in rca["result"]["interpretation"]
    dsa = fix_daemon.reply()
    assert dsa["type"] == "dsa_result", dsa
    fix = dsa["result"]
    assert fix["originalFile"] == helpers
    assert (fix["originalLine"], fix["originalEndLine"]) == (HELPER_LINE, HELPER_LINE)
    assert fix["original"].startswith("out = frame.assign(")
    assert fix["originalStartColumn"] == 4
    assert fix["originalEndColumn"] == len(HELPERS.splitlines()[HELPER_LINE - 1]) + 1
    assert fix["result"] == HELPER_FIX
    first, second = stand_in_vendor.bodies()
    assert retry_texts(first) == []
    assert f"uses 'out', which nothing before it defines in the module {helpers}" in " ".join(retry_texts(second))
    assert Path(helpers).read_text() == HELPERS and Path(path).read_text() == USES_HELPER


@pytest.mark.parametrize("answers, refusal, outcome", [
    # `clean = ...` replaced by code that reads `clean`: a NameError once in place.
    ([fix_of("clean['income'] = raw['income']")] * 3, "uses 'clean', which nothing before it defines", GAVE_UP),
    # A statement that parses alone but not where it goes.
    ([fix_of("return raw.copy()")] * 3, "no longer compiles: 'return' outside function", GAVE_UP),
    ([fix_of("clean['income'] = raw['income']"), fix_of(GOOD_FIX)], "uses 'clean'", GOOD_FIX),
])
def test_a_fix_that_breaks_the_script_is_sent_back(fix_daemon, stand_in_vendor, tmp_path, answers, refusal,
                                                   outcome):
    path = write(tmp_path / "project", "clean_data.py", SCRIPT)
    request = failed_request(fix_daemon, path, "pellar.missing_data", CORRUPTING_LINE)
    stand_in_vendor.answer(*answers)
    fix_daemon.send(request)
    assert fix_daemon.reply()["type"] == "rca_result"
    reply = fix_daemon.reply()
    if outcome == GAVE_UP:
        assert reply == {"type": "dsa_failure", "result": {"state": "error", "result": GAVE_UP,
                                                           "test_id": request["test_id"]}, "filename": path}
    else:
        assert reply["type"] == "dsa_result" and reply["result"]["result"] == outcome
        assert reply["result"]["originalLine"] == CORRUPTING_LINE and "originalFile" not in reply["result"]
    bodies = stand_in_vendor.bodies()
    assert len(bodies) == len(answers)
    assert refusal in " ".join(retry_texts(bodies[1]))


SHOWN_BETWEEN = TWO_FAULTS.replace('\nraw.loc', '\nprint(raw.shape)\nraw.loc')


@pytest.mark.parametrize("script, tested_line, end_line", [(TWO_FAULTS, 7, 6), (SHOWN_BETWEEN, 8, 7)])
def test_a_fix_reaches_the_line_that_changed_the_data_in_place(fix_daemon, stand_in_vendor, tmp_path, script,
                                                               tested_line, end_line):
    path = write(tmp_path / "project", "outliers.py", script)
    request = failed_request(fix_daemon, path, "pellar.z_score", tested_line)
    fixed = 'raw = pd.DataFrame({"age": rng.normal(40, 5, 400), "income": rng.normal(3000, 150, 400)})'
    stand_in_vendor.answer(fix_of(fixed, "Keep the measured incomes."))
    fix_daemon.send(request)
    assert fix_daemon.reply()["type"] == "rca_result"
    dsa = fix_daemon.reply()
    # The outliers' test summary takes the threshold its summary row decided with.
    assert dsa["type"] == "dsa_result", dsa
    fix = dsa["result"]
    assert (fix["originalLine"], fix["originalEndLine"]) == (5, end_line)
    assert fix["original"] == "\n".join(script.splitlines()[4:end_line])
    (shown,) = snippets(stand_in_vendor.bodies()[0]).values()
    assert shown.startswith("raw = pd.DataFrame(") and "\\nraw.loc[[11, 250]," in shown


def chat_fix(daemon, path):
    daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "dsa_plus"})
    replies = []
    while True:
        replies.append(daemon.reply())
        if "options" in replies[-1] or "error" in replies[-1]:
            return replies


def message_text(body):
    """The texts of the messages of a recorded request, as the model reads them."""
    return "\n".join(m["content"] for m in body["messages"] if isinstance(m.get("content"), str))


def answer_each_request(seen):
    """Answers every code-fix request with its first snippet's own code (recording the tests
    the request summarises) and every merge with the first fix it was given."""
    def answer(body):
        text = message_text(body)
        properties = json.dumps(body["tools"][-1]["function"]["parameters"])
        if "reconciliation_description" in properties:
            return {"object_id": 0, "code_fix": re.findall(r"<code_fix>(.*?)</code_fix>", text, re.S)[0],
                    "code_fix_description": "merged", "reconciliation_description": "One fix."}
        found = re.findall(r"<dataset_id>(\d+)</dataset_id>\s*<code>(.*?)</code>", text, re.S)
        seen.extend(re.findall(r"The test \*\*([a-z_]+)\*\* was executed", text))
        object_id, code = found[0]
        return {"code_fixes": [{"object_id": int(object_id), "code_fix": html.unescape(code),
                                "code_fix_description": "As it was."}]}
    return answer


def test_the_chat_asks_a_fix_for_every_failed_test_of_every_line(fix_daemon, stand_in_vendor, tmp_path):
    path = write(tmp_path / "project", "two_faults.py", TWO_FAULTS)
    seen = []
    stand_in_vendor.answer(*[("call", answer_each_request(seen))] * 80)
    replies = chat_fix(fix_daemon, path)
    assert "error" not in replies[-1], replies[-1]
    texts = [r["message"] for r in replies[:-1]]
    assert "Code fixes generated!\n\n" in texts and "Fixes applied!\n\n" in texts
    (tests_summary,) = [t for t in texts if "## Debug Pipeline Test Summary" in t]
    (rca_summary,) = [t for t in texts if "## Debug Pipeline Failed Tests RCA Summary" in t]
    by_line = {int(line): re.findall(r"^- \*\*([a-z_]+)\*\*", block, re.M)
               for line, block in re.findall(r"### Line (\d+): [^\n]*\n(.*?)(?=### Line|\Z)", tests_summary, re.S)}
    # Line 8 fails several tests, z_score among them, and line 7 fails z_score too.
    assert len(by_line[8]) >= 2 and "z_score" in by_line[7] and "z_score" in by_line[8], by_line
    # Every failed test has its fix request: both of line 7, each of line 8.
    assert sorted(seen) == sorted(name for names in by_line.values() for name in names)
    section = rca_summary.split("### Failed tests at line 8")[1]
    # Each failed test of line 8 has its root causes in the line's section.
    assert len(re.findall(r"with issues causing", section)) >= len(by_line[8]), section
    assert "causing `missing_data`" in section and "causing `z_score`" in section
    assert not [t for t in texts if t.startswith("No code fix")]


def test_a_failed_fix_query_is_named_on_its_own_and_the_chain_goes_on(fix_daemon, stand_in_vendor, tmp_path):
    path = write(tmp_path / "project", "two_faults.py", TWO_FAULTS)
    others = answer_each_request([])

    def answer(body):
        # Every answer to the outlier tests' requests is broken, so those queries fail.
        if "The test **z_score** was executed" in message_text(body):
            return {"code_fixes": [{"object_id": int(re.findall(r"<dataset_id>(\d+)<", message_text(body))[0]),
                                    "code_fix": "raw = (", "code_fix_description": "broken"}]}
        return others(body)

    stand_in_vendor.answer(*[("call", answer)] * 80)
    replies = chat_fix(fix_daemon, path)
    assert "error" not in replies[-1], replies[-1]
    texts = [r["message"] for r in replies[:-1]]
    assert sorted(t for t in texts if t.startswith("No code fix")) == [
        f"No code fix came for the test 'z_score' on line {line}: {GAVE_UP}\n\n" for line in (7, 8)]
    fixes = next(t for t in texts if "## LLM Fixes for Failed Tests" in t)
    assert "Fix for test 'scan_missing_data'" in fixes and "Fix for test 'z_score'" not in fixes
    assert "Fixes applied!\n\n" in texts


def test_the_chat_shows_a_helper_module_fix_in_that_module(fix_daemon, stand_in_vendor, tmp_path):
    project = tmp_path / "project"
    helpers = write(project, "helpers.py", HELPERS)
    path = write(project, "main.py", USES_HELPER)

    def answer(body):
        text = message_text(body)
        if "reconciliation_description" in json.dumps(body["tools"][-1]["function"]["parameters"]):
            return {"object_id": 0, "code_fix": html.unescape(re.findall(r"<code_fix>(.*?)</code_fix>", text, re.S)[0]),
                    "code_fix_description": "merged", "reconciliation_description": "One fix."}
        fixes = [{"object_id": int(object_id), "code_fix": HELPER_FIX if "frame[" in code else html.unescape(code),
                  "code_fix_description": "Keep every income."}
                 for object_id, code in re.findall(r"<dataset_id>(\d+)</dataset_id>\s*<code>(.*?)</code>", text, re.S)]
        return {"code_fixes": fixes}

    stand_in_vendor.answer(*[("call", answer)] * 40)
    replies = chat_fix(fix_daemon, path)
    assert "error" not in replies[-1], replies[-1]
    texts = [r["message"] for r in replies[:-1]]
    at = texts.index(f"### Fixes in {helpers}\n\n")
    fixed_helper = texts[at + 1].split("### Fixed Code")[1]
    assert HELPER_FIX in fixed_helper and 'frame["income"].where' not in fixed_helper
    (script_comparison,) = [t for t in texts[:at] if t.startswith("## Code Comparison")]
    assert HELPER_FIX not in script_comparison
    assert f"line {HELPER_LINE} of {helpers}" in next(t for t in texts if "RCA Summary" in t)
    assert Path(helpers).read_text() == HELPERS


def test_the_chat_request_of_the_readme_is_answered(fix_daemon, stand_in_vendor, tmp_path):
    readme = (Path(__file__).resolve().parents[4] / "README.md").read_text()
    (example,) = re.findall(r'`(\{"action": "llm_chat",[^`]*\})`', readme)
    keys = re.findall(r'"(\w+)":', example)
    assert keys[0] == "action" and "message" in keys
    path = write(tmp_path / "project", "pipeline.py", SCRIPT)
    request = {key: path for key in keys}
    request.update(action="llm_chat", message="What does my script do?")
    stand_in_vendor.answer(("call", {"message": "It cleans a table."}))
    fix_daemon.send(request)
    answer = fix_daemon.reply()
    assert (answer["filename"], answer["message"]) == (path, "It cleans a table."), answer
