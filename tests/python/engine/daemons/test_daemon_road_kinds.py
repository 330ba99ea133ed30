"""The editor road over a script whose tables hold every ordinary column kind: texts, dates,
integers with missing cells, nullable integers and booleans, categoricals, and a fitted model.

One copy plants five faults in this month's table; the same script with harmless lines is the
clean control."""

import pytest
import zmq

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

SCRIPT = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression


def month(rows, seed):
    rng = np.random.default_rng(seed)
    visits = pd.array(rng.poisson(6, rows), dtype="Int64")
    visits[rng.random(rows) < 0.04] = pd.NA
    age = rng.integers(18, 80, rows).astype(float)
    age[rng.random(rows) < 0.03] = np.nan
    frame = pd.DataFrame({{
        "customer": [f"s{{seed}}-{{i:05d}}" for i in range(rows)],
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 900, rows), unit="D"),
        "age": age, "visits": visits,
        "member": pd.array(rng.random(rows) < 0.4, dtype="boolean"),
        "region": pd.Categorical(rng.choice(["north", "south", "east", "west"], rows)),
        "plan": rng.choice(["basic", "plus", "pro"], rows, p=[0.5, 0.3, 0.2]),
        "income": rng.normal(52.0, 12.0, rows).round(2),
        "spend": rng.gamma(2.0, 30.0, rows).round(2), "score": rng.normal(0.0, 1.0, rows).round(3)}})
    logit = 0.8 - 0.03 * (frame["income"] - 52.0) - 0.1 * (frame["visits"].fillna(6).to_numpy(float) - 6.0)
    frame["churned"] = (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)
    return frame


