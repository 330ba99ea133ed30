"""A pandas Categorical is a categorical feature whatever its categories are written with: store
numbers and ratings held as categories (some of them unused) are compared as categories by the
category scans and left to them by the outlier scan, as the same categories written as texts are."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 2000


def sales(seed, written, new_store=False):
    rng = np.random.default_rng(seed)
    stores = rng.integers(1, 41, ROWS)
    stores[:3] = 900  # a flagship store, numbered apart from the others
    if new_store:
        stores[-150:] = 41
    categories = [*range(1, 51), 900]
    frame = pd.DataFrame({
        "store": pd.Categorical(stores, categories=categories),
        "rating": pd.Categorical(rng.integers(1, 5, ROWS), categories=[1, 2, 3, 4, 5]),
        "amount": rng.lognormal(3, 0.5, ROWS).round(2),
        "returned": rng.integers(0, 2, ROWS),
    })
    if written == "texts":
        for column in ("store", "rating"):
            frame[column] = frame[column].cat.rename_categories(str)
    return frame


@pytest.mark.parametrize("written", ["numbers", "texts"])
def test_categories_stay_categories_in_the_scans(written):
    base = SimpleDatasetBuilder.dataset(features=sales(1, written), label="returned")
    other = SimpleDatasetBuilder.dataset(features=sales(2, written, new_store=True), label="returned")
    assert base.categorical_features == ("store", "rating")
    assert base.continuous_features == ("amount",)
    assert list(base.feature("store").cat.categories.astype(str)) == [str(c) for c in [*range(1, 51), 900]]
    snapshot = open_project("declared categories").snapshots.create(name=written, dataset=base,
                                                                    comparison_dataset=other, model=None)
    _, issues, aggregates = snapshot.scan_outliers()
    # the amount and the label are tested; the flagship's number 900 is no outlying value
    assert aggregates["total_issues_tested"].tolist() == [2] and len(issues) == 0
    _, issues, _ = snapshot.unknown_missing_categories_scan()
    assert set(zip(issues["name"], issues["feature"])) == {("Unknown Category", "store")}
