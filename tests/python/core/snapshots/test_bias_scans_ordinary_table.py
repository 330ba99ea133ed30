"""The bias metric scans on an ordinary customer table (texts, dates, counts with gaps, a
categorical with an unused level, a "yes"/"no" label): the stored group gaps are fairlearn's, a
planted cut of a group's positive rate is found and a clean control gives nothing over several
seeds, and what is stored reads back in a second process. Predictions a dataset carries are
compared with the label as classes: probabilities there, or classes coded apart from the label's,
are refused before any scan is stored."""

import json
import os
import sqlite3
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import (MetricFrame, demographic_parity_difference, equalized_odds_difference,
                               selection_rate, true_negative_rate, true_positive_rate)

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from ordinary_customers import classifier_of, customers

RATES = {"demographic_parity": selection_rate, "equal_odds_tpr": true_positive_rate,
         "equal_odds_tnr": true_negative_rate, "equal_opportunity": true_positive_rate}
THRESHOLDS = {name: (0.0, 0.1) for name in RATES}
# (the protected column, privileged, unprivileged): one with missing cells, one with a rare group
PROTECTED = {"gender": ("gender", ["M"], ["F"]), "origin": ("origin", ["local"], ["islands"])}


def groups_of(dataset, privileged, unprivileged):
    """Each validation row's group: privileged, unprivileged, or other (a missing cell included)."""
    held = pd.Series(np.asarray(dataset.protected_validation, dtype=object).ravel())
    return np.where(held.notna() & held.isin(privileged), "privileged",
                    np.where(held.notna() & held.isin(unprivileged), "unprivileged", "other"))


def stored_metrics(library_file, snapshot_name):
    with sqlite3.connect(library_file) as database:
        return dict(database.execute(
            "SELECT metric.name, metric.value FROM metric JOIN scan ON scan.id = metric.scan_id "
            "JOIN snapshot ON snapshot.id = scan.snapshot_id WHERE snapshot.name = ?", (snapshot_name,)))


def fairlearn_gaps(label, predicted, groups, positive):
    """fairlearn's per-group rates as the bias scan's gaps, and its two summary differences over
    the rows of the two groups."""
    truth, guess = (np.asarray(label) == positive).astype(int), (np.asarray(predicted) == positive).astype(int)
    by_group = MetricFrame(metrics=RATES, y_true=truth, y_pred=guess, sensitive_features=groups).by_group
    gaps = {name: abs(by_group.loc["privileged", name] - by_group.loc["unprivileged", name]) for name in RATES}
    kept = groups != "other"
    summaries = (demographic_parity_difference(truth[kept], guess[kept], sensitive_features=groups[kept]),
                 equalized_odds_difference(truth[kept], guess[kept], sensitive_features=groups[kept]))
    return gaps, summaries


@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
@pytest.mark.parametrize("protected", sorted(PROTECTED))
def test_the_stored_gaps_are_fairlearns_and_only_a_planted_cut_is_found(library_file, tmp_path, protected, planted):
    column, privileged, unprivileged = PROTECTED[protected]
    params = BiasParams(protected=column, privileged=privileged, unprivileged=unprivileged,
                        positive_outcome_label="yes", negative_outcome_label="no")
    project = open_project("shop")
    found = []
    for seed in range(3 if planted else 4):
        name = f"{protected} {planted} {seed}"
        dataset = BiasDatasetBuilder.dataset(features=customers(seed, planted), label="bought", bias_params=params)
        classifier = classifier_of(dataset)
        snapshot = project.snapshots.create(name=name, dataset=dataset, bias_params=params,
                                            model=Model(model_architecture=classifier, model_fitted=classifier))
        _, issues, aggregates = snapshot.scan_bias_metrics(thresholds=THRESHOLDS, metric_filter=list(RATES))
        assert aggregates.total_issues_tested.tolist() == [1] * len(RATES)
        gaps, (parity, odds) = fairlearn_gaps(dataset.target_validation,
                                              classifier.predict(dataset.features_validation),
                                              groups_of(dataset, privileged, unprivileged), "yes")
        stored = stored_metrics(library_file, name)
        for metric, gap in gaps.items():
            assert stored[metric] == pytest.approx(gap, rel=1e-9, abs=1e-12), metric
        assert stored["demographic_parity"] == pytest.approx(parity, rel=1e-9)
        assert max(stored["equal_odds_tpr"], stored["equal_odds_tnr"]) == pytest.approx(odds, rel=1e-9)
        found.append(sorted(issues.metric))
    if planted:
        # The cut takes purchases, and the model reads the groups from the branch: the group's
        # selection rate falls behind on every seed (the islanders' few purchases leave their
        # true positive rate to chance).
        assert all("demographic_parity" in metrics for metrics in found), found
    else:
        assert found == [[]] * len(found)

    if protected != "gender":
        return
    # A second process reads the snapshots and their scans back from the file.
    script = textwrap.dedent("""
        import json
        from pellar_navlet.core.projects import open as open_project
        project = open_project("shop", create_if_missing=False)
        print(json.dumps({snapshot.name: [sorted(issue.metric for issue in scan.issues)
                                          for scan in snapshot.get_all_scans()]
                          for snapshot in project.snapshots.get_all()}))
    """)
    env = dict(os.environ, PELLAR_NAVLET_DSN=f"sqlite:///{library_file}")
    child = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, check=True, capture_output=True,
                           text=True)
    read_back = json.loads(child.stdout.strip().splitlines()[-1])
    assert read_back == {f"{protected} {planted} {seed}": [metrics] for seed, metrics in enumerate(found)}


