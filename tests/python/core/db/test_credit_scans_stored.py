"""A new user's run of every scan of the snapshot scans package with its defaults on a
credit-like table, stored through the real event handlers: drift planted in a known tenth of
the features, a feature whose relation to the target flips, a leaking column, a group treated
unfairly by the label, new categories, mixed columns and a fitted scikit-learn model."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import pellar_navlet.core.db  # noqa: F401  (registers the handlers)
from pellar_navlet.core import models
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    AccuracyMetricScan,
    BiasMetricScan,
    CategoricalDataMetricsScan,
    ConceptDriftMetricScan,
    DemographicLeakageScan,
    DistributionChangeMetricScan,
    DriftMetricScan,
    MixedDatatypesMetricScan,
    TargetDriftMetricScan,
    TargetLeakageScan,
)

from handler_stand_ins import Project, Snapshot
from test_event_handlers import read_back

ROWS, COLUMNS = 200_000, 100
DRIFTED = {f"x{i:02d}" for i in range(10)}


def credit_frames():
    rng = np.random.default_rng(21)
    frames = []
    for current in (False, True):
        data = {f"x{i:02d}": rng.normal(0.5 if current and i < 10 else 0.0, 1.0, ROWS) for i in range(COLUMNS - 5)}
        data["region"] = rng.integers(0, 3, ROWS)
        # two categories of the current frame are new
        data["channel"] = rng.integers(0, 5 if current else 3, ROWS)
        group = rng.integers(0, 2, ROWS)
        # the label depends on region 1 in the reference and on region 2 in the current frame,
        # and favours group 0
        score = data["x50"] + 1.5 * (data["region"] == (2 if current else 1)) - 0.8 * group
        label = (score + rng.normal(0, 0.5, ROWS) > 0.5).astype(int)
        data["leak"] = label + rng.normal(0, 0.05, ROWS)
        data["group_proxy"] = group + rng.normal(0, 0.05, ROWS)
        data["group"] = group
        frames.append((pd.DataFrame(data), pd.Series(label, name="default")))
    return frames


@pytest.fixture(scope="module")
def credit():
    (reference, label), (current, current_label) = credit_frames()
    features = [c for c in reference.columns if c != "group"]
    categorical = ["region", "channel"]
    continuous = [c for c in features if c not in categorical]
    half = ROWS // 2

    def simple(frame, target, name, columns=features):
        return SimplePandasDataset(x_train=frame[columns].iloc[:half], y_train=target.iloc[:half],
                                   x_valid=frame[columns].iloc[half:], y_valid=target.iloc[half:],
                                   feature_names=columns, categorical_features=[c for c in categorical if c in columns],
                                   continuous_features=[c for c in columns if c not in categorical],
                                   target_name="default", name=name)

    model = models.Model(LogisticRegression(max_iter=200)).fit(reference[features].iloc[:half], label.iloc[:half])
    def with_groups(rows, name):
        frame, target, group = reference[features].iloc[:rows], label.iloc[:rows], reference["group"].iloc[:rows]
        cut = rows // 2

        def tail(series):
            return series.iloc[cut:].reset_index(drop=True)

        return BiasPandasDataset(x_train=frame.iloc[:cut], y_train=target.iloc[:cut], protected_train=group.iloc[:cut],
                                 x_valid=tail(frame), y_valid=tail(target), protected_valid=tail(group),
                                 col={"features_col": features, "cat_col": categorical, "cont_col": continuous},
                                 target_name="default", name=name)

    # the intake form's free-text columns beside two clean ones
    entered = reference[["x60", "x61"]].copy()
    entered["status"] = np.array(["Active", "closed", "ACTIVE", "Closed"])[np.arange(ROWS) % 4]
    entered["opened"] = np.array(["2024-01-05", "05/01/2024", "20240105", "unknown"])[np.arange(ROWS) % 4]
    # The individual-fairness gaps compare every pair of validation rows: the bias scan reads
    # the first 20,000 rows.
    return dict(reference=simple(reference, label, "reference"), current=simple(current, current_label, "current"),
                model=model, bias=with_groups(ROWS, "bias"), fairness=with_groups(20_000, "fairness"),
                entered=simple(entered, label, "entered", list(entered.columns)))


def stored(project, name, dataset, comparison=None, model=None, bias_params=None):
    snapshot = Snapshot(project, name, dataset, comparison, model)
    snapshot.bias_params = bias_params
    return snapshot


def flagged(result):
    return {issue.feature for issue in result.issues}


def test_every_scan_finds_its_plants_flags_no_control_and_is_stored(library_db, tmp_path, credit):
    project = Project("credit")
    drift = stored(project, "drift", credit["reference"], credit["current"])
    planted = DRIFTED | {"channel"}
    assert flagged(DriftMetricScan.execute(snapshot=drift, drift_measures=["psi", "jensen_shannon"])) == planted
    # p-values left to the defaults are tested at the scan's family-wise level
    assert flagged(DriftMetricScan.execute(snapshot=drift, drift_measures=["kolmogorov_smirnov"])) == planted
    assert flagged(DistributionChangeMetricScan.execute(snapshot=drift, features=None)) == DRIFTED
    assert flagged(CategoricalDataMetricsScan.execute(snapshot=drift, features=None)) == {"channel"}
    assert flagged(ConceptDriftMetricScan.execute(snapshot=drift)) == {"region"}
    base = stored(project, "base", credit["reference"], model=credit["model"])
    assert flagged(TargetLeakageScan.execute(snapshot=base)) == {"leak"}
    assert flagged(DemographicLeakageScan.execute(snapshot=stored(project, "bias", credit["bias"]))) == {"group_proxy"}
    accuracy = AccuracyMetricScan.execute(snapshot=base)
    assert accuracy.issues == [] and accuracy.metrics["accuracy"] > 0.8
    params = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    bias = BiasMetricScan.execute(snapshot=stored(project, "fairness", credit["fairness"], model=credit["model"],
                                                  bias_params=params))
    assert "demographic_parity_above_threshold" in {issue.name for issue in bias.issues}
    mixed = MixedDatatypesMetricScan.execute(snapshot=stored(project, "intake", credit["entered"]), features=None)
    assert flagged(mixed) == {"status", "opened"}

    # The same scans through the scan contract leave stored, completed scans with their issues.
    runs = [(DriftMetricScan, drift, {}), (TargetDriftMetricScan, drift, {}), (ConceptDriftMetricScan, drift, {}),
            (CategoricalDataMetricsScan, drift, {"features": None}), (TargetLeakageScan, base, {})]
    for scan, snapshot, arguments in runs:
        scan.scan(snapshot=snapshot, **arguments)
    rows = read_back(tmp_path / "library.db", tables=["scan", "issue"])
    assert [s["status"] for s in rows["scan"]] == ["COMPLETED"] * len(runs)
    features = {issue["feature"] for issue in rows["issue"]}
    assert planted | {"region", "leak"} <= features
