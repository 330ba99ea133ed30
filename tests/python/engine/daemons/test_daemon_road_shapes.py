"""The editor road over the real channel on scripts of the shapes data scientists write:
a scikit-learn `Pipeline` with a `ColumnTransformer`, two tables joined with `pd.merge`,
features made with `groupby(...).transform(...)`, a cleaning function in a helper module
beside the script, two models (a classifier and a regressor), a `__main__` block that parses
its command line, a grid search (its own predictions, or its best estimator's), models kept
in a dict and fitted in a loop, a pipeline whose steps are read by name and by position, a
parquet table with a date column, a concat that leaves one class almost empty, a statsmodels
formula fitted on a table read through `pathlib`, and a statsmodels logit in a `main` whose
status goes to `sys.exit`.

Each shape has a copy with one planted fault, written as a re-assignment, and a clean twin.
On the planted copy a recommended test fails and its root cause names the planted line (and
the helper's file); run_dsa, against a stand-in vendor that answers the harmless code when it
is shown the planted line, returns the fix of that line in that file, and once the fix is
written there the same test passes. The chat's "Test and fix my pipeline" shows that fix too.
On the clean twin no recommended test fails. Every recommended test runs on both."""

import html
import json
import os
import re
from pathlib import Path

import pytest

from road_shapes import SHAPES, write_shape
from test_daemon_road import describe, reply_of, road_daemon, run_road  # noqa: F401 (a fixture)


def root_causes(daemon, path, record, result):
    """The part of a failed test's analysis that names its root causes."""
    daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                 "test_config": record["content"], "rca_config": result["rca_config"]})
    rca = reply_of(daemon, "rca_result", "rca_failure")
    assert rca["type"] == "rca_result", (record["content"]["alias"], rca)
    text = rca["result"]["interpretation"]
    assert "Root cause" in text, (record["content"]["alias"], text)
    return text[text.index("Root cause"):]


@pytest.mark.parametrize("shape", list(SHAPES))
def test_the_planted_fault_is_traced_to_its_line_and_fixed_there(road_daemon, shared_vendor, tmp_path, shape):
    _, helper, _, _, bad, good, planted_line, must_fail = SHAPES[shape]
    path, helper_path, _ = write_shape(tmp_path / "plant", shape, planted=True)
    # A line of the helper module is named with its file.
    place = f"(created on line {planted_line})" if helper is None else \
        f"(created on line {planted_line} of {helper_path})"
    recommendations, failed = run_road(road_daemon, str(path))
    assert recommendations
    # No test is bound to an array the libraries made inside their own calls: every finding
    # names the script's own columns.
    assert not any("DataStateType" in feature for _, _, features in describe(failed) for feature in features)
    finding = [(record, result) for record, result in failed if record["content"]["alias"] in must_fail]
    assert finding, describe(failed)
    traced = [(record, result) for record, result in finding
              if place in root_causes(road_daemon, str(path), record, result)]
    assert traced, (planted_line, describe(finding))

    # The fix: the vendor is shown the planted line and answers the harmless code in its place.
    record, result = traced[0]
    shared_vendor.answer(("call", fixing(bad, good)))
    fix = code_fix(road_daemon, str(path), record, result)
    assert same_quotes(bad) in same_quotes(fix["original"]), fix
    assert fix["originalLine"] == planted_line, fix
    # A fix of the helper module names that file; one of the script names none.
    assert fix.get("originalFile") == (None if helper is None else str(helper_path)), fix
    assert same_quotes(fix["result"]) == same_quotes(fix["original"]).replace(same_quotes(bad), same_quotes(good))
    # Written into its file, the fix makes the same test pass.
    apply_fix(fix, path)
    again = rerun(road_daemon, str(path), record)
    assert again["result"]["issues"] == [], describe([(record, again)])


@pytest.mark.parametrize("shape", SHAPES)
def test_the_clean_twin_fails_no_recommended_test(road_daemon, tmp_path, shape):
    path, _, _ = write_shape(tmp_path / "clean", shape, planted=False)
    recommendations, failed = run_road(road_daemon, str(path))
    assert recommendations
    assert describe(failed) == []


