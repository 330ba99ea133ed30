"""An accuracy or rate tree over Spark answers the rows and hits of every candidate side of a node ahead,
in a few aggregates: the tree, its scores to the last bit included, is the one grown when each side is
scored through the Spark handlers on its own, in far fewer jobs; a handler put in place of the
library's is asked for every side, and the session's excluded optimizer rules are back after."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset

from session_settings import ADAPTIVE, PARTITIONS, under_settings

pytestmark = pytest.mark.spark


class EachSideAlone(PellarMetricDecisionTreeDataset):
    """The same tree whose sides are scored one by one (a replaced hook turns the kept scores off)."""

    def score_condition(self, condition):
        return super().score_condition(condition)


def _accuracy_tree_data(spark):
    """A Spark dataset whose model is wrong for northerners over 50, and a way to grow an accuracy tree on it."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.metrics import accuracy as accuracy_family

    rng = np.random.default_rng(5)
    n = 300
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ ((frame.age > 50) & (frame.north == 1))).astype("int64")
    model = DecisionTreeClassifier(max_depth=1, random_state=0).fit(frame[["age", "north"]], (frame.age > 40).astype("int64"))
    rows = spark.createDataFrame(frame)
    data = SimpleSparkDataset(training_data=rows, validation_data=rows, target_name="y", feature_names=["age", "north"],
                              categorical_features=["north"], continuous_features=["age"])

    def grow(tree_class):
        tree = tree_class(data, model, metric=accuracy_family.accuracy, maximize=False, threshold=0.0, min_samples=30,
                          max_depth=2)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    return rows, grow


def test_an_accuracy_tree_over_spark_grows_the_same_tree_with_its_sides_answered_ahead(spark):
    """The rows and the right predictions of every candidate side of a node come from a few aggregates: the
    tree, its scores to the last bit included, is the one grown when each side is scored through the accuracy
    handler on its own, in far fewer jobs."""
    from spark_jobs import jobs_run

    _, grow = _accuracy_tree_data(spark)
    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarMetricDecisionTreeDataset))
    alone, alone_jobs = jobs_run(spark, lambda: grow(EachSideAlone))
    assert batched == alone and len(batched) > 1
    # A node's sides' rows and right predictions, and those of the sibling after it, are one job.
    assert batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)


def _rate_frame(sound=False):
    """The rows of `_rate_tree_data`'s datasets (protected `g`), and the labels its model learns."""
    rng = np.random.default_rng(7)
    n = 300
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n),
                          "g": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ ((frame.age > 50) & (frame.north == 1))).astype("int64")
    learnt = frame.y if sound else (frame.age > 40).astype("int64")
    if not sound:
        # A few labels off the rule besides, so that every rate varies between the sides.
        frame.loc[rng.random(n) < 0.1, "y"] ^= 1
    return frame, learnt


