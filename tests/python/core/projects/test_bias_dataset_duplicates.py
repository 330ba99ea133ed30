"""Duplicate rows of a bias dataset are found over the whole rows the user gave: two people who
differ only in the protected attribute are no duplicates, whether the dataset keeps the attribute
among its features or apart from them, and the bias dataset answers what the plain dataset of the
same frame answers (the duplicate-row scan and the data-issue scan alike)."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 2_000
REAL = 3    # rows copied whole: three real duplicate pairs
TWINS = 40  # rows copied with the other sex: no duplicates


def people(seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50, 15, ROWS).round(6), "age": rng.integers(18, 80, ROWS),
                          "region": rng.choice(["north", "south"], ROWS), "sex": rng.choice([0, 1], ROWS)})
    frame["approved"] = (frame.income + rng.normal(0, 8, ROWS) > 50).astype(int)
    picked = rng.choice(ROWS, 2 * (REAL + TWINS), replace=False)
    sources, targets = picked[: REAL + TWINS], picked[REAL + TWINS:]
    frame.iloc[targets] = frame.iloc[sources].to_numpy()
    twins = targets[REAL:]
    frame.loc[twins, "sex"] = 1 - frame.loc[twins, "sex"]
    return frame


PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)


def bias_dataset(frame, remove):
    return BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS,
                                      remove_protected_from_features=remove)


def snapshot_of(dataset, name):
    return open_project("people").snapshots.create(name=name, dataset=dataset, model=None)


def duplicate_counts(snapshot):
    _, issues, aggregates = snapshot.scan_duplicate_rows()
    groups = int(aggregates.issues_found.sum())
    _, data_issues, _ = snapshot.scan_data_issues()
    records = int((data_issues.name == "duplicate_record").sum()) if "name" in data_issues else 0
    return groups, records


@pytest.mark.parametrize("remove", [True, False], ids=["protected kept apart", "protected among the features"])
def test_people_who_differ_only_in_the_protected_attribute_are_no_duplicates(library_file, remove):
    frame = people()
    bias = bias_dataset(frame, remove)
    assert ("sex" in bias.feature_names) is not remove
    plain = SimpleDatasetBuilder.dataset(features=frame, label="approved")
    bias_counts = duplicate_counts(snapshot_of(bias, f"bias {remove}"))
    plain_counts = duplicate_counts(snapshot_of(plain, f"plain {remove}"))
    assert bias_counts == plain_counts
    assert bias_counts[0] == REAL
    # The data-issue scan names every row of a group (two rows per pair).
    assert bias_counts[1] == 2 * REAL


def test_named_compared_columns_leave_the_protected_attribute_out(library_file):
    bias = bias_dataset(people(), True)
    snapshot = snapshot_of(bias, "named")
    _, _, everything = snapshot.scan_duplicate_rows()
    _, _, named = snapshot.scan_duplicate_rows(features=["income", "age", "region"])
    assert int(everything.issues_found.sum()) == REAL
    assert int(named.issues_found.sum()) == REAL + TWINS
