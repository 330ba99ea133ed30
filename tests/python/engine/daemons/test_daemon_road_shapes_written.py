"""The editor road over the real channel on more shapes of script: two CSV tables stacked with
`pd.concat` before a grouped split and a gradient-boosting regressor, an imputing and encoding
pipeline fitted by a function of the script for two labels, features from `assign` chains,
`np.where`, a pivot table and dummies before a balanced classifier's probabilities, a table
written to files and read back before the fit, columns set in place before the last fold of a
time-series split, a pipeline that keeps its best features scored by probabilities and the ROC
AUC, and a table written by the script and read back by a helper module.

Each plant (a feature made from the label, a filter over the held-out rows alone, gaps in one
group) is found by a recommended test, traced by its root cause to the planted line, and fixed
there by run_dsa; the clean twin fails no recommended test. Every road runs twice on the same
files and gives the same findings both times."""

import json
from pathlib import Path

import pytest

from road_shapes_written import GROUP_GAPS, LEAK, PLANTS, SHAPES, slot_line, write_shape
from test_daemon_road import describe, reply_of, road_daemon, run_road  # noqa: F401 (a fixture)
from test_daemon_road_shapes import apply_fix, code_fix, fixing, root_causes, same_quotes


def outcome(road):
    """What a road found, without the ids it drew: each recommended test with its bound
    variables, and each failed test with its issues."""
    recommendations, failed = road

    def test(record):
        bound = record["content"]["metadata"]["parameters"]
        # A bound variable's parameter holds the id of its object in that run.
        parameters = {key: value for key, value in record["content"]["parameters"].items() if key not in bound}
        return (record["content"]["alias"], record["line_no"], json.dumps(parameters, sort_keys=True),
                json.dumps({key: (value.get("names"), value.get("line_no")) for key, value in bound.items()},
                           sort_keys=True))

    return (sorted(test(record) for record in recommendations),
            sorted((test(record), json.dumps(result["result"]["issues"], sort_keys=True)) for record, result in failed))


def plant_cases(plants, not_yet):
    """The (shape, plant) cases of `plants`, those in `not_yet` marked as strict expected
    failures with what the road does instead."""
    return [pytest.param(shape, plant, marks=pytest.mark.xfail(reason=not_yet[shape, plant], raises=AssertionError,
                                                               strict=True))
            if (shape, plant) in not_yet else (shape, plant) for shape, plant in plants]


def road_tests(shapes, plants, not_yet=None, clean_not_yet=None):
    """The two tests of a module of the scripts `shapes` (its module imports the `road_daemon`
    fixture): each of the (shape, plant) `plants` found the same twice, traced to its line and fixed
    there, those in `not_yet` strict expected failures; the clean twin of each of their shapes
    failing no recommended test twice, those of `clean_not_yet` (shape: what the road does
    instead) strict expected failures."""

    @pytest.mark.parametrize("shape, plant", plant_cases(plants, not_yet or {}))
    def test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there(
            road_daemon, shared_vendor, tmp_path, shape, plant):
        plant_road(road_daemon, shared_vendor, tmp_path, shapes, shape, plant)

    clean_cases = [
        pytest.param(shape, marks=pytest.mark.xfail(reason=(clean_not_yet or {})[shape], raises=AssertionError,
                                                    strict=True))
        if shape in (clean_not_yet or {}) else shape for shape in dict.fromkeys(shape for shape, _ in plants)]

    @pytest.mark.parametrize("shape", clean_cases)
    def test_the_clean_twin_fails_no_recommended_test_twice(road_daemon, tmp_path, shape):
        clean_road(road_daemon, tmp_path, shapes, shape)

    return (test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
            test_the_clean_twin_fails_no_recommended_test_twice)


# Plants the road does not trace yet, with what it does instead.
NOT_YET = {}
# Plants that change a table in place: the root cause names the line that made the table,
# and the fix's region reaches from there over the lines that change it in place.
MADE_ON = {("columns set in place and the last fold of a time-series split", LEAK): 7,
           ("columns set in place and the last fold of a time-series split", GROUP_GAPS): 7}


@pytest.mark.parametrize("shape, plant", plant_cases(PLANTS, NOT_YET))
def test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there(
        road_daemon, shared_vendor, tmp_path, shape, plant):
    plant_road(road_daemon, shared_vendor, tmp_path, SHAPES, shape, plant, MADE_ON.get((shape, plant)))


