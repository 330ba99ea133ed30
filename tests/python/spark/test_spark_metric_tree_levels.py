"""A metric or rate tree over Spark grows a level at a time: every node of a level that splits is planned
with the first of them and their sides' rows and hits counted in the same queries. The tree, its scores to
the last bit, its node list and its segments are those of the tree grown depth first, node after node, and
of the tree whose sides are scored one by one, in fewer jobs than the growth node after node."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset

pytestmark = pytest.mark.spark


class NodeAfterNode(PellarMetricDecisionTreeDataset):
    """The same tree grown depth first (a replaced growth hook keeps the order of the growth loop), its
    sides still counted ahead."""

    def stop_split(self, node):
        return super().stop_split(node)


class EachSideAlone(PellarMetricDecisionTreeDataset):
    """The same tree whose sides are scored one by one (a replaced scoring hook turns the counts off)."""

    def score_condition(self, condition):
        return super().score_condition(condition)


class _OnOwnColumns:
    """A model asked about the columns it was fit on only (a pandas dataset hands it every feature)."""

    def __init__(self, model, names):
        self.model, self.names = model, names

    def predict(self, x):
        return self.model.predict(x[self.names])


def _levels_data(spark, on_pandas=False):
    """A bias Spark dataset of 800 rows (protected `g`) whose model is wrong for the older northerners, with
    a few labels off besides, and a way to grow a tree four levels deep on it (`on_pandas`: on the pandas
    dataset of the same rows); and the frame of the rows."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset
    from pellar_navlet.spark.datasets import BiasSparkDataset

    rng = np.random.default_rng(23)
    n = 800
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n),
                          "region": rng.choice(["east", "west", "south"], n), "g": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ ((frame.age > 50) & (frame.north == 1))).astype("int64")
    frame.loc[rng.random(n) < 0.1, "y"] ^= 1
    model = DecisionTreeClassifier(max_depth=1, random_state=0).fit(frame[["age", "north"]],
                                                                    (frame.age > 40).astype("int64"))
    names = ["age", "north", "region", "g"]
    if on_pandas:
        model = _OnOwnColumns(model, ["age", "north"])
        data = BiasPandasDataset(x_train=frame[names], y_train=frame.y, protected_train=frame.g, x_valid=frame[names],
                                 y_valid=frame.y, protected_valid=frame.g, target_name="y", protected_name="g",
                                 col={"features_col": names, "cat_col": ["north", "region", "g"],
                                      "cont_col": ["age"]})
    else:
        rows = spark.createDataFrame(frame)
        data = BiasSparkDataset(training_data=rows, validation_data=rows, target_name="y", protected_name="g",
                                feature_names=names, categorical_features=["north", "region", "g"],
                                continuous_features=["age"])
    params = BiasParams(protected="g", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)

    def grow(tree_class, metric, by_groups):
        tree = tree_class(data, model, metric=metric, maximize=False, threshold=0.0, min_samples=30, max_depth=4,
                          bias_params=params, use_metric_diff=by_groups)
        tree.build_decision_tree()
        # NaN as a text, so that equal trees compare equal.
        nodes = [(node.x_mask, node.number_of_samples, "nan" if node.score != node.score else node.score,
                  node.parent_index, list(node.child_indices)) for node in tree.nodes]
        segments = tree.get_all_segments(include_segments_below_min=True)
        return nodes, [(key, summary.raw_business_rule, summary.parent_business_rule, summary.number_of_samples)
                       for key, summary in segments.items()]

    return grow, frame


def north_approvals():
    """1,000 rows (protected `g`) with a model's approvals stored beside them, a few labels off, the women of
    the north all but never approved."""
    from sklearn.tree import DecisionTreeClassifier

    rng = np.random.default_rng(29)
    n = 1000
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n),
                          "region": rng.choice(["east", "west", "south"], n), "g": rng.choice(["F", "M"], n)})
    frame["y"] = ((frame.age > 40) ^ (rng.random(n) < 0.1)).astype("int64")
    model = DecisionTreeClassifier(max_depth=2, random_state=0).fit(frame[["age", "north"]], frame.y)
    frame["predicted"] = model.predict(frame[["age", "north"]])
    frame.loc[(frame.g == "F") & (frame.north == 1) & (rng.random(n) < 0.8), "predicted"] = 0
    return frame


