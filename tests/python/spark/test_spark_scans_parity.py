"""A credit-like table with planted drift, scanned as a new user would as pandas and as Spark datasets:
the drift snapshot scans flag the same issues on both."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark

KINDS = dict(target_name="approved", categorical_features=["region"], continuous_features=["income", "age"])
BOUNDS = {"psi": (0.0, 0.2), "jensen_shannon": (0.0, 0.1)}


def credit(rows, seed, income_shift):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50.0 + income_shift, 10.0, rows), "age": rng.normal(40.0, 8.0, rows),
                          "region": rng.choice(["north", "south"], rows)})
    frame["approved"] = (frame.income + rng.normal(0, 5, rows) > 52).astype("int64")
    return frame


def dataset(spark, frame, kind):
    names = ["income", "age", "region"]
    if kind == "pandas":
        return SimplePandasDataset(x_train=frame[names], y_train=frame["approved"], feature_names=names, **KINDS)
    return SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **KINDS)


def test_the_drift_scan_flags_the_same_issues_on_both_backends(spark, library_file):
    base, comparison = credit(400, 1, 0.0), credit(300, 2, 12.0)
    project = open_project("credit")
    found = {}
    for kind in ("pandas", "spark"):
        snapshot = project.snapshots.create(name=f"drift-{kind}", dataset=dataset(spark, base, kind),
                                            comparison_dataset=dataset(spark, comparison, kind), model=None)
        # The bounds named, both backends judge them as given; at the default bounds the pandas
        # scan also asks whether a crossing is more than chance, which the Spark scan does not yet.
        _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"], thresholds=BOUNDS)
        found[kind] = sorted(map(repr, issues[["name", "feature"]].values.tolist()))
        _, by_default, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"])
        found[kind, "default"] = set(map(repr, by_default[["name", "feature"]].values.tolist()))
    assert found["spark"] == found["pandas"] and any("'income'" in row for row in found["spark"])
    assert found["pandas", "default"] <= found["spark", "default"]
    assert {row for row in found["pandas", "default"] if "'income'" in row} == {
        row for row in found["spark"] if "'income'" in row}


def test_the_accuracy_scan_runs_the_model_on_the_executors_and_flags_the_same_issues(spark, library_file):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from pellar_navlet.core.models.model import Model
    from sklearn.linear_model import LogisticRegression

    frame = credit(300, 4, 0.0)
    names = ["income", "age"]
    # A model trained on flipped labels: accuracy well under the threshold.
    model = LogisticRegression().fit(frame[names], 1 - frame.approved)
    kinds = dict(target_name="approved", continuous_features=names, feature_names=names)
    found = {}
    project = open_project("credit-accuracy")
    for kind in ("pandas", "spark"):
        if kind == "pandas":
            data = SimplePandasDataset(x_train=frame[names], y_train=frame.approved, x_valid=frame[names],
                                       y_valid=frame.approved, **kinds)
        else:
            rows = spark.createDataFrame(frame[names + ["approved"]])
            data = SimpleSparkDataset(training_data=rows, validation_data=rows, **kinds)
        snapshot = project.snapshots.create(name=f"accuracy-{kind}", dataset=data, model=Model(model_fitted=model))
        _, issues, _ = snapshot.scan_accuracy_metrics()
        found[kind] = sorted(map(repr, issues[["name", "feature", "value"]].values.tolist()))
    assert found["spark"] == found["pandas"] and any("'accuracy_below_threshold'" in row for row in found["spark"])


def unfair_credit(rows, seed):
    """Stored predictions that follow income for gender 1 and are a coin that seldom approves for gender 0:
    a gap in approval rates and in how alike neighbours are treated."""
    rng = np.random.default_rng(seed)
    frame = credit(rows, seed, 0.0)
    frame["gender"] = rng.integers(0, 2, rows)
    coin = (rng.random(rows) < 0.2).astype("int64")
    frame["predicted"] = np.where(frame.gender == 0, coin, (frame.income > 52).astype("int64"))
    return frame


def bias_dataset(spark, frame, kind):
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset
    from pellar_navlet.spark.datasets import BiasSparkDataset

    names = ["income", "age", "region"]
    roles = dict(target_name="approved", protected_name="gender", prediction_name="predicted")
    if kind == "pandas":
        parts = {}
        for split in ("train", "valid"):
            parts.update({f"x_{split}": frame[names], f"y_{split}": frame.approved,
                          f"protected_{split}": frame.gender, f"prediction_{split}": frame.predicted})
        return BiasPandasDataset(col={"features_col": names, "cat_col": ["region"], "cont_col": ["income", "age"]},
                                 **parts, **roles)
    rows = spark.createDataFrame(frame[names + ["gender", "approved", "predicted"]])
    return BiasSparkDataset(training_data=rows, validation_data=rows, feature_names=names + ["gender", "predicted"],
                            categorical_features=["region", "gender"], continuous_features=["income", "age", "predicted"],
                            **roles)


def test_the_bias_scan_flags_the_same_unfair_group_on_both_backends(spark, library_file, caplog):
    from pellar_navlet.core.biasparams import BiasParams

    # 1,200 rows: the gap in how alike neighbours are treated is tested with the largest variance
    # its rows can have, and on 400 rows it is within chance of its bound.
    frame = unfair_credit(1200, 6)
    params = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    project = open_project("credit-bias")
    found = {}
    for kind in ("pandas", "spark"):
        snapshot = project.snapshots.create(name=f"bias-{kind}", dataset=bias_dataset(spark, frame, kind), model=None,
                                            bias_params=params)
        caplog.clear()
        _, issues, _ = snapshot.scan_bias_metrics(thresholds=None)
        assert "is held by no row" not in caplog.text
        found[kind] = [(name, round(value, 12)) for name, value in sorted(zip(issues.name, issues.metric_value))]
    assert found["spark"] == found["pandas"]
    assert {"demographic_parity_above_threshold", "individual_fairness_above_threshold"} <= {n for n, _ in found["spark"]}


def test_bias_parameters_missing_from_a_spark_protected_column_are_named(spark, library_file, caplog):
    from pellar_navlet.core.biasparams import BiasParams

    params = BiasParams(protected="gender", privileged=[2], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    snapshot = open_project("credit-bias-values").snapshots.create(
        name="bias-spark", dataset=bias_dataset(spark, unfair_credit(60, 3), "spark"), model=None, bias_params=params)
    snapshot.scan_bias_metrics(thresholds=None)
    warned = [r.getMessage() for r in caplog.records if "is held by no row" in r.getMessage()]
    assert len(warned) == 1 and warned[0].startswith("The privileged value 2 ") and "0" in warned[0].split(": ")[-1]


def with_gaps(frame, seed, share=0.2):
    """The frame with about `share` of each feature's cells missing, at random rows."""
    rng = np.random.default_rng(seed)
    gapped = frame.copy()
    gapped["region"] = gapped["region"].astype(object)
    for name in ("income", "age", "region"):
        gapped.loc[rng.random(len(frame)) < share, name] = None if name == "region" else np.nan
    return gapped


