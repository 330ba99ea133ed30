"""The bias-source scan's low-sample findings: a cluster holding too few rows of one group is
reported where its share of the groups differs beyond chance from the other rows', never where
random clusters of the table cross the 0.8 bound as the table's own share does."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="group", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
SHARES = {"low_priv_sample", "low_unpriv_sample"}


def table(planted, rows=2000, seed=3):
    """Two far-apart blobs of `where`; the first holds 30% of the rows. Planted: the first blob
    is 90% privileged, the other rows half and half. Clean: every row is privileged with the
    chance 0.8, at the bound of a low unprivileged sample."""
    rng = np.random.default_rng(seed)
    first = rng.random(rows) < 0.3
    where = np.where(first, rng.normal(0, 1, rows), rng.normal(50, 1, rows))
    privileged = rng.random(rows) < (np.where(first, 0.9, 0.5) if planted else 0.8)
    return pd.DataFrame({"where": where.round(3), "noise": rng.normal(0, 1, rows).round(3),
                         "group": np.where(privileged, 0, 1), "label": rng.integers(0, 2, rows)})


@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_low_samples_are_reported_beyond_chance_only(library_file, planted):
    frame = table(planted)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="label", bias_params=PARAMS)
    classifier = LogisticRegression().fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("shares").snapshots.create(
        name=f"shares {planted}", dataset=dataset, bias_params=PARAMS,
        model=Model(model_architecture=classifier, model_fitted=classifier))
    segments, issues, _ = snapshot.scan_bias_sources()
    found = issues[issues["name"].isin(SHARES)]
    if not planted:
        assert found.empty, found.to_string()
        return
    # Every reported cluster lies in the first blob. A cluster of about 70 training rows at a
    # share of 0.9 is beyond chance of the 0.8 bound only now and then (the share's standard
    # error there is about 0.05), so the plant is found in some of the blob's clusters, not most.
    training = dataset.features_training.reset_index(drop=True)
    in_first = {row["name"]: bool((training["where"][np.asarray(row["mask"], bool)] < 25).all())
                for _, row in segments.iterrows()}
    assert set(found["name"]) == {"low_unpriv_sample"}, found.to_string()
    assert all(in_first[segment] for segment in found["segment"]), found.to_string()
