"""A drift tree over Spark below its root: a node's later sibling, and every node of a level, are planned
with it and their sides measured in the same queries; the tree is the one grown depth first when each side
is measured alone, in fewer jobs."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark


KINDS = dict(target_name="t", feature_names=["age", "region", "joined", "income"], categorical_features=["region"],
             continuous_features=["age", "joined", "income"])


def _dated_datasets(spark, n=400):
    """Two Spark datasets of few values a feature (a date among them), `income` and `region` drifted for
    the older northerners; a few cells missing. Beside them, the pandas datasets of the same frames."""
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    rng = np.random.default_rng(31)

    def one(shift):
        age = rng.choice([25.0, 40.0, 55.0, 70.0], n)
        region = rng.choice(np.array(["north", "south", "east"], dtype=object), n)
        joined = pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.choice([0, 90, 180, 270, 360], n), unit="D")
        income = rng.normal(50, 10, n).round(1)
        if shift:
            income[(age > 40) & (region == "north")] += 15
            region[(age > 55) & (rng.random(n) < 0.5)] = "north"
        region[rng.random(n) < 0.03] = None
        income[rng.random(n) < 0.05] = np.nan
        frame = pd.DataFrame({"age": age, "region": region, "joined": joined, "income": income,
                              "t": np.zeros(n, dtype="int64")})
        names = KINDS["feature_names"]
        return (SimpleSparkDataset(training_data=spark.createDataFrame(frame), **KINDS),
                SimplePandasDataset(x_train=frame[names], y_train=frame["t"], **KINDS))

    (base, base_in_memory), (comparison, comparison_in_memory) = one(False), one(True)
    return base, comparison, (base_in_memory, comparison_in_memory)


def _reference(spark, measure_name, grow, in_memory):
    """The tree the batched one is held to: grown with each side measured alone by the Spark handlers. The
    pandas dataset's tree by the population stability index over the same frames is that tree, node for
    node and score for score, and stands in for it."""
    from alone_sides import EachSideAlone, grown_alone

    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    if measure_name == "psi":
        return grow(PellarDriftDecisionTreeDataset, *in_memory)
    return grown_alone(spark, lambda: grow(EachSideAlone))[0]


@pytest.mark.parametrize("score, measure_name, options, depth, most_jobs", [
    ("income", "psi", {}, 3, 34),  # 39 jobs a node at a time
    ("region", "jensen_shannon", {"is_categorical": True}, 3, 39),  # its date cut at the median of a small node
    ("income", "kolmogorov_smirnov", {}, 3, 20),  # 27 a node at a time
])
def test_a_drift_tree_over_spark_measures_siblings_in_the_same_jobs(spark, score, measure_name, options, depth,
                                                                     most_jobs):
    """Below the root, a node's later sibling is planned with it (its date's cuts asked then) and both
    nodes' sides are measured in the same queries, each row in the one node whose condition it meets: the
    tree is the one grown when each side is measured alone, in fewer jobs than the queries of one node at
    a time (for the population stability index, the pandas dataset's tree of the same frames, which is
    that tree node for node)."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    from spark_jobs import jobs_run

    base, comparison, in_memory = _dated_datasets(spark)

    def grow(tree_class, base=base, comparison=comparison):
        tree = tree_class(base, comparison, score, measure=getattr(measures, measure_name), threshold=1.0,
                          min_samples=30, max_depth=depth, find_most_granular=True, **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    alone = _reference(spark, measure_name, grow, in_memory)
    assert batched == alone and len(batched) > 3
    assert batched_jobs <= most_jobs, batched_jobs


@pytest.mark.parametrize("score, measure_name, options, depth, most_jobs", [
    ("income", "psi", {}, 4, 26),  # 47 a node and its sibling at a time
    ("region", "jensen_shannon", {"is_categorical": True}, 4, 36),  # 55 so
    ("income", "kolmogorov_smirnov", {}, 4, 26),  # 46 so
])
def test_a_drift_tree_over_spark_measures_each_level_in_the_same_jobs(spark, score, measure_name, options, depth,
                                                                      most_jobs):
    """The nodes of one level are planned together (their candidates, their dates' cuts) and their sides
    measured in the same queries: the jobs grow with the levels, not with the nodes, and the tree is the
    one grown depth first when each side is measured alone (for the population stability index, the pandas
    dataset's tree of the same frames, which is that tree), its nodes listed in the same order."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    from spark_jobs import jobs_run

    base, comparison, in_memory = _dated_datasets(spark, n=800)

    def grow(tree_class, base=base, comparison=comparison):
        tree = tree_class(base, comparison, score, measure=getattr(measures, measure_name), threshold=1.0,
                          min_samples=30, max_depth=depth, find_most_granular=True, **options)
        tree.build_decision_tree()
        nodes = [(node.x_mask, node.number_of_samples, node.score, node.parent_index, list(node.child_indices))
                 for node in tree.nodes]
        return nodes, tree.get_all_segments(include_segments_below_min=True)

    (batched, segments), batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    alone, alone_segments = _reference(spark, measure_name, grow, in_memory)
    assert batched == alone and len(batched) > 15
    assert list(segments) == list(alone_segments)
    assert batched_jobs <= most_jobs, batched_jobs