def _rate_tree_data(spark, bias, sound=False, labels=int):
    """A plain or bias Spark dataset (protected `g`) whose model is wrong for northerners over 50 (right
    everywhere when `sound`), and a way to grow a tree scored with a built-in rate of the accuracy or bias
    family on it."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.spark.datasets import BiasSparkDataset

    frame, learnt = _rate_frame(sound)
    model = DecisionTreeClassifier(max_depth=4 if sound else 1, random_state=0).fit(frame[["age", "north"]], learnt)
    rows = spark.createDataFrame(frame if bias else frame.drop(columns="g"))
    if bias:
        data = BiasSparkDataset(training_data=rows, validation_data=rows, target_name="y", protected_name="g",
                                feature_names=["age", "north", "g"], categorical_features=["north", "g"],
                                continuous_features=["age"])
    else:
        data = SimpleSparkDataset(training_data=rows, validation_data=rows, target_name="y",
                                  feature_names=["age", "north"], categorical_features=["north"],
                                  continuous_features=["age"])
    params = BiasParams(protected="g", privileged=[labels(1)], unprivileged=[labels(0)],
                        positive_outcome_label=labels(1), negative_outcome_label=labels(0))

    def grow(tree_class, metric, by_groups=False):
        tree = tree_class(data, model, metric=metric, maximize=False, threshold=0.0, min_samples=30,
                          max_depth=2, bias_params=params, use_metric_diff=by_groups)
        tree.build_decision_tree()
        # NaN as a text, so that equal trees compare equal.
        return [(node.x_mask, node.number_of_samples, "nan" if node.score != node.score else node.score)
                for node in tree.nodes]

    return grow


@pytest.fixture(scope="module")
def rate_trees_each_side_alone():
    """The trees grown with every side scored alone, and their jobs, by metric and dataset."""
    return {}


@pytest.mark.parametrize("family, metric_name, bias, by_groups", [
    ("accuracy", "accuracy", True, False), ("accuracy", "true_pos_rate", False, False),
    ("accuracy", "true_neg_rate", False, False), ("accuracy", "true_neg_rate", True, False),
    ("bias", "demographic_parity", True, False), ("bias", "equal_odds_tpr", False, False),
    ("bias", "equal_odds_tnr", True, False), ("bias", "equal_opportunity", True, False),
    ("accuracy", "accuracy", True, True), ("bias", "demographic_parity", True, True),
    ("bias", "equal_odds_tnr", True, True), ("bias", "equal_odds_tnr", True, "numpy"),
    ("accuracy", "true_pos_rate", False, "numpy")])
def test_a_rate_tree_over_spark_grows_the_same_tree_with_its_sides_answered_ahead(spark, rate_trees_each_side_alone,
                                                                                 family, metric_name, bias, by_groups):
    """Every built-in rate (hits over rows, the rows possibly those of one label), alone or as its difference
    between the privileged and unprivileged groups, is counted for all candidate sides of a node in a few
    aggregates, over plain and bias datasets' caches: the tree, its scores to the last bit included, is the
    one grown when each side is scored through the Spark handlers on its own, in far fewer jobs."""
    import importlib

    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    metric = getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), metric_name)
    # "numpy": the groups and outcomes given as NumPy's whole numbers, as read from an array, by groups for a
    # bias dataset.
    labels = np.int64 if by_groups == "numpy" else int
    by_groups = bias if by_groups == "numpy" else by_groups
    grow = _rate_tree_data(spark, bias, labels=labels)
    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarMetricDecisionTreeDataset, metric, by_groups))
    # The sides scored one by one, with the groups and outcomes as Python's whole numbers: the tree the
    # same rows grow whatever kind of number names the labels, kept from its last growth and read once for the
    # cases that share it.
    key = (family, metric_name, bias, by_groups)
    if key not in rate_trees_each_side_alone:
        rate_trees_each_side_alone[key] = reference(
            "rates " + " ".join(map(str, key)), inputs_of([_rate_frame()[0]], case=list(key)),
            lambda: jobs_run(spark, lambda: _rate_tree_data(spark, bias)(EachSideAlone, metric, by_groups)))
    alone, alone_jobs = rate_trees_each_side_alone[key]
    assert as_kept(batched) == alone
    # A node's sides' rows and hits, and those of the sibling after it, are one job; a side's group
    # difference scored alone is one job as well, and the batch counts half as many sides' groups a job.
    assert batched_jobs * (3 if by_groups else 4) < alone_jobs, (batched_jobs, alone_jobs)


def test_a_true_negative_rate_tree_over_spark_finds_the_planted_segment_and_a_sound_model_none(spark):
    """Counted ahead, the true negative rate still points at the rows the model gets wrong (over 50, where the
    negatives are the northerners predicted positive); under a model right everywhere every node scores 1."""
    from pellar_navlet.core.metrics.accuracy import true_neg_rate

    nodes = _rate_tree_data(spark, False)(PellarMetricDecisionTreeDataset, true_neg_rate)
    worst = min((node for node in nodes[1:] if node[2] not in (None, "nan")), key=lambda node: node[2])
    assert "`age` > 45.0" in worst[0] and worst[2] < 0.5 < nodes[0][2], nodes
    sound = _rate_tree_data(spark, False, sound=True)(PellarMetricDecisionTreeDataset, true_neg_rate)
    assert all(node[2] in (None, "nan", 1.0) for node in sound), sound


def test_an_accuracy_tree_over_spark_asks_a_replaced_accuracy_handler_for_every_side(spark):
    """A handler registered in place of the library's Spark accuracy scores the sides itself: none is counted
    ahead, and the tree is the same."""
    from pellar_navlet.core.metrics.accuracy import metrics as accuracy
    from pellar_navlet.spark.metrics.accuracy import metrics as spark_metrics

    rows, grow = _accuracy_tree_data(spark)
    frame_type = type(rows)
    library_handler = accuracy.get_proxy_metric_handler("accuracy", frame_type)
    assert library_handler is spark_metrics.spark_accuracy
    expected = grow(PellarMetricDecisionTreeDataset)
    calls = []

    def counted(pred, label, data, **_):
        calls.append(pred)
        return library_handler(pred=pred, label=label, data=data)

    accuracy.proxy_accuracy_metric(calculation_name="accuracy", atype=frame_type)(counted)
    try:
        replaced = grow(PellarMetricDecisionTreeDataset)
    finally:
        accuracy.proxy_accuracy_metric(calculation_name="accuracy", atype=frame_type)(library_handler)
    assert replaced == expected
    # Every side scored asks the handler: far more calls than the tree has nodes.
    assert len(calls) > 2 * len(expected), (len(calls), len(expected))


EXCLUDED = "spark.sql.optimizer.excludedRules"


@pytest.mark.parametrize("own", [None, "org.apache.spark.sql.catalyst.optimizer.PushProjectionThroughUnion"])
def test_a_spark_rate_tree_leaves_the_sessions_excluded_optimizer_rules_as_they_were(spark, own):
    """The sides' counts are planned with a rule left out besides those the session leaves out; after
    the tree the session has its own list (or none), and the tree is the one grown without a list."""
    from pellar_navlet.core.metrics import accuracy

    grow = _rate_tree_data(spark, bias=False)
    plain, _ = under_settings(spark, {EXCLUDED: None}, lambda: grow(PellarMetricDecisionTreeDataset, accuracy.accuracy))
    nodes, restored = under_settings(spark, {EXCLUDED: own},
                                     lambda: grow(PellarMetricDecisionTreeDataset, accuracy.accuracy),
                                     keys=(ADAPTIVE, PARTITIONS, EXCLUDED))
    assert restored and nodes == plain and len(nodes) > 1
