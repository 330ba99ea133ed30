"""The tests of one scanned table share its dataset: a second build of the same state with the
same columns and label is the first one, kept with the scan; other columns, another label or
another state build their own; a table of more than a million cells builds anew for each
test. The shared dataset reads what a new build reads."""

import pandas as pd
import pytest

from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

SCRIPT = """\
import numpy as np
import pandas as pd

rng = np.random.default_rng(3)
raw = pd.DataFrame({"x": rng.normal(0.0, 1.0, 300).round(3), "z": rng.integers(0, 9, 300),
                    "label": rng.integers(0, 2, 300)})
wide = pd.DataFrame(rng.normal(0.0, 1.0, (100_001, 10)), columns=[f"c{i}" for i in range(10)])
y = raw["label"]
"""


@pytest.fixture(scope="module")
def result():
    scanned = DebuggerCodeScanner().scan_code(SCRIPT)
    assert scanned.scan_errors is None
    return scanned


def object_of(result, name):
    return next(s for s in result.get_dataframes() if name in s.names).object_id


def build(result, parameters, metadata=None):
    named = {key: object_of(result, value) if key in ("dataset", "dataset_label") else value
             for key, value in parameters.items()}
    return PellarV1ContextAwareRunner._construct_v1_dataset(result, "dataset", "dataset_label", named, metadata or {})


# (a test's bound parameters, its metadata): each builds its own dataset.
BINDINGS = {
    "the whole table": ({"dataset": "raw"}, None),
    "its label named": ({"dataset": "raw", "label": "label"}, None),
    "two of its columns": ({"dataset": "raw"}, {"dataset": {"features": ["x", "z"]}}),
    "one of its columns": ({"dataset": "raw"}, {"dataset": {"features": ["x"]}}),
    "labels of their own": ({"dataset": "raw", "dataset_label": "y"}, {"dataset": {"features": ["x", "z"]}}),
    "the labels as the table": ({"dataset": "y"}, None),
}


def test_each_binding_builds_once_and_shares_its_dataset(result):
    first = {name: build(result, *binding) for name, binding in BINDINGS.items()}
    assert len({id(dataset) for dataset in first.values()}) == len(BINDINGS)
    for name, binding in BINDINGS.items():
        assert build(result, *binding) is first[name], name


@pytest.mark.parametrize("name", list(BINDINGS))
def test_a_shared_dataset_reads_what_a_new_build_reads(result, name):
    shared = build(result, *BINDINGS[name])
    fresh = DebuggerCodeScanner().scan_code(SCRIPT)
    built = build(fresh, *BINDINGS[name])
    assert built is not shared
    assert shared.target_name == built.target_name
    pd.testing.assert_frame_equal(shared.features_validation, built.features_validation)
    pd.testing.assert_series_equal(shared.target_validation, built.target_validation)


def test_a_table_of_more_than_a_million_cells_is_built_for_each_test():
    scanned = DebuggerCodeScanner().scan_code(SCRIPT)
    assert build(scanned, {"dataset": "wide"}) is not build(scanned, {"dataset": "wide"})
    # One column of it is 100,001 cells: kept.
    narrow = {"dataset": {"features": ["c0"]}}
    assert build(scanned, {"dataset": "wide"}, narrow) is build(scanned, {"dataset": "wide"}, narrow)



MODEL_SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

rng = np.random.default_rng(3)
raw = pd.DataFrame({"x": rng.normal(0.0, 1.0, 300).round(3), "z": rng.integers(0, 9, 300),
                    "label": rng.integers(0, 2, 300)})
X_train, X_test, y_train, y_test = train_test_split(raw[["x", "z"]], raw["label"], test_size=0.25, random_state=0)
model = LogisticRegression().fit(X_train, y_train)
predictions = model.predict(X_test)
"""


def model_tests(scanned):
    """Each model test of the pool bound by the scanned model alone, as a test sent with only its
    model is: its datasets are built of the data the model recorded."""
    from pellar_navlet.engine.implementations.test_recommenders import ModelTestRecommender
    from pellar_navlet.engine.test_pool import ConfigTestPool

    (model,) = scanned.get_models()
    tests = ModelTestRecommender(ConfigTestPool()).recommend(model)
    for test in tests:
        for key in [key for key in test.parameters if key != "model"]:
            del test.parameters[key]
        test.metadata["parameters"] = {"model": test.metadata["parameters"]["model"]}
    return tests


def test_the_tests_of_a_model_share_the_datasets_of_its_recorded_data(monkeypatch):
    from pellar_navlet.core.datasets import SimpleDatasetBuilder

    built = []
    build_datasets = SimpleDatasetBuilder.datasets

    def counted(*args, **kwargs):
        built.append(build_datasets(*args, **kwargs))
        return built[-1]

    monkeypatch.setattr(SimpleDatasetBuilder, "datasets", staticmethod(counted))
    scanned = DebuggerCodeScanner().scan_code(MODEL_SCRIPT)
    tests = model_tests(scanned)
    assert sorted(test.alias for test in tests) == ["concept_drift", "model_accuracy", "target_drift", "target_leakage"]
    runner = PellarV1ContextAwareRunner(scanned)
    first = [runner.run(test).result for test in tests]
    # The held-out rows and the training rows: one build each, read by all four tests twice.
    assert len(built) == 2
    assert_same(first, [runner.run(test).result for test in tests])
    assert len(built) == 2
    # Another scan of the script builds its own, and its tests find the same.
    fresh = DebuggerCodeScanner().scan_code(MODEL_SCRIPT)
    assert_same(first, [PellarV1ContextAwareRunner(fresh).run(test).result for test in model_tests(fresh)])
    assert len(built) == 4


def assert_same(results, others):
    """Each test's result tables equal."""
    assert len(results) == len(others)
    for tables, other in zip(results, others):
        assert len(tables) == len(other)
        for table, other_table in zip(tables, other):
            pd.testing.assert_frame_equal(table, other_table)