def test_predictions_held_as_probabilities_are_refused_and_their_classes_measured(library_file):
    frame = customers(7, planted=True)
    frame["bought"] = (frame.bought == "yes").astype(int)
    params = BiasParams(protected="gender", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                        negative_outcome_label=0)
    plain = BiasDatasetBuilder.dataset(features=frame, label="bought", bias_params=params)
    classifier = classifier_of(plain)
    # The classifier's probability of a purchase for every row, kept beside the label as a user's
    # scoring job writes it.
    probability = classifier.predict_proba(frame[list(plain.features_training.columns)])[:, 1]
    project = open_project("scores")
    scans = [("scan_accuracy_metrics", {}), ("scan_accuracy_metrics_rca", {}),
             ("scan_bias_metrics", dict(thresholds=THRESHOLDS, metric_filter=list(RATES))),
             ("scan_bias_metrics_rca", dict(thresholds={"demographic_parity": (0.0, 0.1)},
                                            metric_filter=["demographic_parity"]))]
    scored = BiasDatasetBuilder.dataset(features=frame.assign(score=probability), label="bought",
                                        prediction="score", bias_params=params)
    snapshot = project.snapshots.create(name="probabilities", dataset=scored, bias_params=params, model=None)
    for operation, options in scans:
        with pytest.raises(ValueError) as refused:
            getattr(snapshot, operation)(**options)
        said = str(refused.value)
        assert said.startswith(f"The predictions 'score' for {operation} hold numbers with a fraction (such as "), said
        assert "(probability >= 0.5).astype(int)" in said, said
    with sqlite3.connect(library_file) as database:
        assert database.execute("SELECT count(*) FROM scan").fetchone() == (0,)

    # Cut at one half, the probabilities are the classifier's classes: the scan measures fairlearn's gaps.
    classes = BiasDatasetBuilder.dataset(features=frame.assign(score=(probability >= 0.5).astype(int)),
                                         label="bought", prediction="score", bias_params=params)
    snapshot = project.snapshots.create(name="classes", dataset=classes, bias_params=params, model=None)
    _, issues, _ = snapshot.scan_bias_metrics(thresholds=THRESHOLDS, metric_filter=list(RATES))
    gaps, _ = fairlearn_gaps(classes.target_validation, classes.prediction_validation,
                             groups_of(classes, ["M"], ["F"]), 1)
    stored = stored_metrics(library_file, "classes")
    for metric, gap in gaps.items():
        assert stored[metric] == pytest.approx(gap, rel=1e-9, abs=1e-12), metric
    assert "demographic_parity" in set(issues.metric)


def test_predictions_coded_apart_from_the_label_are_refused(library_file):
    frame = customers(7, planted=True)
    params = BiasParams(protected="gender", privileged=["M"], unprivileged=["F"], positive_outcome_label="yes",
                        negative_outcome_label="no")
    plain = BiasDatasetBuilder.dataset(features=frame, label="bought", bias_params=params)
    classifier = classifier_of(plain)
    # The scoring job wrote 1 for a purchase predicted, beside the label's "yes" and "no": every
    # rate read 0 and the planted gaps read 0.
    coded = (classifier.predict(frame[list(plain.features_training.columns)]) == "yes").astype(int)
    dataset = BiasDatasetBuilder.dataset(features=frame.assign(predicted=coded), label="bought",
                                         prediction="predicted", bias_params=params)
    snapshot = open_project("coded").snapshots.create(name="coded", dataset=dataset, bias_params=params, model=None)
    for operation, options in (("scan_accuracy_metrics", {}),
                               ("scan_bias_metrics", dict(thresholds=THRESHOLDS, metric_filter=list(RATES)))):
        with pytest.raises(ValueError, match=(
                f"^The predictions 'predicted' for {operation} hold '0', '1', none of which is a class of the "
                "label 'bought' \\('no', 'yes'\\)")):
            getattr(snapshot, operation)(**options)
    with sqlite3.connect(library_file) as database:
        assert database.execute("SELECT count(*) FROM scan").fetchone() == (0,)
