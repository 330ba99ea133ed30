"""A metric or rate tree over Spark counts its level's sides as cells of their features: a number with
missing values, a text with missing values, a whole number (the sides of every one of them are asked
at each level, whichever the tree takes). The tree, its scores to the
last bit, its node list and its segments are those of the tree whose sides are scored one by one through
the Spark handlers."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset

pytestmark = pytest.mark.spark


class EachSideAlone(PellarMetricDecisionTreeDataset):
    """The same tree whose sides are scored one by one (a replaced scoring hook turns the counts off)."""

    def score_condition(self, condition):
        return super().score_condition(condition)


@pytest.fixture(scope="module")
def grow(spark):
    """A way to grow a tree three levels deep on a bias Spark dataset of 600 rows (protected `g`) whose
    model is wrong for a region's frequent visitors, and the frame of the rows."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.compose import make_column_transformer
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.spark.datasets import BiasSparkDataset

    rng = np.random.default_rng(31)
    n = 600
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n),
                          "region": rng.choice(["east", "west", "south"], n), "visits": rng.integers(0, 4, n),
                          "g": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ ((frame.region == "west") & (frame.visits > 1))).astype("int64")
    frame.loc[rng.random(n) < 0.1, "y"] ^= 1
    learnt = (frame.age > 40).astype("int64")
    frame["age"] = frame.age.mask(rng.random(n) < 0.1)
    model = make_pipeline(
        make_column_transformer((SimpleImputer(strategy="constant", fill_value=0.0), ["age"]),
                                ("passthrough", ["north"])),
        DecisionTreeClassifier(max_depth=1, random_state=0)).fit(frame[["age", "north"]], learnt)
    frame["region"] = frame.region.astype(object).mask(rng.random(n) < 0.1)
    names = ["age", "north", "region", "visits", "g"]
    rows = spark.createDataFrame(frame)
    data = BiasSparkDataset(training_data=rows, validation_data=rows, target_name="y", protected_name="g",
                            feature_names=names, categorical_features=["north", "region", "g"],
                            continuous_features=["age", "visits"])
    params = BiasParams(protected="g", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)

    def grown(tree_class, metric, by_groups):
        tree = tree_class(data, model, metric=metric, maximize=False, threshold=0.0, min_samples=30,
                          max_depth=3, bias_params=params, use_metric_diff=by_groups)
        tree.build_decision_tree()
        # NaN as a text, so that equal trees compare equal.
        nodes = [(node.x_mask, node.number_of_samples, "nan" if node.score != node.score else node.score,
                  node.parent_index, list(node.child_indices)) for node in tree.nodes]
        segments = tree.get_all_segments(include_segments_below_min=True)
        return nodes, [(key, summary.raw_business_rule, summary.number_of_samples) for key, summary in segments.items()]

    return grown, frame


@pytest.mark.parametrize("family, metric_name, by_groups", [
    ("accuracy", "accuracy", False), ("accuracy", "true_neg_rate", False)])
def test_a_metric_tree_over_spark_counts_its_sides_in_cells_as_each_side_alone(spark, grow, family, metric_name,
                                                                               by_groups):
    import importlib

    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    metric = getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), metric_name)
    grown, frame = grow
    (cells, cell_segments), cell_jobs = jobs_run(spark, lambda: grown(PellarMetricDecisionTreeDataset, metric,
                                                                      by_groups))
    # Kept from its last growth.
    (alone, alone_segments), alone_jobs = reference(
        f"cells {metric_name}", inputs_of([frame], metric=metric_name, by_groups=by_groups),
        lambda: jobs_run(spark, lambda: grown(EachSideAlone, metric, by_groups)))
    assert as_kept(cells) == alone and len(cells) > 5
    assert as_kept(cell_segments) == alone_segments
    assert cell_jobs * 3 < alone_jobs, (cell_jobs, alone_jobs)
