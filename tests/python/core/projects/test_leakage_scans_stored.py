"""The leakage scans as a new user runs them on a credit table in a SQLite file: one column is a
code made from the label, one text column mirrors the protected attribute, the others are text
categoricals and numbers. The planted table shows both leaks and nothing else; the clean control
shows none; the comparison scan reports the leak only where the comparison table lacks it; a new
process reads the stored rows back."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 20_000
PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
CATEGORICAL = ["purpose", "housing", "mirror"]

READ_BACK = """
import json
from pellar_navlet.core.projects import open as open_project
project = open_project("credit", create_if_missing=False)
out = {}
segments = {}
for snapshot in project.snapshots.get_all():
    out[snapshot.name] = [[s.type, s.status.value, sorted({(i.issue, i.feature) for i in s.issues}),
                           sorted((a.issue_name, a.issues_found_count) for a in s.aggregates)]
                          for s in snapshot.get_all_scans()]
    segments[snapshot.name] = [[[g.name, g.business_rule] for g in s.segments] for s in snapshot.get_all_scans()]
print(json.dumps([out, segments]))
"""


def credit(planted, seed):
    rng = np.random.default_rng(seed)
    sex = rng.choice([0, 1], ROWS)
    frame = pd.DataFrame({"income": rng.normal(50, 15, ROWS).round(2), "age": rng.integers(18, 80, ROWS),
                          "purpose": rng.choice(["car", "home", "education", "business"], ROWS),
                          "housing": rng.choice(["own", "rent", "free"], ROWS), "sex": sex})
    frame["approved"] = ((frame.income + rng.normal(0, 10, ROWS)) > 50).astype(int)
    if planted:
        # A code the bank assigns after the decision, and a text copy of the protected attribute.
        frame["code"] = frame.approved * 10 + rng.integers(0, 3, ROWS)
        frame["mirror"] = np.where(sex == 1, "F", "M")
    else:
        frame["code"] = rng.integers(0, 13, ROWS)
        frame["mirror"] = rng.choice(["F", "M"], ROWS)
    return frame


def dataset_of(frame):
    return BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS, cat_col=CATEGORICAL)


def model_of(dataset):
    # The user's own model: text columns one-hot encoded, the rest passed through.
    text = [c for c in CATEGORICAL if c in dataset.feature_names]
    encoder = make_column_transformer((OneHotEncoder(handle_unknown="ignore"), text), remainder="passthrough")
    pipeline = make_pipeline(encoder, LogisticRegression(max_iter=500))
    pipeline.fit(dataset.features_training, dataset.target_training)
    return Model(model_architecture=pipeline, model_fitted=pipeline)


@pytest.fixture(scope="module")
def tables():
    return {"planted": dataset_of(credit(True, 0)), "control": dataset_of(credit(False, 1))}


def test_leakage_scans_find_both_leaks_and_read_back(library_file, tables):
    project = open_project("credit")
    for name, dataset in tables.items():
        snapshot = project.snapshots.create(name=name, dataset=dataset, bias_params=PARAMS, model=model_of(dataset))
        segments, issues, aggregates = snapshot.scan_leakage()
        assert len(segments) == 1
        found = set(zip(issues.get("name", []), issues.get("feature", [])))
        expected = {("target_leakage_issue", "code"), ("demographic_leakage_issue", "mirror")}
        assert found == (expected if name == "planted" else set())
        assert sorted(aggregates.name) == ["demographic_leakage_issue", "target_leakage_issue"]
        features = len(dataset.feature_names)
        assert list(aggregates.total_issues_tested) == [features, features]

    comparison = project.snapshots.create(name="comparison", dataset=tables["planted"],
                                          comparison_dataset=tables["control"], model=None)
    _, issues, aggregates = comparison.scan_target_leakage_comparison()
    assert list(issues.feature) == ["code"] and list(issues.name) == ["target_leakage_comparison_issue"]
    reverse = project.snapshots.create(name="reverse", dataset=tables["control"],
                                       comparison_dataset=tables["planted"], model=None)
    _, issues, _ = reverse.scan_target_leakage_comparison()
    assert len(issues) == 0

    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}", "PYTHONWARNINGS": "error"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    back, segments = json.loads(done.stdout)
    assert back["planted"] == [["LEAKAGE SOURCES", "completed",
                                [["demographic_leakage_issue", "mirror"], ["target_leakage_issue", "code"]],
                                [["demographic_leakage_issue", 1], ["target_leakage_issue", 1]]]]
    assert back["control"] == [["LEAKAGE SOURCES", "completed", [],
                                [["demographic_leakage_issue", 0], ["target_leakage_issue", 0]]]]
    # The scan stores what it answers: the leak of the base table that the comparison lacks,
    # under the comparison's issue name and its one aggregate.
    assert back["comparison"] == [["LEAKAGE SOURCES", "completed", [["target_leakage_comparison_issue", "code"]],
                                   [["target_leakage_comparison_issue", 1]]]]
    assert back["reverse"] == [["LEAKAGE SOURCES", "completed", [], [["target_leakage_comparison_issue", 0]]]]
    # ... and the segment it answers once: the comparison dataset's segment of the same name is
    # not the one its issues were found in.
    assert segments["comparison"] == segments["reverse"] == [[["0", "kmeans segment 0"]]]
