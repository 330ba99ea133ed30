"""The bias-source scan as a new user runs it on a credit table of 10^5 rows in a SQLite file: the
unprivileged group's approvals are withdrawn in one region and age band, and one column mirrors
the protected attribute. Both scan modes flag the mirror as a proxy; the automatic scan names the
planted region and age band, the clustering scan the clusters that hold it; a clean control table
raises no finding; a new process reads the stored rows back."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.cluster import KMeans
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

import planted_credit
from planted_credit import PARAMS, planted_rows

ROWS = 100_000

READ_BACK = """
import json
from pellar_navlet.core.projects import open as open_project
project = open_project("credit", create_if_missing=False)
out = {}
for snapshot in project.snapshots.get_all():
    out[snapshot.name] = [[s.type, s.status.value, len(s.segments), sorted({(i.issue, i.feature) for i in s.issues})]
                          for s in snapshot.get_all_scans()]
print(json.dumps(out))
"""


def credit(planted, seed=0):
    return planted_credit.credit(ROWS, planted, seed)


@pytest.fixture(scope="module")
def tables():
    return {"planted": credit(True), "control": credit(False, seed=1)}


def snapshot_of(project, name, frame):
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS, cat_col=["region"])
    classifier = RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2)
    classifier.fit(dataset.features_training, dataset.target_training)
    return project.snapshots.create(name=name, dataset=dataset, bias_params=PARAMS,
                                    model=Model(model_architecture=classifier, model_fitted=classifier))


def test_both_scan_modes_find_the_plant_and_the_mirror_and_read_back(library_file, tables):
    project = open_project("credit")
    found = {}
    for name, frame in tables.items():
        snapshot = snapshot_of(project, name, frame)
        for auto in (False, True):
            found[name, auto] = (snapshot,) + tuple(snapshot.scan_bias_sources(auto=auto))

    for auto in (False, True):
        snapshot, segments, issues, aggregates = found["planted", auto]
        proxies = issues[issues.name == "proxy_issue"]
        assert set(proxies.feature) == {"mirror"}
        skewed = issues[issues.name == "skewed_unpriv_sample"].segment
        assert len(skewed) > 0
        rules = segments.set_index("name").business_rule
        training = snapshot.dataset
        plant = planted_rows(training.features_training, training.protected_training)
        if auto:
            # A segment of the planted region and its age band carries the skew.
            assert any("`region` == 2" in rules[s] and "`age`" in rules[s] for s in skewed)
        else:
            # The flagged clusters hold the planted rows more densely than the table does.
            masks = segments.set_index("name")["mask"]
            flagged = np.logical_or.reduce([np.asarray(masks[s]) for s in skewed])
            assert plant[flagged].mean() > 2 * plant.mean()
        assert {a.name for a in aggregates.itertuples() if a.issues_found > 0} >= {"proxy_issue",
                                                                                   "skewed_unpriv_sample"}
        control = found["control", auto][2]
        # The control has no finding at all: none of its segments differs beyond chance.
        assert control.empty, control[["name", "feature", "segment"]].to_string()

    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}", "PYTHONWARNINGS": "error"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    back = json.loads(done.stdout)
    for name in ("planted", "control"):
        assert [scan[:2] for scan in back[name]] == [["BIAS SOURCES", "completed"]] * 2
    assert all(["proxy_issue", "mirror"] in scan[3] for scan in back["planted"])
    assert not any(issue[0] == "proxy_issue" for scan in back["control"] for issue in scan[3])


def far_group_table(rows, far, seed=0):
    """Two numeric features of one cloud; `far` rows moved to a compact region of their own."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50, 10, rows), "debt": rng.normal(20, 5, rows),
                          "sex": rng.integers(0, 2, rows)})
    moved = rng.choice(rows, far, replace=False)
    frame.loc[moved, "income"] = rng.normal(150, 3, far)
    frame.loc[moved, "debt"] = rng.normal(80, 2, far)
    frame["label"] = (rng.random(rows) < 1 / (1 + np.exp(-(frame.income - 50) / 10))).astype(int)
    return frame


@pytest.mark.parametrize("rows, far, found", [(10_000, 100, True), (10_000, 0, False), (2_000, 40, False)],
                         ids=["planted", "clean", "too-few-rows-to-tell"])
def test_a_low_volume_cluster_is_one_the_held_out_rows_confirm(library_file, rows, far, found):
    # A region of 1% of the rows, under the smallest segment (2%): k-means draws a cluster
    # around it, and the validation rows, which the clustering never saw, fall in it as
    # rarely. The cloud alone has small clusters at its edge that hold their rows by chance,
    # and on 2,000 rows a region of 1% is within chance of 2%.
    frame = far_group_table(rows, far)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="label", bias_params=PARAMS)
    classifier = RandomForestClassifier(n_estimators=10, random_state=0, n_jobs=2)
    classifier.fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("volumes").snapshots.create(
        name=f"far {rows} {far}", dataset=dataset, bias_params=PARAMS,
        model=Model(model_architecture=classifier, model_fitted=classifier))
    segments, issues, _ = snapshot.scan_bias_sources()

    # The reference: scikit-learn's k-means of the training rows (the scan's seed, 4), its
    # centres given the validation rows, and scipy's binomial test of each small cluster.
    training, validation = dataset.features_training, dataset.features_validation
    kmeans = KMeans(n_clusters=20, random_state=4).fit(training.to_numpy())
    held_out = kmeans.predict(validation.to_numpy())
    smallest = 0.02 * len(training)
    expected = set()
    for segment in segments.itertuples():
        cluster = int(segment.business_rule.rsplit(" ", 1)[1])
        assert np.array_equal(np.asarray(segment.mask), kmeans.labels_ == cluster)
        confirmed = stats.binom.cdf((held_out == cluster).sum(), len(validation), smallest / len(training)) < 0.05 / 20
        if np.sum(segment.mask) < smallest and confirmed:
            expected.add(segment.name)
    reported = set(issues[issues.name == "low_volume_group"].segment)
    assert reported == expected
    assert bool(reported) == found
    if found:
        moved = (training.income > 120).to_numpy()
        assert any(np.asarray(segments.set_index("name")["mask"][s])[moved].all() for s in reported)
