"""The editor road over the real channel on five scripts of the shapes data scientists write:
a scikit-learn `Pipeline` with a `ColumnTransformer`, two tables joined with `pd.merge`,
features made with `groupby(...).transform(...)`, a cleaning function in a helper module
beside the script, and two models (a classifier and a regressor).

Each shape has a copy with one planted fault, written as a re-assignment, and a clean twin.
On the planted copy a recommended test fails and its root cause names the planted line; on
the clean twin no recommended test fails. Every recommended test runs on both."""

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
def test_the_planted_fault_fails_a_recommended_test_traced_to_its_line(road_daemon, tmp_path, shape):
    _, helper, *_, planted_line, must_fail = SHAPES[shape]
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
    traced = [record["content"]["alias"] for record, result in finding
              if place in root_causes(road_daemon, str(path), record, result)]
    assert traced, (planted_line, describe(finding))


@pytest.mark.parametrize("shape", list(SHAPES))
def test_the_clean_twin_fails_no_recommended_test(road_daemon, tmp_path, shape):
    path, _, _ = write_shape(tmp_path / "clean", shape, planted=False)
    recommendations, failed = run_road(road_daemon, str(path))
    assert recommendations
    assert describe(failed) == []
