"""The editor road over the real channel on statsmodels fits: a logit on the split's frames
and a formula logit on the split's tables. The fit is the model: it takes no data of its own,
so its training data are those it was made with (a formula's label and feature columns of its
table), and its results score for it. Its leakage test is recommended and run; the tests of
predicted classes are not, as the fit predicts probabilities. Each plant is found by a
recommended test, traced by its root cause to the planted line and fixed there by run_dsa;
the clean twin fails no recommended test; every road runs twice and gives the same findings."""

import pytest

from road_shapes_more import STATSMODELS_PLANTS, STATSMODELS_SHAPES
from road_shapes_written import write_shape
from test_daemon_road import reply_of, road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import road_tests

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(STATSMODELS_SHAPES, STATSMODELS_PLANTS)

# The columns each fit scores: the frame with its constant column, and the formula's columns
# of the held-out table (its label and the table's other columns left out).
@pytest.mark.parametrize("shape, features", [("a logit of statsmodels on the split's frames", 4),
                                             ("a formula logit of statsmodels on the split's tables", 3)])
def test_a_statsmodels_fit_gets_its_leakage_test_on_the_rows_it_scores(road_daemon, tmp_path, shape, features):
    path, _ = write_shape(tmp_path / "clean", shape, None, STATSMODELS_SHAPES)
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    reply = reply_of(road_daemon, "recommendations", "recommendation_failure", "scan_failure")
    assert reply["type"] == "recommendations", reply
    lines = STATSMODELS_SHAPES[shape][0].format(**STATSMODELS_SHAPES[shape][2]).splitlines()
    scored = next(number for number, text in enumerate(lines, 1) if ".predict(" in text)
    model_tests = [record for record in reply["result"] if "model" in record["content"]["metadata"]["parameters"]]
    assert sorted({record["content"]["alias"] for record in model_tests}) == ["target_leakage"], model_tests
    (leakage,) = model_tests
    bound = leakage["content"]["metadata"]["parameters"]
    assert bound["model"]["line_no"] == scored - 1 and bound["dataset"]["line_no"] == scored, bound
    road_daemon.send({"action": "test", "test_id": leakage["test_id"], "path": str(path),
                      "line_no": leakage["line_no"], "test_config": leakage["content"]})
    result = reply_of(road_daemon, "test_result", "test_failure")
    assert result["type"] == "test_result" and result["result"]["result"]["issues"] == [], result
    # Each of the held-out quarter's features is measured against its labels.
    (summary,) = result["result"]["result"]["issue_summary"]
    assert summary["total_issues_tested"] == features, summary
    assert result["result"]["result"]["segments"][0]["number_of_samples"] == 600, result


def fitted_in_two_steps(text):
    """The script with its formula model made on one line and fitted on the next."""
    made = text.replace("fitted = smf.logit(", "made = smf.logit(").replace(").fit(disp=0)\n", ")\nfitted = made.fit(disp=0)\n")
    assert made != text
    return made


# The recommended test names the fit by the variable holding its results, whether the model
# is made and fitted on one line or on two.
@pytest.mark.parametrize("shape, rewrite", [("a logit of statsmodels on the split's frames", None),
                                            ("a formula logit of statsmodels on the split's tables", None),
                                            ("a formula logit of statsmodels on the split's tables", fitted_in_two_steps)])
def test_a_statsmodels_fit_is_named_by_its_results_in_the_recommended_test(road_daemon, tmp_path, shape, rewrite):
    path, _ = write_shape(tmp_path / "clean", shape, None, STATSMODELS_SHAPES)
    if rewrite is not None:
        path.write_text(rewrite(path.read_text()))
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    reply = reply_of(road_daemon, "recommendations", "recommendation_failure", "scan_failure")
    assert reply["type"] == "recommendations", reply
    (leakage,) = [record for record in reply["result"] if "model" in record["content"]["metadata"]["parameters"]]
    model = leakage["content"]["metadata"]["parameters"]["model"]
    assert sorted(model["names"]) == (["fitted", "made"] if rewrite else ["fitted"]), model