def test_a_clean_pair_with_gaps_on_both_sides_drifts_on_neither_backend(spark, library_file, caplog):
    from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
    from pellar_navlet.core.measures import DRIFT_MEASURES
    from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi
    from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_scan

    caplog.set_level(logging.INFO)
    base, comparison = with_gaps(credit(3000, 1, 0.0), 7), with_gaps(credit(3000, 2, 0.0), 8)
    project = open_project("credit-gaps")
    found, values, datasets = {}, {}, {}
    for kind in ("pandas", "spark"):
        datasets[kind] = (dataset(spark, base, kind), dataset(spark, comparison, kind))
        snapshot = project.snapshots.create(name=f"gaps-{kind}", dataset=datasets[kind][0],
                                            comparison_dataset=datasets[kind][1], model=None)
        caplog.clear()
        _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"])
        found[kind] = issues[["name", "feature"]].values.tolist()
        # The numeric features' missing cells are counted and logged as left out, on either backend.
        for name in ("income", "age"):
            line = (f"Feature {name}: {int(base[name].isna().sum())} missing cell(s) of the base dataset and "
                    f"{int(comparison[name].isna().sum())} of the comparison dataset are left out of its numeric "
                    "drift measures.")
            assert line in caplog.messages, (kind, name)
        assert not any(message.startswith("Feature region:") for message in caplog.messages)
        measured = drift_scan.calculate_drift_measures(snapshot=snapshot, features=["income", "age", "region"],
                                                       drift_functions=DRIFT_MEASURES[:2], log=logging.getLogger("gaps"))
        values[kind] = {(feature, name): record.value for feature, records in measured.items()
                        for name, record in records.items()}
    assert found["spark"] == found["pandas"] == []
    # The breakpoints differ by the backends' deviations (population against sample), the
    # values by little; on the same breakpoints they are the same.
    assert values["spark"].keys() == values["pandas"].keys() and len(values["spark"]) == 6
    for key, value in values["pandas"].items():
        assert values["spark"][key] == pytest.approx(value, abs=0.01), key
    assert values["spark"][("region", "psi")] == pytest.approx(values["pandas"][("region", "psi")], rel=1e-12)
    for name in ("income", "age"):
        edges = calculate_histogram_bin_breakpoints(*datasets["pandas"], name)
        sides = [(d.feature(name) for d in datasets[kind]) for kind in ("pandas", "spark")]
        (pa, pb), (sa, sb) = [tuple(side) for side in sides]
        for measure in (psi, jensen_shannon):
            assert measure(sa, sb, breakpoints=edges).value == pytest.approx(measure(pa, pb, breakpoints=edges).value,
                                                                          rel=1e-12), (name, measure.__name__)


