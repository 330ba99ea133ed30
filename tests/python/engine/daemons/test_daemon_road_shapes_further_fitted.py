"""The editor road over the real channel on shapes of script that split, fit and score in ways
people write: a split by `df.sample` and `drop`, a manual KFold loop, a scaling pipeline on a
stratified split, a model dumped with joblib and loaded back, bare NumPy arrays, and a random
forest regressing a number. Each plant is found by a recommended test, traced by its root cause
to the planted line and fixed there by run_dsa; the clean twin fails no recommended test; every
road runs twice on the same files and gives the same findings both times."""

from road_shapes_further import FITTED, PLANTS, SHAPES
from road_shapes_written import slot_line, write_shape
from test_daemon_road import reply_of, road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import road_tests

ARRAYS_SHAPE = "bare arrays from df.values"

# Bare arrays too: an array taken from a frame's columns keeps their names, and so do the
# arrays split and filtered from it, so that the root cause follows them back to the table and
# the held-out arrays filtered alone are compared with those they were filtered from.
(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(
    SHAPES, [(shape, plant) for shape, plant in PLANTS if shape in FITTED])


def test_arrays_that_numpy_indexes_are_recorded_at_their_line_and_get_tests(road_daemon, tmp_path):
    # The held-out arrays are indexed by NumPy's own code, with no call the tracer sees
    # return: they are recorded on the line that assigns them, from the arrays it reads, and
    # the scan answers its recommendations (a state left without a statement once made it
    # answer none).
    path, _ = write_shape(tmp_path / "arrays", ARRAYS_SHAPE, None, SHAPES)
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    reply = reply_of(road_daemon, "recommendations", "recommendation_failure", "scan_failure")
    assert reply["type"] == "recommendations", reply
    held_out = slot_line(ARRAYS_SHAPE, "held_out", SHAPES)
    bound = [(name, value["line_no"]) for record in reply["result"]
             for name, value in record["content"]["metadata"]["parameters"].items()]
    assert ("dataset", held_out) in bound or ("comparison_dataset", held_out) in bound, sorted(set(bound))
    assert all(record["code_line"].startswith(f"Line {record['line_no']}: ") for record in reply["result"])


MADE_BY_NUMPY = '''import numpy as np
from sklearn.linear_model import LogisticRegression

rng = np.random.default_rng(0)
X = rng.normal(size=(400, 3))
y = (X[:, 0] + rng.normal(size=400) > 0).astype(int)
X_fit, y_fit = X[:300], y[:300]
model = LogisticRegression().fit(X_fit, y_fit)
X_new = X[300:]
predictions = model.predict(X_new)
'''


def test_arrays_a_model_meets_first_get_tests_on_the_line_that_calls_it(road_daemon, tmp_path):
    # NumPy's generator makes the arrays and its indexing the named parts handed to the model:
    # the model's methods are where the scan meets them, and they stand on the script's lines
    # that call them (a named state on a line of scikit-learn's, without a statement, once made
    # the scan answer no recommendation).
    path = tmp_path / "train.py"
    path.write_text(MADE_BY_NUMPY)
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(tmp_path)}})
    reply = reply_of(road_daemon, "recommendations", "recommendation_failure", "scan_failure")
    assert reply["type"] == "recommendations", reply
    lines = MADE_BY_NUMPY.splitlines()
    assert reply["result"] and all(
        record["code_line"] == f"Line {record['line_no']}: {lines[record['line_no'] - 1].strip()}"
        for record in reply["result"]), sorted({record["code_line"] for record in reply["result"]})
