""""run_dsa" as a new user meets it: scan a script whose cleaning step corrupts a column,
fail a test on it, and ask for a fix from a stand-in of each LLM vendor."""

import json
import re

import pytest

from dsa_scripts import CORRUPTING_LINE, SCRIPT, TWO_STEP_SCRIPT

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

KEY = "sk-e2e-0123456789abcdef"
GOOD_FIX = "clean = raw.assign(income=raw['income'])"
KEY_VARIABLES = {"openai": "OPENAI_API_KEY", "anthropic": "ANTHROPIC_API_KEY", "google": "GOOGLE_API_KEY"}


def dataset_ids(request_body):
    """The dataset ids of the code snippets in a recorded request."""
    text = json.dumps(request_body)
    snippets = text[text.index("<code_snippets>"):]
    return [int(i) for i in re.findall(r"<dataset_id>(\d+)</dataset_id>", snippets)]


def answer_with(code):
    def arguments(request_body):
        return {"code_fixes": [{"object_id": dataset_ids(request_body)[0], "code_fix": code,
                                "code_fix_description": "Keep every income value."}]}
    return ("call", arguments)


@pytest.fixture
def user_daemon(start_daemon, stand_in_vendor, tmp_path, monkeypatch):
    """A daemon whose .env switches the LLM on for one vendor and points at the stand-in."""
    home = tmp_path / "home"
    home.mkdir()
    script = tmp_path / "clean_data.py"
    script.write_text(SCRIPT)

    def start(vendor, enabled=True):
        monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
        dotenv = get_or_create_dotenv()
        settings = {"PELLAR_LLM_ENABLED": "1" if enabled else "0", KEY_VARIABLES[vendor]: KEY,
                    **stand_in_vendor.env}
        dotenv.write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
        daemon = start_daemon(home=home)
        daemon.handshake()
        return daemon, str(script)

    return start


def failed_test(daemon, path):
    """Scans the script and runs the missing-data test of the corrupted dataset."""
    return failed_test_on_line(daemon, path, CORRUPTING_LINE)


def failed_test_on_line(daemon, path, line):
    """Scans the script and runs the missing-data test recommended for the dataset of `line`."""
    daemon.send({"action": "scan", "path": {"file": path}})
    while (reply := daemon.reply())["type"] != "recommendations":
        assert reply["type"] != "scan_failure", reply
    (test,) = [t for t in reply["result"] if t["pellar_api"] == "pellar.missing_data" and t["line_no"] == line]
    daemon.send({"action": "test", "test_id": test["test_id"], "path": path, "test_config": test["content"],
                 "line_no": line})
    result = daemon.reply()
    assert result["type"] == "test_result" and result["result"]["result"]["issues"]
    return {"test_id": test["test_id"], "path": path, "test_config": test["content"],
            "rca_config": result["result"]["rca_config"]}


def tool_result_texts(body):
    text = json.dumps(body)
    return re.findall(r"Syntax error on line [^\"\\]*", text)


@pytest.mark.parametrize("vendor", ["openai", "anthropic", "google"])
def test_a_fix_after_one_rejected_answer(user_daemon, stand_in_vendor, vendor):
    daemon, path = user_daemon(vendor)
    request = failed_test(daemon, path)
    daemon.drain_lines()
    stand_in_vendor.answer(answer_with("clean = raw.assign(income=raw['income']"), answer_with(GOOD_FIX))
    daemon.send({"action": "run_dsa", **request})
    rca = daemon.reply()
    assert rca["type"] == "rca_result" and rca["filename"] == path
    assert rca["result"]["state"] == "completed"
    dsa = daemon.reply()
    assert dsa["type"] == "dsa_result", dsa
    assert dsa["filename"] == path
    fix = dsa["result"]
    assert list(fix) == ["state", "test_id", "result", "original", "originalLine", "originalStartLine",
                         "originalStartColumn", "originalEndLine", "originalEndColumn", "description",
                         "inputTokens", "outputTokens"]
    assert fix["state"] == "completed" and fix["test_id"] == request["test_id"]
    assert fix["result"] == GOOD_FIX
    assert fix["original"].startswith("clean = raw.assign(")
    assert fix["originalLine"] == fix["originalStartLine"] == CORRUPTING_LINE
    assert fix["originalStartColumn"] == 0
    assert fix["originalEndLine"] == CORRUPTING_LINE
    assert fix["originalEndColumn"] == len(SCRIPT.splitlines()[CORRUPTING_LINE - 1]) + 1
    assert (fix["inputTokens"], fix["outputTokens"]) == (200, 40)

    first, second = stand_in_vendor.bodies()
    assert tool_result_texts(first) == []
    assert tool_result_texts(second)[0].startswith("Syntax error on line 1: ")
    lines = daemon.lines_until("Response from agent received")
    started = [line.split(" : ")[0] for line in lines if " : " in line]
    assert started == ["RCA started on failed test", "RCA finished on failed test", "RCA published on failed test"]
    assert lines[-3:] == ["Preparing prompt", "Making query to Pydantic Agent", "Response from agent received"]
    assert not any(KEY in line for line in lines)
    for headers in stand_in_vendor.headers():
        assert KEY in " ".join(headers.values())
    assert all(KEY not in p for p in stand_in_vendor.paths())
    assert KEY not in json.dumps([rca, dsa])


