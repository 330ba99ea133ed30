"""The bias scans of a protected attribute held in pandas' nullable dtypes with gaps (`string`,
`boolean`), through a project stored in a library file: the stored group gaps are those of fairlearn's
MetricFrame over the rows whose attribute is present, and a planted gap is found."""

import sqlite3

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, selection_rate, true_positive_rate
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 4000
# (the protected column's values before gaps, its dtype, privileged, unprivileged)
KINDS = {
    "string": (lambda favoured: np.where(favoured, "city", "village"), "string", ["city"], ["village"]),
    "boolean": (lambda favoured: favoured, "boolean", [True], [False]),
    "object": (lambda favoured: np.where(favoured, "M", "F").astype(object), object, ["M"], ["F"]),
}


def customers(kind, gap, seed=5):
    """Two numeric features decide the label; `gap` adds to the favoured group's score. One row in
    ten misses the protected attribute (pandas' NA, None for objects)."""
    values, dtype, _, _ = KINDS[kind]
    rng = np.random.default_rng(seed)
    favoured = rng.random(ROWS) < 0.5
    frame = pd.DataFrame({"income": rng.normal(0, 1, ROWS), "tenure": rng.normal(0, 1, ROWS)})
    frame["group"] = pd.Series(values(favoured), dtype=dtype)
    frame.loc[rng.random(ROWS) < 0.1, "group"] = None
    score = frame.income + 0.5 * frame.tenure + gap * favoured + rng.normal(0, 0.5, ROWS)
    frame["approved"] = (score > 0.3).astype(int)
    return frame


def reference(dataset, model, params):
    """fairlearn's per-group selection and true positive rates on the validation rows whose
    attribute is present in one of the two groups."""
    protected = pd.Series(np.asarray(dataset.protected_validation, dtype=object).ravel())
    groups = np.where(protected.isin(params.privileged) & protected.notna(), "privileged",
                      np.where(protected.isin(params.unprivileged) & protected.notna(), "unprivileged", "other"))
    frame = MetricFrame(metrics={"demographic_parity": selection_rate, "equal_opportunity": true_positive_rate},
                        y_true=np.asarray(dataset.target_validation),
                        y_pred=model.predict(dataset.features_validation), sensitive_features=groups)
    return frame.by_group


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("gap, found", [(1.5, True), (0.0, False)])
def test_stored_group_values_are_fairlearns_and_only_the_planted_gap_is_found(library_file, kind, gap, found):
    _, _, privileged, unprivileged = KINDS[kind]
    params = BiasParams(protected="group", privileged=privileged, unprivileged=unprivileged,
                        positive_outcome_label=1, negative_outcome_label=0)
    frame = customers(kind, gap)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=params)
    classifier = LogisticRegression().fit(dataset.features_training, dataset.target_training)
    # The model never sees the attribute: the favoured group's positives have lower scores, so its
    # true positive rate falls behind.
    snapshot = open_project("loans").snapshots.create(
        name=f"{kind} {gap}", dataset=dataset, bias_params=params,
        model=Model(model_architecture=classifier, model_fitted=classifier))
    _, issues, aggregates = snapshot.scan_bias_metrics(
        thresholds={"demographic_parity": (0.0, 0.1), "equal_opportunity": (0.0, 0.1)},
        metric_filter=["demographic_parity", "equal_opportunity"])
    assert set(aggregates.name) == {"demographic_parity_above_threshold", "equal_opportunity_above_threshold"}
    expected = reference(dataset, classifier, params)
    with sqlite3.connect(library_file) as database:
        stored = dict(database.execute(
            "SELECT metric.name, metric.value FROM metric JOIN scan ON scan.id = metric.scan_id "
            "JOIN snapshot ON snapshot.id = scan.snapshot_id WHERE snapshot.name = ?", (f"{kind} {gap}",)))
    for metric in ("demographic_parity", "equal_opportunity"):
        gap_measured = expected.loc["privileged", metric] - expected.loc["unprivileged", metric]
        assert stored[metric] == pytest.approx(abs(gap_measured), abs=1e-12)
    assert (len(issues) > 0) == found


@pytest.mark.parametrize("kind", ["string", "boolean"])
def test_the_bias_searches_and_the_repair_run_over_a_nullable_attribute(library_file, kind):
    from pellar_navlet.core.metrics.accuracy import accuracy
    from pellar_navlet.core.metrics.bias import equal_opportunity
    from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline

    _, _, privileged, unprivileged = KINDS[kind]
    params = BiasParams(protected="group", privileged=privileged, unprivileged=unprivileged,
                        positive_outcome_label=1, negative_outcome_label=0)
    dataset = BiasDatasetBuilder.dataset(features=customers(kind, 1.5), label="approved", bias_params=params)
    classifier = LogisticRegression().fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("loans").snapshots.create(
        name=kind, dataset=dataset, bias_params=params, model=Model(model_architecture=classifier,
                                                                     model_fitted=classifier))
    snapshot.scan_bias_metrics_rca(thresholds={"equal_opportunity": (0.0, 0.1)}, metric_filter=["equal_opportunity"])
    snapshot.scan_leakage()
    _, issues, _ = snapshot.scan_bias_sources(auto=True)
    # The favoured group's positive rate is higher wherever its rows are.
    assert "skewed_unpriv_sample" in set(issues.name) or "skewed_priv_sample" in set(issues.name)
    with sqlite3.connect(library_file) as database:
        assert [status for (status,) in database.execute("SELECT status FROM scan")] == ["COMPLETED"] * 3

    baseline = DataPipeline(dataset=dataset, bias_params=params, model=Model(model_architecture=LogisticRegression()),
                            metrics=[accuracy, equal_opportunity], record_to_db=False)
    baseline.run()
    debias = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                            repair_pipeline=RepairResamplePipeline(), record_to_db=False)
    debias.run()
    kpis = debias.get_kpis()
    repaired = debias.get_repaired_dataset()
    predicted = np.asarray(debias.model.predict(repaired.features_validation))
    label = np.asarray(repaired.target_validation)
    protected = pd.Series(np.asarray(repaired.protected_validation, dtype=object).ravel())
    for group, members in (("privileged", privileged), ("unprivileged", unprivileged)):
        positives = (protected.notna() & protected.isin(members)).to_numpy() & (label == 1)
        assert kpis[f"percentage_fn_{group}"] == pytest.approx(100 * np.mean(predicted[positives] == 0))