def kept_protected_issues(spark, frame, model, label, project_name):
    """The demographic parity issues and tests of a bias dataset of `frame` on each backend, its
    protected `gender` kept among the features, scanned with `model`."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.spark.datasets import BiasSparkDatasetBuilder

    params = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    project = open_project(project_name)
    found = {}
    for kind, builder, rows in (("pandas", BiasDatasetBuilder, frame),
                                ("spark", BiasSparkDatasetBuilder, spark.createDataFrame(frame))):
        data = builder.dataset(features=rows, label=label, bias_params=params, cat_col=["gender"],
                               remove_protected_from_features=False, train_valid_test_splits=(0.5, 0.5, 0.0))
        assert "gender" in data.feature_names
        snapshot = project.snapshots.create(name=kind, dataset=data, model=model, bias_params=params)
        _, issues, aggregates = snapshot.scan_bias_metrics(thresholds={"demographic_parity": (0.0, 0.1)},
                                                           metric_filter=["demographic_parity"])
        found[kind] = (sorted(issues.name), int(aggregates.total_issues_tested.sum()))
    return found


@pytest.mark.parametrize("unfair", [True, False], ids=["planted", "clean"])
def test_a_model_that_reads_the_kept_protected_feature_predicts_on_both_backends(spark, library_file, unfair):
    # remove_protected_from_features=False keeps gender a feature: the model is fitted on it and
    # must receive it on the executors too.
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.models.model import Model

    rng = np.random.default_rng(8)
    frame = credit(1200, 8, 0.0)[["income", "age", "approved"]]
    frame["gender"] = rng.integers(0, 2, len(frame))
    # Planted: the model approves only gender 1 (those above the income bar); clean: income alone.
    taught = frame.approved * frame.gender if unfair else frame.approved
    features = ["income", "age", "gender"]
    model = Model(model_fitted=DecisionTreeClassifier(max_depth=4, random_state=0).fit(frame[features], taught))
    found = kept_protected_issues(spark, frame, model, "approved", "kept-protected")
    assert found["spark"][0] == (["demographic_parity_above_threshold"] if unfair else [])
    assert found["pandas"][0] == found["spark"][0] and found["spark"][1] == 1


@pytest.mark.parametrize("unfair", [True, False], ids=["planted", "clean"])
def test_a_kept_protected_feature_reaches_a_model_that_names_a_date_it_is_not_handed(spark, library_file, unfair):
    # The model was fitted beside a date column, which neither backend's dataset counts among its
    # features: its inputs are not all handed, so they are derived from the rows, the kept
    # protected column among them, and its pipeline picks by name the columns it reads.
    from sklearn.compose import ColumnTransformer
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline

    from pellar_navlet.core.models.model import Model

    rng = np.random.default_rng(3)
    frame = credit(800, 3, 0.0)[["income", "approved"]]
    frame["gender"] = rng.integers(0, 2, len(frame))
    frame["signup"] = pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 300, len(frame)), unit="D")
    taught = frame.approved * frame.gender if unfair else frame.approved
    pipeline = make_pipeline(ColumnTransformer([("read", "passthrough", ["income", "gender"])]),
                             LogisticRegression(max_iter=1000))
    pipeline.fit(frame.drop(columns="approved"), taught)
    found = kept_protected_issues(spark, frame, Model(model_fitted=pipeline), "approved", "kept-protected-date")
    assert found["spark"] == found["pandas"] == ((["demographic_parity_above_threshold"] if unfair else []), 1)


def test_a_spark_count_that_fails_keeps_the_bias_findings_and_says_they_are_not_tested_against_chance(
        spark, library_file, caplog, monkeypatch):
    from pyspark.sql.group import GroupedData

    from pellar_navlet.core.biasparams import BiasParams

    params = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    snapshot = open_project("credit-bias").snapshots.create(
        name="bias", dataset=bias_dataset(spark, unfair_credit(400, 6), "spark"), model=None, bias_params=params)
    _, counted, _ = snapshot.scan_bias_metrics(thresholds=None)
    tested = {name for name, record in zip(counted.name, counted.record) if "p_value" in record}
    assert "demographic_parity_above_threshold" in tested

    def lost(self):
        raise RuntimeError("the executors were lost\n\tat a frame of the JVM")

    monkeypatch.setattr(GroupedData, "count", lost)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        _, uncounted, _ = snapshot.scan_bias_metrics(thresholds=None)
    assert set(counted.name) <= set(uncounted.name)
    assert not any(record and "p_value" in record for record in uncounted.record)
    assert ("The bias scan could not count the rows of its predictions and labels on Spark to test its findings "
            "against chance (RuntimeError: the executors were lost): its findings are kept without that test."
            ) in caplog.messages