@pytest.mark.parametrize("planted", [True, False])
def test_a_column_the_model_reads_is_never_taken_for_its_label(road_daemon, tmp_path, planted):
    # The model scores `test[columns]` and the label is read only after it, in the last line
    # (`test["returned"]`): the one-column tables beside the scored rows are its own columns
    # (`test["basket"]` of the filter's mask), which the model reads. The model tests take
    # the label of that last line (a nameless column, named "validation_labels"), never one
    # of the model's own columns, and every recommended test runs.
    shape = "frame split whole, columns picked at fit and predict, a filter over the held-out rows"
    path, _, _ = write_shape(tmp_path / "columns", shape, planted=planted)
    recommendations, _ = run_road(road_daemon, str(path))
    scored = {"basket", "mean_basket", "weekday", "channel"}
    last_line = len(path.read_text().splitlines())
    model_tests = [record for record in recommendations if "model" in record["content"]["metadata"]["parameters"]]
    assert {record["content"]["alias"] for record in model_tests} == {
        "model_accuracy", "target_leakage", "target_drift", "concept_drift"}, [r["content"]["alias"] for r in model_tests]
    for record in model_tests:
        bound = record["content"]["metadata"]["parameters"]
        labels = {name for key in ("dataset_label", "comparison_dataset_label")
                  for name in bound.get(key, {}).get("names", ())}
        assert not labels & scored, (record["content"]["alias"], bound)
        held_out = bound.get("comparison_dataset_label", bound["dataset_label"])
        assert (held_out["names"], held_out["line_no"]) == (["validation_labels"], last_line), bound


# Shapes whose held-out label the script reads only after the scoring: the variable that
# names it in the model tests, the frame the model scored and the table read first.
READ_LATER = {
    "held-out rows filtered alone, their label popped after the scoring": ("y_test", ("test", 17), ("orders", 9)),
    "held-out rows filtered alone, their label read in the metric's line": (
        "validation_labels", ("test", 17), ("orders", 9)),
    "helper module filters the held-out rows, their label read in the metric's line": (
        "validation_labels", ("test", 10), ("raw", 7)),
}