def plant_road(road_daemon, shared_vendor, tmp_path, shapes, shape, plant, made_on=None):
    """The planted copy of a shape: its road twice gives the same findings; a recommended test
    fails, its root cause names the line that made the table (`made_on`, by default the
    planted line), and the fix the vendor answers, written there, makes the same test pass."""
    _, _, harmless, plants = shapes[shape]
    slot, bad, must_fail = plants[plant]
    good, planted_line = harmless[slot], slot_line(shape, slot, shapes)
    made_on = planted_line if made_on is None else made_on
    path, _ = write_shape(tmp_path / "plant", shape, plant, shapes)
    first = run_road(road_daemon, str(path))
    # The analyses below read the last scan's datasets.
    recommendations, failed = last = run_road(road_daemon, str(path))
    assert outcome(last) == outcome(first)
    assert recommendations
    finding = [(record, result) for record, result in failed if record["content"]["alias"] in must_fail]
    assert finding, describe(failed)
    traced = [(record, result) for record, result in finding
              if f"(created on line {made_on})" in root_causes(road_daemon, str(path), record, result)]
    assert traced, (made_on, describe(finding))

    # The vendor is shown the planted statement and answers the harmless one in its place.
    record, result = traced[0]
    shared_vendor.answer(("call", fixing(bad, good)))
    fix = code_fix(road_daemon, str(path), record, result)
    assert same_quotes(bad) in same_quotes(fix["original"]), fix
    assert fix["originalLine"] == made_on and fix["originalEndLine"] >= planted_line, fix
    apply_fix(fix, path)
    # Written into its file, the fix makes the same test pass: every test of the same check on
    # the same variables of the same line (a function called twice makes one per call).
    again = rerun(road_daemon, str(path), record)
    assert again and all(result["result"]["issues"] == [] for result in again), describe(
        [(record, result) for result in again])


def rerun(daemon, path, record):
    """Scans again and runs each test recommended for the same check of the same features of
    the same variables on the same line: their results."""
    def check(r):
        bound = r["content"]["metadata"]["parameters"]
        names = sorted((key, tuple(value.get("names", ()))) for key, value in bound.items())
        return r["content"]["alias"], r["line_no"], r["content"]["parameters"].get("features"), names

    daemon.send({"action": "scan", "path": {"file": path, "workspace": str(Path(path).parent)}})
    recommendations = reply_of(daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations
    results = []
    for same in [r for r in recommendations["result"] if check(r) == check(record)]:
        daemon.send({"action": "test", "test_id": same["test_id"], "path": path, "line_no": same["line_no"],
                     "test_config": same["content"]})
        reply = reply_of(daemon, "test_result", "test_failure")
        assert reply["type"] == "test_result", reply
        results.append(reply["result"])
    return results


@pytest.mark.parametrize("shape", list(SHAPES))
def test_the_clean_twin_fails_no_recommended_test_twice(road_daemon, tmp_path, shape):
    clean_road(road_daemon, tmp_path, SHAPES, shape)


def clean_road(road_daemon, tmp_path, shapes, shape):
    """The clean twin of a shape: tests are recommended, none fails, twice alike."""
    path, _ = write_shape(tmp_path / "clean", shape, None, shapes)
    first = run_road(road_daemon, str(path))
    assert outcome(run_road(road_daemon, str(path))) == outcome(first)
    recommendations, failed = first
    assert recommendations
    assert describe(failed) == []


def test_a_stacked_table_is_compared_with_the_first_table_read_on_every_scan(road_daemon, tmp_path):
    # `visits` stacks two tables read on lines 5 and 6 that hold the same columns: its drift
    # tests go back to one of them, and it is the one read first on every scan (the lineage's
    # parent links are a set, whose order follows where the objects happen to lie).
    path, _ = write_shape(tmp_path / "stacked", "two yearly tables stacked, a grouped split and a regressor")
    compared = []
    for _ in range(6):
        road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
        recommendations = reply_of(road_daemon, "recommendations", "scan_failure")
        assert recommendations["type"] == "recommendations", recommendations
        bound = [record["content"]["metadata"]["parameters"] for record in recommendations["result"]
                 if record["content"]["alias"] == "feature_drift"]
        compared.append(sorted({(parameters["comparison_dataset"]["names"][0],
                                 parameters["comparison_dataset"]["line_no"]) for parameters in bound
                                if parameters["dataset"]["line_no"] in (7, 11)
                                and parameters["comparison_dataset"]["line_no"] in (5, 6)}))
    assert compared == [[("first", 5)]] * 6, compared