def test_three_rejected_answers_fail_the_request(user_daemon, stand_in_vendor):
    daemon, path = user_daemon("openai")
    request = failed_test(daemon, path)
    stand_in_vendor.answer(*[answer_with("clean = (")] * 3)
    daemon.send({"action": "run_dsa", **request})
    assert daemon.reply()["type"] == "rca_result"
    failure = daemon.reply()
    assert failure == {"type": "dsa_failure", "result": {
        "state": "error", "result": "Agent failed to produce valid Python code after multiple attempts.",
        "test_id": request["test_id"]}, "filename": path}
    assert len(stand_in_vendor.requests) == 3
    lines = daemon.lines_until("Exception: Agent failed to produce valid Python code after multiple attempts.")
    assert "DSA Exception on : " + request["test_id"] in lines


def test_an_answer_with_no_fix_or_another_dataset_is_asked_again(user_daemon, stand_in_vendor):
    daemon, path = user_daemon("anthropic")
    request = failed_test(daemon, path)
    stand_in_vendor.answer(("call", {"code_fixes": []}),
                           ("call", {"code_fixes": [{"object_id": 1, "code_fix": GOOD_FIX, "code_fix_description": "d"}]}),
                           answer_with(GOOD_FIX))
    daemon.send({"action": "run_dsa", **request})
    assert daemon.reply()["type"] == "rca_result"
    dsa = daemon.reply()
    assert dsa["type"] == "dsa_result", dsa
    assert (dsa["result"]["result"], dsa["result"]["originalLine"]) == (GOOD_FIX, CORRUPTING_LINE)
    retries = [json.dumps(body) for body in stand_in_vendor.bodies()[1:]]
    assert len(retries) == 2
    assert "The answer proposes no code fix. Propose a fix for at least one of the code snippets" in retries[0]
    assert "The code fix(es) name dataset id(s) 1, which are not among the code snippets." in retries[1]


def snippet_ids_by_code(request_body):
    """The dataset id of each code snippet of a recorded request, by the snippet's code."""
    text = json.dumps(request_body)
    snippets = text[text.index("<code_snippets>"):]
    found = re.findall(r"<dataset_id>(\d+)</dataset_id>(?:\\n|\s)*<code>(.*?)</code>", snippets)
    return {code: int(object_id) for object_id, code in found}


@pytest.mark.parametrize("script, fixed_line, unfixed_lines", [
    (TWO_STEP_SCRIPT, 6, [7]),  # two blamed datasets, a fix for one of them
    (SCRIPT, CORRUPTING_LINE, []),  # one blamed dataset, fixed
])
def test_an_answer_that_fixes_only_some_blamed_code_is_published_and_the_rest_named(
        user_daemon, stand_in_vendor, script, fixed_line, unfixed_lines):
    daemon, path = user_daemon("openai")
    with open(path, "w") as handle:
        handle.write(script)
    request = failed_test_on_line(daemon, path, 7 if script is TWO_STEP_SCRIPT else CORRUPTING_LINE)

    def one_fix(request_body):
        ids = snippet_ids_by_code(request_body)
        (object_id,) = [i for code, i in ids.items() if code.startswith("clean = raw.assign(")]
        return {"code_fixes": [{"object_id": object_id, "code_fix": GOOD_FIX,
                                "code_fix_description": "Keep every income value."}]}

    stand_in_vendor.answer(("call", one_fix))
    daemon.drain_lines()
    daemon.send({"action": "run_dsa", **request})
    assert daemon.reply()["type"] == "rca_result"
    dsa = daemon.reply()
    assert dsa["type"] == "dsa_result", dsa
    assert (dsa["result"]["result"], dsa["result"]["originalLine"]) == (GOOD_FIX, fixed_line)
    assert len(stand_in_vendor.requests) == 1
    shown = snippet_ids_by_code(stand_in_vendor.bodies()[0])
    assert len(shown) == 1 + len(unfixed_lines)
    daemon.send({"action": "ping"})
    assert daemon.reply()["type"] == "pong"
    lines = daemon.lines_until("Received Message 'ping'")
    assert [line for line in lines if line.startswith("The agent proposed no fix")] == [
        f"The agent proposed no fix for the code on line {line}." for line in unfixed_lines]


