"""The editor user's road over the real channel: scan a churn script, run every recommended
test, ask for the root cause of every failure and for a fix of the faulty step.

Each planted fault sits in its own copy of one script (load, clean, filter, split, fit), on a
line that makes a new dataset; the same script with harmless lines is the clean control."""

import json
import re

import numpy as np
import pandas as pd
import pytest
import zmq

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

SCRIPT = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("customers.csv", parse_dates=["signup"])
plans = pd.DataFrame({{"plan": ["basic", "plus", "pro"], "fee": [5, 10, 20]}})


def clean(frame):
    frame = frame.dropna(subset=["customer_id"])
    {clean_line}
    return frame


data = clean(raw)
data = data.assign(age=data["age"].fillna(data["age"].median()))
data = {filter_line}
features = data[{columns}]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
CLEAN_LINE, FILTER_LINE = 11, 17
HARMLESS = {"clean_line": 'frame = frame.assign(plan=frame["plan"].str.strip())',
            "filter_line": 'data[data["age"] >= 18]', "columns": '["age", "income", "tenure"]'}
# name: (changed line, the tests that must fail, the line their root cause names). A column
# half blanked is not among them: the drift measures leave missing cells out of a numeric
# feature, and the missing-data test's default threshold is a share of 0.9.
PLANTS = {
    "wrong unit": ({"clean_line": 'frame = frame.assign(income=frame["income"] * 1000)'},
                   {"feature_drift"}, CLEAN_LINE),
    "group dropped": ({"filter_line": 'data[data["region"] != "north"]'}, {"feature_drift"}, FILTER_LINE),
    "label leaked": ({"clean_line": 'frame = frame.assign(score=frame["churned"] * 2.0 + frame["tenure"] * 0.01)',
                      "columns": '["age", "income", "tenure", "score"]'}, {"target_leakage"}, CLEAN_LINE),
    "merge repeats rows": ({"clean_line": 'frame = frame.merge(pd.concat([plans, plans.head(1)]), on="plan")'},
                           {"duplicate_rows"}, CLEAN_LINE),
}
KEY = "sk-road-0123456789abcdef"


def customers(rows=3000, seed=0):
    """A churn table of ordinary columns: texts, a date, integers with missing cells, a
    category, floats; churn depends on age, tenure and region."""
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 80, rows).astype(float)
    age[rng.random(rows) < 0.03] = np.nan
    region = rng.choice(["north", "south", "east", "west"], rows)
    tenure = rng.integers(0, 20, rows)
    logit = 1.0 + 0.06 * (45 - np.nan_to_num(age, nan=45)) - 0.25 * tenure + (region == "north") * 2.0
    signup = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D")
    return pd.DataFrame({
        "customer_id": [f"c{i:05d}" for i in range(rows)], "signup": signup.strftime("%Y-%m-%d"),
        "age": age, "region": region, "plan": rng.choice(["basic", "plus", "pro"], rows, p=[0.5, 0.3, 0.2]),
        "income": rng.normal(52.0, 12.0, rows).round(3), "tenure": tenure,
        "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    path = tmp_path_factory.mktemp("data") / "customers.csv"
    customers().to_csv(path, index=False)
    return path.read_text()


@pytest.fixture
def road_daemon(share_daemon, shared_vendor):
    """A daemon with the LLM switched on against the loopback stand-in vendor, which the
    module's cases share: each case scans its own copy of the script in its own folder."""

    def prepare(home):
        with pytest.MonkeyPatch.context() as patch:
            patch.setenv("XDG_DATA_HOME", str(home / "data"))
            settings = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, **shared_vendor.env}
            get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
        # One OpenMP thread for the scripts' models: the suite runs beside other work on every
        # core, where the spinning threads of a gradient-boosting fit take minutes.
        return {"PELLAR_DSN": f"sqlite:///{home / 'engine.db'}", "PELLAR_NAVLET_DSN": f"sqlite:///{home / 'core.db'}",
                "OMP_NUM_THREADS": "1"}

    daemon = share_daemon(prepare)
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    return daemon


def write_script(folder, table, **lines):
    folder.mkdir()
    (folder / "customers.csv").write_text(table)
    path = folder / "train.py"
    path.write_text(SCRIPT.format(**{**HARMLESS, **lines}))
    return str(path)


def reply_of(daemon, *kinds):
    while (reply := daemon.reply())["type"] not in kinds:
        pass
    return reply


def run_road(daemon, path):
    """Scan, then every recommended test: (recommendations, the failed ones with their results)."""
    daemon.send({"action": "scan", "path": {"file": path, "workspace": str(path.rsplit("/", 1)[0])}})
    recommendations = reply_of(daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations
    failed, errors = [], []
    for record in recommendations["result"]:
        daemon.send({"action": "test", "test_id": record["test_id"], "path": path, "line_no": record["line_no"],
                     "test_config": record["content"]})
        reply = reply_of(daemon, "test_result", "test_failure")
        if reply["type"] == "test_failure":
            errors.append((record["content"]["alias"], record["line_no"], reply["result"]))
        elif reply["result"]["result"]["issues"]:
            failed.append((record, reply["result"]))
    assert errors == [], "a recommended test could not run"
    return recommendations["result"], failed


def describe(failed):
    return [(record["content"]["alias"], record["line_no"], sorted({str(i.get("feature")) for i in result["result"]["issues"]}))
            for record, result in failed]


def test_the_clean_control_fails_no_recommended_test(road_daemon, table, tmp_path):
    path = write_script(tmp_path / "control", table)
    recommendations, failed = run_road(road_daemon, path)
    assert len(recommendations) > 20
    assert describe(failed) == []


def snippets(request_body):
    """The (dataset id, code) pairs of the code snippets in a recorded request."""
    text = next(m["content"] for m in request_body["messages"] if "<code_snippets>" in str(m.get("content")))
    return re.findall(r"<dataset_id>(\d+)</dataset_id>\s*<code>(.*?)</code>", text, re.S)


def same_quotes(code):
    return code.replace('"', "'")


@pytest.mark.parametrize("plant", list(PLANTS))
def test_a_planted_fault_is_found_traced_to_its_line_and_fixed(road_daemon, shared_vendor, table, tmp_path, plant):
    lines, must_fail, planted_line = PLANTS[plant]
    path = write_script(tmp_path / "plant", table, **lines)
    planted_code = SCRIPT.format(**{**HARMLESS, **lines}).splitlines()[planted_line - 1].strip()
    _, failed = run_road(road_daemon, path)
    assert must_fail <= {record["content"]["alias"] for record, _ in failed}, describe(failed)

    traced = []
    for record, result in failed:
        assert result["rca_config"] is not None, record["content"]["alias"]
        road_daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                          "test_config": record["content"], "rca_config": result["rca_config"]})
        rca = reply_of(road_daemon, "rca_result", "rca_failure")
        assert rca["type"] == "rca_result", rca
        interpretation = rca["result"]["interpretation"]
        # Every analysis ends in a root cause.
        assert "Root cause" in interpretation, (record["content"]["alias"], interpretation)
        if record["content"]["alias"] in must_fail and f"(created on line {planted_line})" in interpretation:
            traced.append((record, result))
    assert traced, f"no root cause at line {planted_line}: {describe(failed)}"


