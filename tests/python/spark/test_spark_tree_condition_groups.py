"""A node whose candidates outnumber what one Spark job is asked (a date-time feature of many days, each
day a category on Spark) has its sides answered a group at a time: the tree comes out as it does when
each side is measured on its own."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import measures
from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark

DAYS = 12  # 24 sides a node: more than one group of drift sides


def frames(rows, seed, shift):
    rng = np.random.default_rng(seed)
    day = rng.integers(0, DAYS, rows)
    amount = rng.normal(100, 15, rows).round(2)
    amount[day >= DAYS - 3] += shift  # the latest signups spend more
    return pd.DataFrame({"signup": pd.Timestamp("2020-01-01") + pd.to_timedelta(day, unit="D"), "amount": amount,
                         "t": (amount > 100).astype("int64")})


class EachSideAlone(PellarDriftDecisionTreeDataset):
    """The same drift tree whose sides are scored one by one (a replaced hook turns the batch off)."""

    def score_condition(self, condition):
        return super().score_condition(condition)


@pytest.fixture(scope="module")
def datasets(spark):
    def one(seed, shift):
        rows = spark.createDataFrame(frames(600, seed, shift), "signup timestamp, amount double, t long")
        return SimpleSparkDataset(training_data=rows, target_name="t",
                                  feature_names=["signup", "amount"], categorical_features=["signup"],
                                  continuous_features=["amount"])

    return one(1, 0.0), one(2, 25.0)


def nodes_of(tree):
    tree.build_decision_tree()
    return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]


def test_a_drift_tree_answered_by_groups_grows_the_tree_of_sides_measured_alone(datasets):
    base, comparison = datasets
    assert len(base.get_feature_categories("signup")) == DAYS

    def grow(tree_class):
        return nodes_of(tree_class(base, comparison, "amount", measure=measures.psi, threshold=1.0, min_samples=20,
                                   max_depth=1))

    grouped = grow(PellarDriftDecisionTreeDataset)
    assert grouped == grow(EachSideAlone) and len(grouped) == 3
    # The split found the latest days.
    assert "signup" in grouped[1][0]