@pytest.mark.parametrize("family, metric_name, by_groups, most_jobs", [
    ("accuracy", "accuracy", False, 12),  # 17 node after node
    ("bias", "demographic_parity", True, 10),  # 11 so
    ("bias", "equal_odds_tnr", True, 10),  # 11 so
])
def test_a_metric_tree_over_spark_counts_each_level_in_the_same_jobs(spark, family, metric_name, by_groups,
                                                                     most_jobs):
    """The nodes of a level are planned together and their sides counted in the same queries: the tree is
    the one grown node after node and the one whose sides are scored alone (for a rate's difference
    between the groups, the pandas dataset's tree of the same rows, which is that tree node for node and
    score for score, in no Spark job), its nodes listed in the same order, in fewer jobs than node after
    node."""
    import importlib

    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    metric = getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), metric_name)
    grow, frame = _levels_data(spark)
    (levels, segments), level_jobs = jobs_run(spark, lambda: grow(PellarMetricDecisionTreeDataset, metric, by_groups))
    (nodes, node_segments), node_jobs = jobs_run(spark, lambda: grow(NodeAfterNode, metric, by_groups))
    if by_groups:
        grown, _ = _levels_data(spark, on_pandas=True)
        (alone, alone_segments), alone_jobs = as_kept(grown(PellarMetricDecisionTreeDataset, metric, by_groups)), None
    else:
        # Kept from its last growth.
        (alone, alone_segments), alone_jobs = reference(
            f"levels {metric_name}", inputs_of([frame], metric=metric_name, by_groups=by_groups),
            lambda: jobs_run(spark, lambda: grow(EachSideAlone, metric, by_groups)))
    assert as_kept(levels) == as_kept(nodes) == alone and len(levels) > 15
    assert as_kept(segments) == as_kept(node_segments) == alone_segments
    assert level_jobs < node_jobs and level_jobs <= most_jobs, (level_jobs, node_jobs)
    assert alone_jobs is None or level_jobs * 3 < alone_jobs, (level_jobs, alone_jobs)


def test_a_bias_search_over_spark_shares_its_trees_nodes_in_fewer_jobs(spark, library_file):
    """The trees of one bias search over the same rows share what they ask about the same nodes (their
    candidates), and each grows a level at a time: the segments and issues are those of the search over a
    dataset whose class answers those questions itself, node by node, in fewer jobs."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.projects import open as open_project
    from pellar_navlet.spark.datasets import BiasSparkDataset

    from spark_jobs import jobs_run

    class AskedItself(BiasSparkDataset):
        """The same dataset answering its nodes' candidates itself."""

        def quantiles(self, *args, **kwargs):
            return super().quantiles(*args, **kwargs)

    frame = north_approvals()
    params = BiasParams(protected="g", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                        negative_outcome_label=0)
    rows = spark.createDataFrame(frame)

    def search(dataset_class):
        dataset = dataset_class(training_data=rows, validation_data=rows, target_name="y", protected_name="g",
                                prediction_name="predicted", feature_names=["age", "north", "region", "g", "predicted"],
                                categorical_features=["north", "region", "g"], continuous_features=["age", "predicted"])
        snapshot = open_project("spark bias levels").snapshots.create(name=dataset_class.__name__, dataset=dataset,
                                                                     model=None, bias_params=params)
        segments, issues, _ = snapshot.scan_bias_metrics_rca(
            thresholds={"demographic_parity": (-0.1, 0.1)},
            metric_filter=["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity"])
        return (sorted(zip(segments.name, segments.business_rule)),
                sorted(zip(issues.segment, issues.metric, issues.metric_value)))

    (segments, issues), jobs = jobs_run(spark, lambda: search(BiasSparkDataset))
    (own_segments, own_issues), own_jobs = jobs_run(spark, lambda: search(AskedItself))
    assert segments == own_segments and issues == own_issues and issues
    # 52 jobs with the trees growing node after node, each asking its own candidates.
    assert jobs < own_jobs and jobs <= 40, (jobs, own_jobs)
    # A dataset answering its nodes' candidates itself has each node planned once, its trees growing side by
    # side (127 jobs; 144 one tree after another).
    assert own_jobs <= 135, (jobs, own_jobs)