def test_with_the_llm_off_there_is_no_rca(user_daemon, stand_in_vendor):
    daemon, path = user_daemon("openai", enabled=False)
    request = failed_test(daemon, path)
    daemon.drain_lines()
    daemon.send({"action": "run_dsa", **request})
    assert daemon.reply() == {"type": "dsa_failure", "result": {
        "state": "error", "result": "LLM agent not available", "test_id": request["test_id"], "filename": path}}
    assert daemon.lines_until("DSA Exception on : " + request["test_id"])[0] == "Received Message 'run_dsa'"
    daemon.send({"action": "ping"})
    assert daemon.reply()["type"] == "pong"
    assert stand_in_vendor.requests == []


def test_a_script_never_scanned(user_daemon, stand_in_vendor):
    daemon, path = user_daemon("google")
    daemon.send({"action": "run_dsa", "test_id": "t1", "path": "/nowhere.py", "test_config": {}, "rca_config": {}})
    assert daemon.reply() == {"type": "dsa_failure", "result": {"state": "error", "result": "'/nowhere.py'",
                                                               "test_id": "t1"}, "filename": "/nowhere.py"}
    assert daemon.lines_until("Exception: '/nowhere.py'")[-3:] == [
        "RCA started on failed test : t1", "DSA Exception on : t1", "Exception: '/nowhere.py'"]



OUTLIER_SCRIPT = """import numpy as np
import pandas as pd

rng = np.random.default_rng(1)
raw = pd.DataFrame({"age": rng.normal(40, 5, 400), "income": rng.normal(3000, 150, 400)})
raw.loc[[11, 250], "income"] = [60000.0, 75000.0]
table = raw[["age", "income"]]
"""


def test_odd_follow_up_requests_each_get_one_clear_failure(user_daemon, stand_in_vendor, tmp_path):
    daemon, _ = user_daemon("google")
    script = tmp_path / "outliers.py"
    script.write_text(OUTLIER_SCRIPT)

    def only_reply():
        reply = daemon.reply()
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
        return reply

    daemon.send({"action": "scan", "path": {"file": str(script)}})
    while (reply := daemon.reply())["type"] != "recommendations":
        pass
    (z_score,) = [t for t in reply["result"] if t["pellar_api"] == "pellar.z_score" and t["line_no"] == 7]
    request = {"action": "test", "test_id": z_score["test_id"], "path": str(script), "test_config": z_score["content"],
               "line_no": 7}
    daemon.send(request)
    failed = only_reply()
    assert failed["type"] == "test_result" and failed["result"]["result"]["issues"]

    # The outliers that z_score finds carry no threshold of their own: the fix request takes
    # the one their summary row decided with, and the blamed code reaches over the line that
    # planted them in place.
    stand_in_vendor.answer(answer_with('raw = pd.DataFrame({"age": rng.normal(40, 5, 400), '
                                       '"income": rng.normal(3000, 150, 400)})'))
    daemon.send({"action": "run_dsa", "test_id": request["test_id"], "path": str(script),
                 "test_config": request["test_config"], "rca_config": failed["result"]["rca_config"]})
    assert daemon.reply()["type"] == "rca_result"
    fixed = only_reply()
    assert fixed["type"] == "dsa_result", fixed
    assert (fixed["result"]["originalLine"], fixed["result"]["originalEndLine"]) == (5, 6)
    summary = json.dumps(stand_in_vendor.bodies()[-1])
    assert "z_score" in summary and "thresholds" in summary

    daemon.send(dict(request, test_id=["a", "list"]))
    assert only_reply() == {"type": "test_failure", "result": 'The "test_id" of a test request must be a text.'}

    # A configuration of an earlier scan names a dataset that this scan did not record.
    config = dict(request["test_config"], parameters=dict(request["test_config"]["parameters"], dataset=12345))
    daemon.send(dict(request, test_config=config))
    assert only_reply() == {"type": "test_failure", "test_id": request["test_id"], "filename": str(script),
                            "result": 'The test\'s "dataset" names dataset 12345, which the last scan of the script '
                                      "did not record; run a test that this scan recommended."}
