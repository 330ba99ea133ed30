"""The whole-dataset metric scans report a value beyond its bound only where chance does not
explain it at the validation rows measured, and each finding carries those rows, the groups'
rates and the gap's direction. The p-values are statsmodels', the gaps fairlearn's."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core import models
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import AccuracyMetricScan, BiasMetricScan

PARAMS = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                    negative_outcome_label=0)
THRESHOLDS = {"demographic_parity": (0.0, 0.1), "equal_opportunity": (0.0, 0.1)}


class StandInSnapshot:
    def __init__(self, dataset, model=None, bias_params=None):
        self.dataset, self.model, self.bias_params, self.comparison_dataset = dataset, model, bias_params, None


def bias_dataset(gap, seed, train, valid):
    """Labels that favour group 1 by `gap` (on the score's scale) and a model fitted on them."""
    rng = np.random.default_rng(seed)
    n = train + valid
    group = pd.Series(rng.integers(0, 2, n), name="group")
    x = pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.normal(0, 1, n), "g": group.astype(float)})
    y = pd.Series(((x.a + gap * group + rng.normal(0, 0.5, n)) > 0.3).astype(int), name="y")

    def head(s):
        return s.iloc[:train].reset_index(drop=True)

    def tail(s):
        return s.iloc[train:].reset_index(drop=True)

    dataset = BiasPandasDataset(x_train=head(x), y_train=head(y), protected_train=head(group), x_valid=tail(x),
                                y_valid=tail(y), protected_valid=tail(group),
                                col={"features_col": ["a", "b", "g"], "cat_col": [], "cont_col": ["a", "b", "g"]},
                                target_name="y", name="bias")
    return dataset, models.Model(LogisticRegression()).fit(head(x), head(y))


def scan_bias(dataset, model):
    return BiasMetricScan.scan(snapshot=StandInSnapshot(dataset, model=model, bias_params=PARAMS),
                               thresholds=THRESHOLDS, metric_filter=list(THRESHOLDS))


def test_a_gap_a_few_hundred_validation_rows_show_by_chance_is_no_finding(bus):
    """No gap in the labels: over twenty small validation splits the raw gaps cross 0.1 now and
    then, and none is reported."""
    crossed = 0
    for seed in range(20):
        dataset, model = bias_dataset(0.0, seed, train=600, valid=150)
        _, issues, aggregates = scan_bias(dataset, model)
        crossed += sum(value > 0.1 for value in bus.records[-1].result.metrics.values())
        assert issues.empty, issues[["name", "metric_value", "record"]]
        assert set(aggregates["total_issues_tested"]) == {1} and set(aggregates["issues_found"]) == {0}
    assert crossed > 0


def test_a_real_gap_is_reported_with_its_rows_direction_and_statsmodels_p_value(bus):
    from fairlearn.metrics import demographic_parity_difference
    from statsmodels.stats.proportion import test_proportions_2indep

    dataset, model = bias_dataset(1.5, 3, train=2000, valid=2000)
    _, issues, aggregates = scan_bias(dataset, model)
    found = issues.set_index("name")
    record = found.loc["demographic_parity_above_threshold", "record"]
    predictions = np.asarray(model.predict(dataset.features_validation))
    group = np.asarray(dataset.protected_validation)
    selected = [int(((group == g) & (predictions == 1)).sum()) for g in (1, 0)]
    counted = [int((group == g).sum()) for g in (1, 0)]
    assert record["rows"] == len(predictions) == 2000
    assert record["privileged"] == (selected[0], counted[0]) and record["unprivileged"] == (selected[1], counted[1])
    assert record["direction"] == "privileged above unprivileged"
    reference = test_proportions_2indep(selected[0], counted[0], selected[1], counted[1], value=0.1,
                                        method="agresti-caffo", compare="diff", alternative="larger").pvalue
    assert record["p_value"] == pytest.approx(reference, rel=1e-9, abs=1e-300)
    assert record["level"] == pytest.approx(0.05 / 2)
    gap = demographic_parity_difference(dataset.target_validation, predictions, sensitive_features=group)
    assert found.loc["demographic_parity_above_threshold", "metric_value"] == pytest.approx(gap)
    assert "on 2000 validation rows" in found.loc["demographic_parity_above_threshold", "error_overview"]
    assert aggregates.set_index("name").loc["demographic_parity_above_threshold", "issues_found"] == 1


def accuracy_dataset(flipped, rows, seed=0):
    """A model fitted on clean labels, judged on validation labels a share of which is flipped."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"a": rng.normal(0, 1, 2 * rows)})
    y = pd.Series((x.a > 0).astype(int), name="y")
    valid_y = y.iloc[rows:].reset_index(drop=True).copy()
    turned = rng.random(rows) < flipped
    valid_y[turned] = 1 - valid_y[turned]
    dataset = SimplePandasDataset(x_train=x.iloc[:rows], y_train=y.iloc[:rows],
                                  x_valid=x.iloc[rows:].reset_index(drop=True), y_valid=valid_y,
                                  feature_names=["a"], target_name="y", continuous_features=["a"])
    return dataset, models.Model(LogisticRegression()).fit(x.iloc[:rows], y.iloc[:rows])


@pytest.mark.parametrize("flipped, rows, reported", [(0.6, 60, False), (0.7, 2000, True)])
def test_an_accuracy_below_its_bound_is_reported_only_beyond_chance(bus, flipped, rows, reported):
    from statsmodels.stats.proportion import proportions_ztest

    dataset, model = accuracy_dataset(flipped, rows)
    _, issues, aggregates = AccuracyMetricScan.scan(snapshot=StandInSnapshot(dataset, model=model),
                                                    metric_filter=["accuracy"])
    accuracy = bus.records[-1].result.metrics["accuracy"]
    assert accuracy < 0.5
    assert (not issues.empty) == reported
    if reported:
        record = issues.iloc[0]["record"]
        hits = int(round(accuracy * rows))
        assert record["rows"] == rows and record["counted"] == (hits, rows)
        reference = proportions_ztest(hits, rows, value=0.5, alternative="smaller", prop_var=0.5)[1]
        assert record["p_value"] == pytest.approx(reference, rel=1e-9, abs=1e-300)
    assert aggregates.set_index("name").loc["accuracy_below_threshold", "total_issues_tested"] == 1


def test_a_replaced_calculation_is_tested_against_its_bounds_as_it_answers(bus, monkeypatch):
    dataset, model = bias_dataset(0.0, 0, train=600, valid=150)
    monkeypatch.setattr(BiasMetricScan, "calculate_metrics",
                        staticmethod(lambda snapshot, bias_params, bias_metric_functions: {"demographic_parity": 0.4}))
    _, issues, _ = BiasMetricScan.scan(snapshot=StandInSnapshot(dataset, model=model, bias_params=PARAMS),
                                       thresholds=THRESHOLDS, metric_filter=["demographic_parity"])
    assert list(issues["name"]) == ["demographic_parity_above_threshold"]
