"""The automatic bias-source scan reaches a plant of a few hundred training rows. A credit table of
10,000 rows: the unprivileged group's approvals are withdrawn in region 2 and the age band 30-44
(about 220 training rows), `mirror` follows `sex` and `noise` is noise. The trees that score the
groups once split on the mirror (whose segments hold mostly one group) and on the noise column's
thin tails (whose groups' outcomes differ widely by chance), and no segment came near the plant.
A proxy of the protected attribute is no split candidate, and a side is weighed by its sample size:
the skew is found in the planted region and age band, the mirror is still a proxy, the clean tables
report nothing, and a seed gives one answer."""

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

import planted_credit
from planted_credit import PARAMS, planted_rows

ROWS = 10_000


def credit(planted, seed):
    frame = planted_credit.credit(ROWS, planted, seed)
    frame.insert(len(frame.columns) - 1, "noise", np.random.default_rng(seed + 100).normal(0, 1, ROWS).round(3))
    return frame


def scanned(project, planted, seed):
    dataset = BiasDatasetBuilder.dataset(features=credit(planted, seed), label="approved", bias_params=PARAMS,
                                         cat_col=["region"])
    classifier = RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2)
    classifier.fit(dataset.features_training, dataset.target_training)
    snapshot = project.snapshots.create(name=f"{planted} {seed}", dataset=dataset, bias_params=PARAMS,
                                        model=Model(model_architecture=classifier, model_fitted=classifier))
    return snapshot, snapshot.scan_bias_sources(auto=True)


def shown(issues):
    return issues[["name", "feature", "segment", "measure_value"]].to_string()


@pytest.mark.parametrize("seed", [0, 1])
def test_the_planted_skew_is_found_where_it_was_planted(library_file, seed):
    snapshot, (segments, issues, _) = scanned(open_project("credit"), True, seed)
    training = snapshot.dataset
    plant = planted_rows(training.features_training, training.protected_training)
    assert 180 <= plant.sum() <= 280
    assert set(issues[issues.name == "proxy_issue"].feature) == {"mirror"}, shown(issues)
    skewed = issues[issues.name == "skewed_unpriv_sample"].segment
    rules = segments.set_index("name").business_rule
    masks = segments.set_index("name")["mask"]
    near = [s for s in skewed if "`region` == 2" in rules[s] and "`age`" in rules[s]]
    assert near, shown(issues)
    for s in near:
        mask = np.asarray(masks[s])
        # The segment holds most of the plant, and the plant is a large part of its unprivileged rows.
        assert plant[mask].sum() >= 0.6 * plant.sum()
        unprivileged = mask & (np.asarray(training.protected_training) == 1)
        assert plant[unprivileged].mean() > 0.3
    # No segment a tree chose is cut along the mirror.
    assert not any("`mirror`" in rule for rule in rules)


@pytest.mark.parametrize("seed", [2, 3, 4])
def test_a_clean_table_reports_nothing(library_file, seed):
    _, (_, issues, _) = scanned(open_project("credit"), False, seed)
    assert issues.empty, shown(issues)


def test_the_same_seed_gives_the_same_answer(library_file):
    project = open_project("credit")
    first, second = (scanned(project, True, 5)[1] for _ in range(2))
    for a, b in zip(first[:2], second[:2]):
        pd.testing.assert_frame_equal(a.drop(columns=["mask", "name", "snapshot_id", "id"], errors="ignore"),
                                      b.drop(columns=["mask", "name", "snapshot_id", "id"], errors="ignore"))
