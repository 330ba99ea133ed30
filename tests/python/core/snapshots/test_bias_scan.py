"""The bias metric scan on a bias dataset whose label favours one group."""

import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core import models
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import BiasMetricScan
from pellar_navlet.core.snapshots.types import SnapshotScanType

PARAMS = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                    negative_outcome_label=0)


def favouring(gap, seed=1, n=4000):
    rng = np.random.default_rng(seed)
    group = pd.Series(rng.integers(0, 2, n), name="group")
    x = pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.normal(0, 1, n)})
    y = pd.Series(((x.a + gap * group + rng.normal(0, 0.5, n)) > 0.8).astype(int), name="y")
    h = n // 2

    def tail(s):
        return s.iloc[h:].reset_index(drop=True)

    dataset = BiasPandasDataset(x_train=x.iloc[:h], y_train=y.iloc[:h], protected_train=group.iloc[:h],
                                x_valid=tail(x), y_valid=tail(y), protected_valid=tail(group),
                                col={"features_col": ["a", "b"], "cat_col": [], "cont_col": ["a", "b"]},
                                target_name="y", name="bias")
    return dataset, models.Model(LogisticRegression()).fit(x.iloc[:h], y.iloc[:h])


class Snapshot:
    def __init__(self, dataset, model=None, bias_params=PARAMS):
        self.dataset, self.model, self.bias_params, self.comparison_dataset = dataset, model, bias_params, None


@pytest.mark.parametrize("gap, unfair", [(1.5, True), (0.0, False)])
def test_bias_gaps_on_the_upper_side_are_found(bus, gap, unfair):
    dataset, model = favouring(gap)
    _, issues, aggregates = BiasMetricScan.scan(snapshot=Snapshot(dataset, model),
                                                metric_filter=["equal_opportunity", "demographic_parity"])
    assert ("equal_opportunity_above_threshold" in set(issues.get("name", []))) == unfair
    assert list(aggregates["name"]) == ["demographic_parity_above_threshold", "equal_opportunity_above_threshold"]
    assert bus.records[0].scan_type == SnapshotScanType.ACCURACY_METRICS
    assert all(value >= 0 for value in bus.records[0].result.metrics.values())


@pytest.mark.parametrize(
    "snapshot, message",
    [
        (lambda d, m: Snapshot(d, None, None), "it has no model and the dataset does not provide predictions."),
        (lambda d, m: Snapshot(d, m, None), "it has no bias paramaters."),
        (lambda d, m: Snapshot(object.__new__(type("Plain", (), {"has_predictions": False})), m),
         "it does not contain a bias dataset."),
    ],
)
def test_prerequisites_in_their_order(caplog, snapshot, message):
    dataset, model = favouring(1.0)
    caplog.set_level(logging.INFO, logger="scan_bias_metrics")
    with pytest.raises(ValueError, match="^Unable to scan for bias issues on this snapshot as " + message.replace(".", r"\.")):
        BiasMetricScan.execute(snapshot=snapshot(dataset, model))
    assert [r.getMessage() for r in caplog.records] == ["Starting scan execution."]


def test_parameters_advertise_the_upper_side_defaults():
    parameters = BiasMetricScan.get_scan_parameters()
    assert set(parameters["thresholds"].values()) == {(0.0, 0.1)}
    assert (parameters["ignore_lower_threshold"], parameters["ignore_upper_threshold"]) == (True, False)
    assert "bias metrics are below" in BiasMetricScan.get_description()