@pytest.mark.parametrize("shape", list(READ_LATER))
def test_a_label_read_after_the_scoring_gets_the_model_tests_and_the_scored_frame_a_drift_test(
        road_daemon, tmp_path, shape):
    label, (frame, line), (table, table_line) = READ_LATER[shape]
    path, _, _ = write_shape(tmp_path / "later", shape, planted=False)
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    recommendations = reply_of(road_daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations
    bound = [(record["content"]["alias"], record["content"]["metadata"]["parameters"])
             for record in recommendations["result"]]
    model_tests = [(alias, parameters) for alias, parameters in bound if "model" in parameters]
    assert {alias for alias, _ in model_tests} == {"model_accuracy", "target_leakage", "target_drift",
                                                   "concept_drift"}, bound
    for alias, parameters in model_tests:
        held_out = parameters.get("comparison_dataset_label", parameters["dataset_label"])
        assert held_out["names"] == [label], (alias, parameters)
    # The frame whose columns the model scored (`test[columns]`) is compared with the tables
    # it came from, the table first read among them.
    compared = {(parameters["comparison_dataset"]["names"][0], parameters["comparison_dataset"]["line_no"])
                for alias, parameters in bound
                if alias == "feature_drift" and parameters["dataset"]["names"] == [frame]
                and parameters["dataset"]["line_no"] == line}
    assert (table, table_line) in compared, bound


# Shapes whose model the script reaches through an attribute or a container: the variable
# that names the model in its tests.
REACHED = {"grid search whose best estimator predicts": "model",
           "models in a dict, fitted in a loop and picked by key": "m",
           "pipeline steps read by name and by position": "pipe"}


@pytest.mark.parametrize("shape", list(REACHED))
def test_a_model_reached_through_an_attribute_or_a_container_gets_the_model_tests(road_daemon, tmp_path, shape):
    path, _, _ = write_shape(tmp_path / "reached", shape, planted=False)
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    recommendations = reply_of(road_daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations

    def names(record, parameter):
        return set(record["content"]["metadata"]["parameters"].get(parameter, {}).get("names", ()))

    tests = [r for r in recommendations["result"] if REACHED[shape] in names(r, "model")]
    assert {r["content"]["alias"] for r in tests} == {"model_accuracy", "target_leakage", "target_drift",
                                                      "concept_drift"}, [r["content"]["alias"] for r in tests]
    # Each test sees the model with the data it was fitted on and the data it predicted.
    for record in tests:
        bound = {key: names(record, key) for key in record["content"]["metadata"]["parameters"]}
        if "comparison_dataset" in bound:
            assert (bound["dataset"], bound["dataset_label"]) == ({"X_train"}, {"y_train"}), bound
            assert (bound["comparison_dataset"], bound["comparison_dataset_label"]) == ({"X_test"}, {"y_test"}), bound
        else:
            assert (bound["dataset"], bound["dataset_label"]) == ({"X_test"}, {"y_test"}), bound


def code_fix(daemon, path, record, result):
    """The fix that run_dsa answers for a failed test, after the analysis it sends first."""
    daemon.send({"action": "run_dsa", "test_id": record["test_id"], "path": path,
                 "test_config": record["content"], "rca_config": result["rca_config"]})
    assert reply_of(daemon, "rca_result", "rca_failure", "dsa_failure")["type"] == "rca_result"
    dsa = reply_of(daemon, "dsa_result", "dsa_failure")
    assert dsa["type"] == "dsa_result", dsa
    return dsa["result"]


def same_quotes(code):
    return html.unescape(code).replace('"', "'")


def snippets(body):
    """The (dataset id, code) pairs of the code snippets a recorded request shows."""
    text = "\n".join(m["content"] for m in body["messages"] if isinstance(m.get("content"), str))
    return re.findall(r"<dataset_id>(\d+)</dataset_id>\s*<code>(.*?)</code>", text, re.S)


def fixing(bad, good):
    """The stand-in vendor's answer: the snippet that holds the planted code comes back with
    the harmless code in its place, first; every other snippet keeps its code."""
    def answer(body):
        fixes = []
        for dataset_id, code in snippets(body):
            planted = same_quotes(bad) in same_quotes(code)
            fix = same_quotes(code).replace(same_quotes(bad), good) if planted else html.unescape(code)
            fixes.insert(0 if planted else len(fixes), {"object_id": int(dataset_id), "code_fix": fix,
                                                        "code_fix_description": "Undo the faulty step."})
        return {"code_fixes": fixes}
    return answer


def apply_fix(fix, script):
    """Writes the fixed region into the file it names, as the editor does."""
    path = Path(fix.get("originalFile", script))
    lines = path.read_text().split("\n")
    first, last = fix["originalLine"] - 1, fix["originalEndLine"] - 1
    start, end = fix["originalStartColumn"], fix["originalEndColumn"] - 1
    region = "\n".join(lines[first:last + 1])
    # The reply's `original` is the region's code as the daemon reads it (quotes may differ).
    assert same_quotes(region[start:len(region) - len(lines[last]) + end]) == same_quotes(fix["original"]), fix
    lines[first:last + 1] = [lines[first][:start] + fix["result"] + lines[last][end:]]
    path.write_text("\n".join(lines))


def rerun(daemon, path, record):
    """Scans again and runs the test recommended for the same check of the same features of the
    same variables on the same line: its result."""
    daemon.send({"action": "scan", "path": {"file": path, "workspace": str(Path(path).parent)}})
    recommendations = reply_of(daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations

    def check(r):
        bound = r["content"]["metadata"]["parameters"]
        names = sorted((key, tuple(value.get("names", ()))) for key, value in bound.items())
        return r["content"]["alias"], r["line_no"], r["content"]["parameters"].get("features"), names

    same = [r for r in recommendations["result"] if check(r) == check(record)]
    assert len(same) == 1, (check(record), [check(r) for r in recommendations["result"]])
    daemon.send({"action": "test", "test_id": same[0]["test_id"], "path": path, "line_no": same[0]["line_no"],
                 "test_config": same[0]["content"]})
    reply = reply_of(daemon, "test_result", "test_failure")
    assert reply["type"] == "test_result", reply
    return reply["result"]


def reconciling(good):
    """The stand-in's merge of several fixes of one region: the one that holds the harmless code."""
    def answer(body):
        text = "\n".join(m["content"] for m in body["messages"] if isinstance(m.get("content"), str))
        fixes = [html.unescape(fix) for fix in re.findall(r"<code_fix>(.*?)</code_fix>", text, re.S)]
        chosen = next((fix for fix in fixes if same_quotes(good) in same_quotes(fix)), fixes[0])
        return {"object_id": 0, "code_fix": chosen, "code_fix_description": "Undo the faulty step.",
                "reconciliation_description": "The fixes agree."}
    return answer


# A few far outliers added at the end of the script, where they fail the outlier test on a table
# that nothing else uses: the planted line's fix is shown all the same.
OUTLIERS = '\nextremes = raw.assign(age=raw["age"].where(raw.index % 500 != 7, 10000))\n'


@pytest.mark.parametrize("shape, extra", [("pipeline, a unit change on one branch", OUTLIERS),
                                          ("helper fills missing income with 0", ""),
                                          ("table read by a path made from the script's own folder", ""),
                                          ("script that changes its working folder before it reads", "")])
def test_the_chat_tests_and_fixes_the_planted_line(road_daemon, shared_vendor, tmp_path, shape, extra):
    _, helper, table_file, _, bad, good, planted_line, _ = SHAPES[shape]
    path, helper_path, _ = write_shape(tmp_path / "chat", shape, planted=True)
    place = f"at line {planted_line}\n" if helper is None else f"at line {planted_line} of {helper_path}\n"
    # The chat runs the script from the daemon's own folder: the table is named by its full path.
    path.write_text(path.read_text().replace(f'"{table_file}"', repr(str(path.parent / table_file))) + extra)
    written = helper_path.read_text()
    fix, merge = fixing(bad, good), reconciling(good)

    def answer(body):
        merging = "reconciliation_description" in json.dumps(body["tools"][-1]["function"]["parameters"])
        return merge(body) if merging else fix(body)

    shared_vendor.answer(*[("call", answer)] * 80)
    folder = os.readlink(f"/proc/{road_daemon.process.pid}/cwd")
    road_daemon.send({"action": "llm_chat", "filename": str(path), "message": "go", "option": "dsa_plus"})
    replies = []
    while not (replies and (replies[-1].get("options") or "error" in replies[-1])):
        replies.append(road_daemon.reply())
    assert "error" not in replies[-1], replies[-1]
    texts = [reply["message"] for reply in replies[:-1]]
    assert "RCA complete!\n\n" in texts
    (tests_summary,) = [t for t in texts if "## Debug Pipeline Test Summary" in t]
    assert ("- **z_score**" in tests_summary) == bool(extra), tests_summary
    (fixes,) = [t for t in texts if "## LLM Fixes for Failed Tests" in t]
    assert place in fixes, fixes
    # The fixed code of the planted line's file holds the harmless code in its place.
    if helper is not None:
        texts = texts[texts.index(f"### Fixes in {helper_path}\n\n"):]
    fixed = next(t for t in texts if "### Fixed Code" in t).split("### Fixed Code")[1]
    assert same_quotes(good) in same_quotes(fixed) and same_quotes(bad) not in same_quotes(fixed), fixed
    # The chat shows the fix; the file stays as the user wrote it, and the daemon stays in its folder.
    assert helper_path.read_text() == written
    assert os.readlink(f"/proc/{road_daemon.process.pid}/cwd") == folder


RAISES_MIDWAY = '''import pandas as pd

raw = pd.read_csv("loans.csv")
clean = raw.assign(income=raw["income"].where(raw["age"] < 30))
summary = clean.groupby("region")["income"].mean()
features = clean[["age", "income", "tenur"]]
print(features.describe())
'''
ONLY_PLOTS = '''import math

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

xs = [i / 10 for i in range(100)]
plt.plot(xs, [math.sin(x) for x in xs])
plt.savefig("sine.png")
print("done")
'''


def scanned(daemon, path):
    """The "df_lineage" reply of a scan (its graph read) and the recommendations after it."""
    daemon.send({"action": "scan", "path": {"file": path, "workspace": str(Path(path).parent)}})
    lineage = reply_of(daemon, "df_lineage", "scan_failure")
    assert lineage["type"] == "df_lineage", lineage
    recommendations = reply_of(daemon, "recommendations", "recommendation_failure")
    assert recommendations["type"] == "recommendations", recommendations
    return lineage, json.loads(lineage["result"]), recommendations["result"]


def test_a_script_that_fails_midway_keeps_its_lineage_up_to_the_failure(road_daemon, tmp_path):
    folder = tmp_path / "raises"
    folder.mkdir()
    SHAPES["pipeline, a unit change on one branch"][3]().to_csv(folder / "loans.csv", index=False)
    (folder / "train.py").write_text(RAISES_MIDWAY)
    path = str(folder / "train.py")
    lineage, graph, recommendations = scanned(road_daemon, path)
    error = lineage["scan_error"]
    assert (error["type"], error["line_number"], error["filename"]) == ("KeyError", 6, path), error
    assert "tenur" in error["message"]
    labels = {node.get("label") for node in graph["objects"]}
    assert {"raw", "clean", "summary"} <= labels and "features" not in labels, labels
    # The root and the leaf made before the failure are tested (every test runs), and the
    # daemon serves on.
    assert {record["line_no"] for record in recommendations} == {3, 5}
    run_road(road_daemon, path)
    assert road_daemon.sync()


def test_a_script_that_only_plots_gets_no_recommendation_and_no_error(road_daemon, tmp_path):
    folder = tmp_path / "plots"
    folder.mkdir()
    (folder / "plot.py").write_text(ONLY_PLOTS)
    lineage, graph, recommendations = scanned(road_daemon, str(folder / "plot.py"))
    assert lineage["scan_error"] is None and recommendations == []
    assert (folder / "sine.png").stat().st_size > 0