def test_run_dsa_proposes_the_fix_of_the_planted_line(road_daemon, shared_vendor, table, tmp_path):
    lines, must_fail, planted_line = PLANTS["wrong unit"]
    path = write_script(tmp_path / "plant", table, **lines)
    planted_code = SCRIPT.format(**{**HARMLESS, **lines}).splitlines()[planted_line - 1].strip()
    _, failed = run_road(road_daemon, path)
    traced = [(record, result) for record, result in failed if record["content"]["alias"] in must_fail]
    # As on the editor road, the root cause of every failure is asked for before the fix: the
    # daemon has logged that much more by then.
    for record, result in failed:
        road_daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                          "test_config": record["content"], "rca_config": result["rca_config"]})
        assert reply_of(road_daemon, "rca_result", "rca_failure")["type"] == "rca_result", record["content"]["alias"]
    road_daemon.receiver.setsockopt(zmq.RCVTIMEO, 60000)

    # A fix of the planted line: the vendor is shown that line's code and undoes it; any other
    # dataset it is shown keeps its code.
    record, result = traced[0]
    fix = HARMLESS["clean_line" if planted_line == CLEAN_LINE else "filter_line"]
    shared_vendor.answer(("call", lambda body: {"code_fixes": [
        {"object_id": int(dataset_id), "code_fix": fix if same_quotes(code) == same_quotes(planted_code) else code,
         "code_fix_description": "Undo the faulty step."} for dataset_id, code in snippets(body)]}))
    road_daemon.send({"action": "run_dsa", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    first = reply_of(road_daemon, "rca_result", "rca_failure", "dsa_failure")
    assert first["type"] == "rca_result", first
    dsa = reply_of(road_daemon, "dsa_result", "dsa_failure")
    assert dsa["type"] == "dsa_result", dsa
    # The vendor was shown the planted line's code, and the fix comes back.
    shown = [same_quotes(code) for _, code in snippets(shared_vendor.bodies()[-1])]
    assert same_quotes(planted_code) in shown
    if len(shown) == 1:
        assert dsa["result"]["originalLine"] == planted_line and dsa["result"]["result"] == fix


def test_the_chat_tests_and_fixes_my_pipeline(road_daemon, shared_vendor, table, tmp_path):
    """"Test and fix my pipeline" runs the tests, finds the root cause and fixes its line."""
    lines, _, planted_line = PLANTS["wrong unit"]
    path = write_script(tmp_path / "chat", table, **lines)
    with open(path) as script:
        source = script.read().replace('"customers.csv"', repr(str(tmp_path / "chat" / "customers.csv")))
    with open(path, "w") as script:
        script.write(source)
    planted_code, fix = source.splitlines()[planted_line - 1].strip(), HARMLESS["clean_line"]

    def answer(body):
        if "reconciliation_description" in json.dumps(body["tools"][-1]["function"]["parameters"]):
            return {"object_id": 0, "code_fix": fix, "code_fix_description": "Undo the faulty step.",
                    "reconciliation_description": "All fixes agree."}
        return {"code_fixes": [
            {"object_id": int(dataset_id), "code_fix": fix if same_quotes(code) == same_quotes(planted_code) else code,
             "code_fix_description": "Undo the faulty step."} for dataset_id, code in snippets(body)]}

    shared_vendor.answer(*[("call", answer)] * 60)
    road_daemon.send({"action": "llm_chat", "filename": path, "message": "go", "option": "dsa_plus"})
    replies = []
    while not (replies and (replies[-1].get("options") or "error" in replies[-1])):
        replies.append(road_daemon.reply())
    assert "error" not in replies[-1], replies[-1]
    texts = [reply["message"] for reply in replies[:-1]]
    assert "RCA complete!\n\n" in texts
    fixed = texts[-1].split("### Fixed Code\n\n```python\n")[1]
    assert fix in fixed and same_quotes(planted_code) not in same_quotes(fixed)