rng = np.random.default_rng(5)
last = month(4000, 1)
now = month(4000, 2)
now = {drift_line}
now = {duplicate_line}
now = {missing_line}
now = {bias_line}
now = {leak_line}
report = now[["customer", "signup", "age", "visits", "member", "region", "plan", "churned"]]
columns = ["age", "visits", "income", "spend", "score"]
model = LogisticRegression(max_iter=1000).fit(last[columns].astype(float).fillna(0.0), last["churned"])
outcome = now["churned"]
scored = now[columns].astype(float).fillna(0.0)
predictions = model.predict(scored)
'''
LINES = {"drift_line": 29, "duplicate_line": 30, "missing_line": 31, "bias_line": 32, "leak_line": 33}
HARMLESS = {
    "drift_line": 'now.assign(plan=now["plan"].str.strip())',
    "duplicate_line": "now.reset_index(drop=True)",
    "missing_line": 'now.assign(customer=now["customer"].str.upper())',
    "bias_line": 'now.sort_values("signup", kind="stable")',
    "leak_line": 'now.rename(columns={"plan": "plan"})',
}
PLANTED = {
    "drift_line": 'now.assign(income=now["income"] * 1.4 + 10.0, spend=now["spend"] * 2.5)',
    "duplicate_line": "pd.concat([now, now.iloc[:300]], ignore_index=True)",
    "missing_line": 'now.assign(age=now["age"].mask(rng.random(len(now)) < 0.95))',
    "bias_line": 'now.assign(churned=now["churned"].where(now["region"] != "north", 1))',
    "leak_line": 'now.assign(score=(now["churned"] * 2.0 + now["income"] * 0.001).round(3))',
}
KEY = "sk-road-0123456789abcdef"


@pytest.fixture
def road_daemon(start_daemon, stand_in_vendor, tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    settings = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, **stand_in_vendor.env}
    get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
    daemon = start_daemon(home=home, env={"PELLAR_DSN": f"sqlite:///{tmp_path / 'engine.db'}",
                                          "PELLAR_NAVLET_DSN": f"sqlite:///{tmp_path / 'core.db'}"})
    daemon.handshake()
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 300000)
    return daemon


def write_script(folder, **lines):
    folder.mkdir()
    path = folder / "monthly.py"
    path.write_text(SCRIPT.format(**{**HARMLESS, **lines}))
    return str(path)


def reply_of(daemon, *kinds):
    while (reply := daemon.reply())["type"] not in kinds:
        pass
    return reply


def run_road(daemon, path):
    """Scan, then every recommended test: {(alias, line): (record, reply)} in recommendation order."""
    daemon.send({"action": "scan", "path": {"file": path, "workspace": str(path.rsplit("/", 1)[0])}})
    recommendations = reply_of(daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations
    outcomes = []
    for record in recommendations["result"]:
        daemon.send({"action": "test", "test_id": record["test_id"], "path": path, "line_no": record["line_no"],
                     "test_config": record["content"]})
        outcomes.append((record, reply_of(daemon, "test_result", "test_failure")))
    refused = [(record["content"]["alias"], record["line_no"], reply["result"]) for record, reply in outcomes
               if reply["type"] == "test_failure"]
    assert refused == [], "a recommended test could not run"
    return [(record, reply["result"]) for record, reply in outcomes if reply["result"]["result"]["issues"]]


def findings(failed):
    """(alias, line, features) of each failed test, as a sorted list."""
    return sorted((record["content"]["alias"], record["line_no"],
                   tuple(sorted({str(issue.get("feature")) for issue in result["result"]["issues"]})))
                  for record, result in failed)


def root_causes(daemon, path, failed):
    """The interpretation of each failed test's analysis, by (alias, line)."""
    out = {}
    for record, result in failed:
        daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                     "test_config": record["content"], "rca_config": result["rca_config"]})
        rca = reply_of(daemon, "rca_result", "rca_failure")
        assert rca["type"] == "rca_result", (record["content"]["alias"], rca)
        out.setdefault((record["content"]["alias"], record["line_no"]), []).append(rca["result"]["interpretation"])
    return out


# Findings of the clean control that its defaults decide: z-scores beyond the normal bound
# on the skewed `spend` and the counts of `visits` (and on the few zeros among the
# predictions), the drift of `income` centred inside the helper against the helper's own
# table, the drift of `visits` once its missing cells are filled with 0 for the model
# (Jensen-Shannon just over 0.1), and the true-negative rate of a model of a mostly
# positive label below its 0.5 bound.
CONTROL_BY_DEFAULTS = {
    ("feature_drift", 21, ("income",)), ("feature_drift", 38, ("visits",)), ("model_accuracy", 36, ("None",)),
    ("outliers", 12, ("spend",)), ("outliers", 12, ("spend", "visits")), ("outliers", 27, ("spend",)),
    ("outliers", 34, ("visits",)), ("z_score", 34, ("visits",)),
    ("outliers", 38, ("spend",)), ("z_score", 12, ("spend",)), ("z_score", 12, ("spend", "visits")),
    ("z_score", 27, ("spend",)), ("z_score", 38, ("spend",)), ("z_score", 39, ("ndarray_DataStateType.GENERIC_col1",)),
}


def test_the_clean_control_runs_every_model_test_and_finds_only_what_its_defaults_decide(road_daemon, tmp_path):
    """The model was fitted on a temporary table and scored beside its named outcome, while
    the helper that built the tables left a named score column of the same length: every
    model test still runs, on the outcome."""
    path = write_script(tmp_path / "control")
    failed = run_road(road_daemon, path)
    assert set(map(tuple, findings(failed))) <= CONTROL_BY_DEFAULTS, findings(failed)
    for record, result in failed:
        if record["content"]["alias"] == "model_accuracy":
            assert {issue["metric"] for issue in result["result"]["issues"]} == {"true_neg_rate"}


def test_the_planted_faults_are_found_the_same_way_twice(road_daemon, tmp_path):
    path = write_script(tmp_path / "plant", **PLANTED)
    first = run_road(road_daemon, path)
    found = set(map(tuple, findings(first)))
    # Label bias by region: the labels of the scored month drift from the training labels.
    assert ("target_drift", 36, ("churned",)) in found
    # The leaked column gives the label away.
    assert ("target_leakage", 36, ("score",)) in found
    # The two drifted columns, in the table the model scores and against the model's training data.
    assert any(alias == "feature_drift" and line == 38 and {"income", "spend"} <= set(features)
               for alias, line, features in found), found
    assert any(alias == "concept_drift" and {"income", "spend"} <= set(features) for alias, line, features in found)
    causes = root_causes(road_daemon, path, [(r, x) for r, x in first if r["content"]["alias"] in ("target_leakage",)])
    assert any('(created on line 33)' in text for text in causes[("target_leakage", 36)]), causes
    # A second scan of the same script gives the same findings and the same values.
    again = run_road(road_daemon, path)
    assert findings(again) == findings(first)
    values = [[(i.get("name"), i.get("measure"), i.get("measure_value"), i.get("metric_value")) for i in x["result"]["issues"]]
              for _, x in first]
    assert values == [[(i.get("name"), i.get("measure"), i.get("measure_value"), i.get("metric_value"))
                       for i in x["result"]["issues"]] for _, x in again]
