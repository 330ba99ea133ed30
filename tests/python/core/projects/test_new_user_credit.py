"""A data scientist's first hour on an ordinary credit table of 10^5 rows: numbers, two text
categories, a yes/no label, a fifth of one column missing in the comparison data, the income
shifted and one region's share grown. Every snapshot scan of the quick start runs with its
defaults; drift names exactly the planted features, target drift the label whose rate moved with
the income, and no missing value is reported as drift. The bias scan's neighbourhood metrics
compare the text features by their codes, with one warning each."""

import logging
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 100_000
NUMBERS = ["income", "age", "debt_ratio", "gender"]
TEXTS = ["region", "housing"]

PLAIN_OPERATIONS = [
    "scan_accuracy_metrics", "scan_drift_metrics", "scan_target_drift_metrics", "scan_concept_drift_metrics",
    "scan_target_leakage", "scan_sparsity", "scan_outliers", "scan_missing_data", "unknown_missing_categories_scan",
    "scan_distribution_change", "scan_categorical_data_metrics", "scan_mixed_datatypes", "scan_duplicate_rows",
]


def applications(seed, current):
    """Defaults follow income; the current table's income is 15 % higher (so fewer default), its
    east region larger, and a fifth of its debt ratios missing. Age, housing and gender stay."""
    rng = np.random.default_rng(seed)
    income = rng.normal(50.0, 10.0, ROWS) * (1.15 if current else 1.0)
    frame = pd.DataFrame({
        "income": income.round(2),
        "age": rng.integers(20, 70, ROWS).astype(float),
        "debt_ratio": rng.beta(2.0, 5.0, ROWS).round(3),
        "gender": rng.choice([0, 1], ROWS),
        "region": rng.choice(["east", "west", "north", "south"], ROWS, p=[0.55, 0.15, 0.15, 0.15] if current else None),
        "housing": rng.choice(["own", "rent", "free"], ROWS, p=[0.5, 0.4, 0.1]),
    })
    frame["default"] = np.where((income < 45.0) ^ (rng.random(ROWS) < 0.1), "yes", "no")
    if current:
        frame.loc[rng.choice(ROWS, ROWS // 5, replace=False), "debt_ratio"] = np.nan
    return frame


def fitted_model(frame, numbers=NUMBERS):
    prepare = ColumnTransformer([("numbers", SimpleImputer(), numbers), ("texts", OneHotEncoder(), TEXTS)])
    classifier = make_pipeline(prepare, LogisticRegression(max_iter=500)).fit(frame[numbers + TEXTS], frame["default"])
    return Model(model_architecture=classifier, model_fitted=classifier)


@pytest.fixture(scope="module")
def tables():
    return applications(0, False), applications(1, True)


@pytest.fixture
def project(library_file):
    return open_project("credit")


def measure_names(frame):
    return frame.measure.map(lambda m: getattr(m, "__name__", m))


def test_every_quick_start_scan_runs_with_defaults_and_drift_names_the_plants(project, tables, caplog):
    base, current = tables
    snapshot = project.snapshots.create(
        name="applications", model=fitted_model(base),
        dataset=SimpleDatasetBuilder.dataset(features=base, label="default"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=current, label="default"))
    answers = {}
    with caplog.at_level(logging.WARNING):
        for operation in PLAIN_OPERATIONS:
            answers[operation] = getattr(snapshot, operation)()
            assert len(answers[operation]) == 3, operation

    _, issues, aggregates = answers["scan_drift_metrics"]
    assert set(issues.feature) == {"income", "region"}
    assert not any(isinstance(v, float) and math.isnan(v) for v in issues.value)
    # The missing debt ratios are left out of the test, so all three measures test that column.
    tested = aggregates[measure_names(aggregates) == "kolmogorov_smirnov"]
    assert set(tested.total_issues_tested) == {4}

    _, target_issues, _ = answers["scan_target_drift_metrics"]
    assert set(target_issues.feature) == {"default"}
    assert "kolmogorov_smirnov" not in set(measure_names(target_issues))
    assert "Drift measure 'kolmogorov_smirnov' compares numbers only; default is not numeric" in caplog.text

    stored = snapshot.get_all_scans()
    assert len(stored) == len(PLAIN_OPERATIONS)


def test_bias_scans_with_defaults_take_text_features_into_neighbourhoods_as_indicators(project, tables, caplog):
    base = tables[0]
    params = BiasParams(protected="gender", privileged=[1], unprivileged=[0],
                        positive_outcome_label="yes", negative_outcome_label="no")
    snapshot = project.snapshots.create(
        # The protected column is kept apart from the features, so the model does without it.
        name="fairness", model=fitted_model(base, numbers=["income", "age", "debt_ratio"]), bias_params=params,
        dataset=BiasDatasetBuilder.dataset(features=base, label="default", bias_params=params))
    with caplog.at_level(logging.WARNING):
        segments, issues, aggregates = snapshot.scan_bias_metrics(thresholds=None)
        snapshot.scan_demographic_leakage()
    warned = [r.getMessage() for r in caplog.records if "compares rows by their numbers" in r.getMessage()]
    # Their sorted codes would make neighbours of the regions and housings that sort together.
    assert warned == [
        f"Bias metric '{metric}' compares rows by their numbers: 'region', 'housing' enter as one indicator per value."
        for metric in ("individual_fairness", "individual_fairness_cf")]
    tested = set(aggregates.metric.map(lambda m: getattr(m, "__name__", m)))
    assert {"individual_fairness", "individual_fairness_cf"} <= tested
    # Gender plays no part in the defaults: no gap is large.
    assert issues.empty
