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
    the older northerners; a few cells missing. Beside them, the pandas datasets of the same frames, and the
    frames."""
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
                SimplePandasDataset(x_train=frame[names], y_train=frame["t"], **KINDS), frame)

    (base, base_in_memory, base_frame), (comparison, comparison_in_memory, comparison_frame) = one(False), one(True)
    return base, comparison, (base_in_memory, comparison_in_memory), (base_frame, comparison_frame)


def _reference(spark, case, measure_name, grow, in_memory):
    """(tree, Spark jobs) the batched one is held to: grown with each side measured alone by the Spark
    handlers, kept from its last growth (`case`: the frames and the tree's options it was grown from). The
    pandas dataset's tree by the population stability index over the same frames is that tree, node for
    node and score for score, and stands in for it, in no job."""
    from alone_sides import EachSideAlone, grown_alone
    from recorded_trees import as_kept, inputs_of, reference

    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    if measure_name == "psi":
        return as_kept(grow(PellarDriftDecisionTreeDataset, *in_memory)), None
    frames, options = case
    name = "levels " + " ".join(f"{key} {value}" for key, value in sorted(options.items()))
    return reference(name, inputs_of(frames, **options), lambda: grown_alone(spark, lambda: grow(EachSideAlone)))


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

    from recorded_trees import as_kept
    from spark_jobs import jobs_run

    base, comparison, in_memory, frames = _dated_datasets(spark)

    def grow(tree_class, base=base, comparison=comparison):
        tree = tree_class(base, comparison, score, measure=getattr(measures, measure_name), threshold=1.0,
                          min_samples=30, max_depth=depth, find_most_granular=True, **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    case = frames, dict(score=score, measure=measure_name, depth=depth, nodes="siblings", **options)
    alone, alone_jobs = _reference(spark, case, measure_name, grow, in_memory)
    assert as_kept(batched) == alone and len(batched) > 3
    assert batched_jobs <= most_jobs, batched_jobs
    assert alone_jobs is None or batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)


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

    from recorded_trees import as_kept
    from spark_jobs import jobs_run

    base, comparison, in_memory, frames = _dated_datasets(spark, n=800)

    def grow(tree_class, base=base, comparison=comparison):
        tree = tree_class(base, comparison, score, measure=getattr(measures, measure_name), threshold=1.0,
                          min_samples=30, max_depth=depth, find_most_granular=True, **options)
        tree.build_decision_tree()
        nodes = [(node.x_mask, node.number_of_samples, node.score, node.parent_index, list(node.child_indices))
                 for node in tree.nodes]
        return nodes, list(tree.get_all_segments(include_segments_below_min=True))

    (batched, segments), batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    case = frames, dict(score=score, measure=measure_name, depth=depth, nodes="levels", **options)
    (alone, alone_segments), alone_jobs = _reference(spark, case, measure_name, grow, in_memory)
    assert as_kept(batched) == alone and len(batched) > 15
    assert as_kept(segments) == alone_segments
    assert batched_jobs <= most_jobs, batched_jobs
    assert alone_jobs is None or batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)
