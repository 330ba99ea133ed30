"""The editor road over a script whose tables hold every ordinary column kind: texts, dates,
integers with missing cells, nullable integers and booleans, categoricals, and a fitted model.

One copy plants five faults in this month's table; the same script with harmless lines is the
clean control."""

import re

from test_daemon_road import reply_of, road_daemon, run_road, same_quotes, snippets  # noqa: F401 (a fixture)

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
DRIFT, DUPLICATE, MISSING, BIAS, LEAK, REPORT, MODEL, OUTCOME, SCORED = 29, 30, 31, 32, 33, 34, 36, 37, 38


def write_script(folder, **lines):
    folder.mkdir()
    path = folder / "monthly.py"
    path.write_text(SCRIPT.format(**{**HARMLESS, **lines}))
    return str(path)


def findings(failed):
    """(alias, line, features) of each failed test."""
    return sorted((record["content"]["alias"], record["line_no"],
                   tuple(sorted({str(issue.get("feature")) for issue in result["result"]["issues"]})))
                  for record, result in failed)


def by_finding(failed):
    """Each failed test (record, result) under its finding."""
    return {findings([failure])[0]: failure for failure in failed}


def values(failed):
    return [[(issue.get("name"), issue.get("feature"), issue.get("measure"), issue.get("measure_value"),
              issue.get("metric_value")) for issue in result["result"]["issues"]] for _, result in failed]


def root_cause(daemon, path, record, result):
    """The part of a failed test's analysis that names its root causes."""
    daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                 "test_config": record["content"], "rca_config": result["rca_config"]})
    rca = reply_of(daemon, "rca_result", "rca_failure")
    assert rca["type"] == "rca_result", (record["content"]["alias"], rca)
    text = rca["result"]["interpretation"]
    return text[text.index("Root cause"):]


# Findings of the clean control that its defaults decide: z-scores beyond the normal bound
# on the skewed `spend` and the counts of `visits` (and on the few zeros among the
# predictions), the drift of `income` centred inside the helper against the helper's own
# table, the drift of `visits` once its missing cells are filled with 0 for the model
# (Jensen-Shannon just over 0.1), and the true-negative rate of a model of a mostly
# positive label below its 0.5 bound. Lines 12, 21 and 27 are the helper's table, its centred
# income and the first month.
CONTROL_BY_DEFAULTS = {
    ("feature_drift", 21, ("income",)), ("feature_drift", SCORED, ("visits",)), ("model_accuracy", MODEL, ("None",)),
    ("outliers", 12, ("spend",)), ("outliers", 12, ("spend", "visits")), ("outliers", 27, ("spend",)),
    ("outliers", REPORT, ("visits",)), ("z_score", REPORT, ("visits",)),
    ("outliers", SCORED, ("spend",)), ("z_score", 12, ("spend",)), ("z_score", 12, ("spend", "visits")),
    ("z_score", 27, ("spend",)), ("z_score", SCORED, ("spend",)), ("z_score", SCORED + 1, ("ndarray_DataStateType.GENERIC_col1",)),
}
# Each plant, the test that must find it, and the line its root cause must name.
PLANTS = {
    "two columns drift": (("feature_drift", SCORED, ("age", "income", "score", "spend", "visits")), DRIFT),
    "rows repeated": (("duplicate_record_ids", REPORT, ("None",)), DUPLICATE),
    "cells blanked": (("missing_data", REPORT, ("age",)), MISSING),
    "label biased by region": (("feature_drift", OUTCOME, ("churned",)), BIAS),
    "label leaked into a column": (("target_leakage", MODEL, ("score",)), LEAK),
}
# What the plants make the other tests find as well: the drift and the label bias seen by
# the model's tests, the repeated rows in the scored table (the blanked cells, filled with 0
# there, no longer keep them apart), the blanked ages as zeros far from the rest, and the
# biased label against the helper's table. The concatenation that repeats rows is a table of
# its own: its repeated rows and record ids are found there, and the drift planted on the line
# before shows in it too; with the skewed `spend` left to its nature, the blanked ages alone
# are outliers of the scored table.
PLANTED_ALSO = {
    ("duplicate_rows", DUPLICATE, ("None",)), ("duplicate_record_ids", DUPLICATE, ("None",)),
    ("feature_drift", DUPLICATE, ("income", "spend")), ("outliers", SCORED, ("age",)), ("z_score", SCORED, ("age",)),
    ("target_drift", MODEL, ("churned",)), ("concept_drift", MODEL, ("income", "score", "spend")),
    ("duplicate_rows", SCORED, ("None",)), ("outliers", SCORED, ("age", "spend")), ("z_score", SCORED, ("age", "spend")),
    ("feature_drift", REPORT, ("churned",)), ("outliers", REPORT, ("visits",)), ("z_score", REPORT, ("visits",)),
}


