"""Root-cause scans of datasets that are not pandas-backed run the dataset trees: datasets
reporting the Spark backend over pandas frames, searched through the dataset interface."""

import re

import numpy as np
import pandas as pd
import pytest

from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models
from pellar_navlet.core.datasets.backend import DataBackend
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project

from noisy_loans import CATEGORICAL, FEATURES, noisy_loans
from text_columns import is_text



class ElsewhereDataset(SimplePandasDataset):
    """A dataset whose rows are reached only through the dataset interface."""

    @property
    def data_backend(self):
        return DataBackend.SPARK


def elsewhere(frame, target, name, **splits):
    features = list(frame.columns)
    categorical = [c for c in features if is_text(frame[c])]
    return ElsewhereDataset(x_train=frame, y_train=target, feature_names=features, categorical_features=categorical,
                            continuous_features=[f for f in features if f not in categorical],
                            target_name=target.name, name=name, **splits)


@pytest.fixture
def project(library_file):
    return open_project("dataset trees")


def segment_rules(segments, issues):
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [by_name[s] for s in issues["segment"]]


def test_feature_drift_scan_of_a_non_pandas_dataset_finds_the_planted_region(project):
    rng = np.random.default_rng(0)

    def frame(shift):
        age = rng.integers(18, 90, 4000).astype(float)
        region = rng.choice(["north", "south", "east"], 4000).astype(object)
        income = rng.normal(50, 10, 4000)
        if shift:
            income[(age > 75) & (region == "north")] += 12
        return pd.DataFrame({"age": age, "region": region, "income": income})

    target = pd.Series(np.zeros(4000, dtype=int), name="t")
    base, comparison = elsewhere(frame(False), target, "reference"), elsewhere(frame(True), target, "current")
    snapshot = project.snapshots.create(name="drift", dataset=base, comparison_dataset=comparison, model=None)
    segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"])
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    rules = segment_rules(segments, above)
    # Every reported segment lies in the planted region (the smallest segments at its edge cross
    # the threshold by chance too, and are not reported).
    lower_bounds = [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
    assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 75, rules

    clean = project.snapshots.create(name="clean", dataset=elsewhere(frame(False), target, "reference"),
                                     comparison_dataset=elsewhere(frame(False), target, "current"), model=None)
    _, clean_issues, _ = clean.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"])
    assert not (clean_issues["name"] == "feature_drift_RCA_above_threshold").any()


def test_accuracy_scan_of_a_non_pandas_dataset_finds_the_wrong_group(project):
    rng = np.random.default_rng(3)
    n = 6000
    frame = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "north": rng.integers(0, 2, n)})
    truth = (frame["age"] > 40).astype(int)
    h = n // 2
    # Trained on labels that are wrong for northerners over 60, checked on the right ones.
    taught = truth.copy()
    wrong = (frame["age"] > 60) & (frame["north"] == 1)
    taught[wrong] = 1 - taught[wrong]
    model = models.Model(DecisionTreeClassifier(max_depth=4, random_state=0)).fit(frame.iloc[:h], taught.iloc[:h])
    label = truth.rename("y")
    data = ElsewhereDataset(x_train=frame.iloc[:h], y_train=label.iloc[:h], x_valid=frame.iloc[h:].reset_index(drop=True),
                            y_valid=label.iloc[h:].reset_index(drop=True), target_name="y",
                            feature_names=["age", "north"], categorical_features=["north"],
                            continuous_features=["age"], name="loans")
    snapshot = project.snapshots.create(name="accuracy", dataset=data, model=model)
    segments, issues, aggregates = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                                      thresholds={"accuracy": (0.6, 1.0)})
    rules = segment_rules(segments, issues)
    lower_bounds = [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
    assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 59, rules
    assert list(aggregates["name"]) == ["accuracy_RCA_below_threshold"]


@pytest.mark.parametrize("size", [20000, 6000])
@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_accuracy_scan_of_a_non_pandas_dataset_reports_only_what_chance_does_not_explain(project, planted, size):
    # Small segments of a model right 70% of the time fall under 0.6 by chance alone: they are
    # not reported; the wrongly taught region is.
    # On 3,000 validation rows `age` over 75 for both regions, where the plant is diluted to about
    # 0.53, is within chance of 0.6 at the segment's level: the tree splits it further, down to the
    # northerners there (0.31 on 283 rows).
    rows, model = noisy_loans(size, 2, planted)
    h = len(rows) // 2
    data = ElsewhereDataset(x_train=rows.iloc[:h][FEATURES], y_train=rows.y.iloc[:h],
                            x_valid=rows.iloc[h:][FEATURES].reset_index(drop=True),
                            y_valid=rows.y.iloc[h:].reset_index(drop=True), target_name="y", feature_names=FEATURES,
                            categorical_features=CATEGORICAL, continuous_features=["age"], name="loans")
    snapshot = project.snapshots.create(name="accuracy", dataset=data, model=model)
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.6, 1.0)})
    rules = segment_rules(segments, issues)
    if planted:
        lower_bounds = [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
        assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 74, rules
    else:
        assert rules == []


@pytest.mark.parametrize("backend", ["pandas", "elsewhere"])
def test_a_whole_table_within_chance_of_the_accuracy_bound_is_no_root_cause_segment(project, backend):
    """The clean loans' model is right on 0.700 of 3,000 validation rows, under a bound of 0.71 and
    within chance of it by statsmodels' score test of one proportion: the search reports neither the
    whole table nor a part of it."""
    from statsmodels.stats.proportion import proportions_ztest

    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    rows, model = noisy_loans(6000, 2, False)
    h = len(rows) // 2
    kind = SimplePandasDataset if backend == "pandas" else ElsewhereDataset
    validation = rows.iloc[h:].reset_index(drop=True)
    data = kind(x_train=rows.iloc[:h][FEATURES], y_train=rows.y.iloc[:h], x_valid=validation[FEATURES],
                y_valid=validation.y, target_name="y", feature_names=FEATURES, categorical_features=CATEGORICAL,
                continuous_features=["age"], name="loans")
    right = np.asarray(model.predict(validation[FEATURES])).ravel() == validation.y.to_numpy()
    assert right.mean() < 0.71
    assert proportions_ztest(right.sum(), len(right), value=0.71, alternative="smaller", prop_var=0.71)[1] > 0.05
    snapshot = project.snapshots.create(name="accuracy", dataset=data, model=model)
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.71, 1.0)})
    assert segment_rules(segments, issues) == []