def test_the_clean_control_runs_every_model_test_and_finds_only_what_its_defaults_decide(road_daemon, tmp_path):
    """The model was fitted on a temporary table and scored beside its named outcome, while
    the helper that built the tables left a named column of the same length: every model
    test still runs, on the outcome."""
    path = write_script(tmp_path / "control")
    _, failed = run_road(road_daemon, path)
    assert set(findings(failed)) <= CONTROL_BY_DEFAULTS, findings(failed)
    for record, result in failed:
        if record["content"]["alias"] == "model_accuracy":
            assert {issue["metric"] for issue in result["result"]["issues"]} == {"true_neg_rate"}


def test_the_planted_faults_are_found_traced_and_fixed_the_same_way_twice(road_daemon, shared_vendor, tmp_path):
    path = write_script(tmp_path / "plant", **PLANTED)
    recommendations, failed = run_road(road_daemon, path)
    assert {"model_accuracy", "target_drift", "concept_drift", "target_leakage"} <= {
        record["content"]["alias"] for record in recommendations}
    found = set(findings(failed))
    assert {finding for finding, _ in PLANTS.values()} <= found
    assert found <= CONTROL_BY_DEFAULTS | PLANTED_ALSO | {finding for finding, _ in PLANTS.values()}, found
    first = by_finding(failed)
    for plant, (finding, line) in PLANTS.items():
        record, result = first[finding]
        causes = root_cause(road_daemon, path, record, result)
        assert f"(created on line {line})" in causes, (plant, causes)

    # The same seeds give the same findings and values on a second scan.
    _, again = run_road(road_daemon, path)
    assert findings(again) == findings(failed) and values(again) == values(failed)

    # The second scan made new objects: the first scan's plan is refused with a sentence.
    drift = PLANTS["two columns drift"][0]
    record, result = first[drift]
    road_daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    stale = reply_of(road_daemon, "rca_result", "rca_failure")
    assert stale["type"] == "rca_failure", stale
    assert re.fullmatch(r'The test\'s "dataset" names dataset \d+, which the last scan of the script did not record; '
                        r"run a test that this scan recommended\.", stale["result"]["result"]), stale

    # A fix of the drift: the vendor is shown the planted line and undoes it.
    record, result = by_finding(again)[drift]
    root_cause(road_daemon, path, record, result)
    planted_code = SCRIPT.format(**{**HARMLESS, **PLANTED}).splitlines()[DRIFT - 1].strip()
    fix = "now = " + HARMLESS["drift_line"]
    shared_vendor.answer(("call", lambda body: {"code_fixes": [
        {"object_id": int(dataset_id), "code_fix": fix if same_quotes(code) == same_quotes(planted_code) else code,
         "code_fix_description": "Undo the faulty step."} for dataset_id, code in snippets(body)]}))
    road_daemon.send({"action": "run_dsa", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    assert reply_of(road_daemon, "rca_result", "rca_failure", "dsa_failure")["type"] == "rca_result"
    dsa = reply_of(road_daemon, "dsa_result", "dsa_failure")
    assert dsa["type"] == "dsa_result", dsa
    assert same_quotes(planted_code) in [same_quotes(code) for _, code in snippets(shared_vendor.bodies()[-1])]
