"""A drift tree over Spark counts and buckets the candidate sides of a node at once (per value, for the
Kolmogorov-Smirnov test), under settings of its own: the tree is the one its scoring hooks grow when each
side is measured by the Spark handlers on its own, in far fewer jobs, and the session's settings are back
after it."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.spark.datasets import SimpleSparkDataset

from session_settings import ADAPTIVE, PARTITIONS, under_settings

pytestmark = pytest.mark.spark


def _drift_datasets(spark, n, rng):
    """Two Spark datasets whose `income` drifts for older northerners; a few cells of each column missing; and
    their frames."""

    def one(shift):
        age = rng.choice([25.0, 40.0, 55.0, 70.0], n)
        region = rng.choice(np.array(["north", "south", "east"], dtype=object), n)
        income = rng.normal(50, 10, n).round(1)
        if shift:
            income[(age > 55) & (region == "north")] += 15
        age[rng.random(n) < 0.03] = np.nan
        region[rng.random(n) < 0.03] = None
        income[rng.random(n) < 0.05] = np.nan
        frame = pd.DataFrame({"age": age, "region": region, "income": income, "t": np.zeros(n, dtype="int64")})
        rows = spark.createDataFrame(frame, "age double, region string, income double, t long")
        return SimpleSparkDataset(training_data=rows, target_name="t", feature_names=["age", "region", "income"],
                                  categorical_features=["region"], continuous_features=["age", "income"]), frame

    (base, base_frame), (comparison, comparison_frame) = one(False), one(True)
    return base, comparison, (base_frame, comparison_frame)


@pytest.mark.parametrize("measure_name, options", [("psi", {}), ("jensen_shannon", {"number_of_bins": 4}),
                                                   ("kolmogorov_smirnov", {})])
def test_a_drift_tree_over_spark_answers_its_candidates_at_once_and_grows_the_same_tree(spark, measure_name, options):
    """Each node's candidate sides are counted and bucketed (or, for the Kolmogorov-Smirnov test, counted per
    value) for all candidates together: the tree is the one its scoring hooks grow when each side is measured
    by the Spark handlers on its own, to the bit, in far fewer jobs."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    from alone_sides import EachSideAlone, grown_alone
    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run

    base, comparison, frames = _drift_datasets(spark, 400, np.random.default_rng(11))
    measure = getattr(measures, measure_name)

    def grow(tree_class):
        tree = tree_class(base, comparison, "income", measure=measure, threshold=1.0, min_samples=30, max_depth=1,
                          **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    alone, alone_jobs = reference(f"candidates at once {measure_name}",
                                  inputs_of(frames, measure=measure_name, **options),
                                  lambda: grown_alone(spark, lambda: grow(EachSideAlone)))
    assert as_kept(batched) == alone and len(batched) == 3
    assert batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)


@pytest.mark.parametrize("measure_name, options, step", [
    ("psi", {}, 0.1), ("jensen_shannon", {"number_of_bins": 4}, 0.1),
    ("psi", {"breakpoints": [30.0, 45.0, 60.0, 75.0]}, 0.1), ("psi", {}, 10.0),
], ids=["psi", "jensen-shannon four bins", "psi given edges", "psi few values"])
def test_a_drift_tree_over_spark_bins_infinite_scores_as_the_tree_over_pandas(spark, measure_name, options, step):
    """+inf and -inf incomes in both datasets: each side's edges are those of its finite values and the
    infinities count in the outer buckets, as the tree over the same rows in pandas counts them."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    rng = np.random.default_rng(3)
    _, _, frames = _drift_datasets(spark, 400, rng)
    kinds = dict(target_name="t", feature_names=["age", "region", "income"], categorical_features=["region"],
                 continuous_features=["age", "income"])
    pairs = {"spark": [], "pandas": []}
    for frame in frames:
        frame = frame.copy()
        frame["income"] = (frame["income"] / step).round() * step
        frame.loc[rng.choice(len(frame), 6, replace=False), "income"] = np.inf
        frame.loc[rng.choice(len(frame), 3, replace=False), "income"] = -np.inf
        rows = spark.createDataFrame(frame, "age double, region string, income double, t long")
        pairs["spark"].append(SimpleSparkDataset(training_data=rows, **kinds))
        pairs["pandas"].append(SimplePandasDataset(x_train=frame[kinds["feature_names"]], y_train=frame["t"], **kinds))

    def grow(pair):
        tree = PellarDriftDecisionTreeDataset(*pair, "income", measure=getattr(measures, measure_name), threshold=1.0,
                                              min_samples=30, max_depth=2, **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    on_spark, on_pandas = grow(pairs["spark"]), grow(pairs["pandas"])
    assert len(on_pandas) > 1
    assert [(mask, rows) for mask, rows, _ in on_spark] == [(mask, rows) for mask, rows, _ in on_pandas]
    assert [score for *_, score in on_spark] == pytest.approx([score for *_, score in on_pandas], rel=1e-12)


@pytest.fixture(scope="module")
def drift_tree(spark):
    """A way to grow a drift tree over two small Spark datasets (only read), and the tree it grows under the
    session's own settings, grown once for the cases below."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    base, comparison, _ = _drift_datasets(spark, 300, np.random.default_rng(12))

    def grow():
        tree = PellarDriftDecisionTreeDataset(base, comparison, "income", measure=measures.psi, threshold=1.0,
                                              min_samples=30, max_depth=1)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    return grow, grow()


@pytest.mark.parametrize("settings", [
    {ADAPTIVE: "true", PARTITIONS: None},  # set by the user, and not set (more partitions than cores)
    {ADAPTIVE: None, PARTITIONS: "1"},  # fewer partitions than cores stay
])
def test_a_drift_tree_over_spark_leaves_the_sessions_settings_as_it_found_them(spark, drift_tree, settings):
    """The sides are counted without adaptive execution and with a partition a core at most; the session's
    own settings are back once the tree has grown, and the tree is the one grown under them."""
    grow, expected = drift_tree
    nodes, restored = under_settings(spark, settings, grow)
    assert restored
    assert nodes == expected and len(nodes) == 3


@pytest.mark.parametrize("score, measure_name, options", [("income", "psi", {}),
                                                          ("plan", "jensen_shannon", {"is_categorical": True}),
                                                          ("income", "kolmogorov_smirnov", {}),
                                                          # time stamps, bucketed as their seconds
                                                          ("joined", "psi", {}),
                                                          ("joined", "jensen_shannon", {"number_of_bins": 4}),
                                                          ("joined", "kolmogorov_smirnov", {})])
def test_a_drift_tree_over_spark_measures_a_node_of_many_sides_in_a_few_jobs(spark, score, measure_name, options):
    """A node whose candidates hold many sides (a date, a whole number with gaps, numbers and texts, well
    over a few dozen sides) has all of them measured over both datasets in one query a pass, however many
    sides it holds, for a numeric and a categorical score feature and the Kolmogorov-Smirnov test, and the
    tree is the one grown when each side is measured alone. The rows Spark makes grow with the rows and
    features, not with the sides a row falls in."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    from alone_sides import EachSideAlone, grown_alone
    from recorded_trees import as_kept, inputs_of, reference
    from spark_jobs import jobs_run, rows_generated

    rng = np.random.default_rng(21)
    frames = []

    def one(shift, n=500):
        age = rng.integers(18, 90, n).astype(float)
        visits = pd.array(rng.poisson(3, n), dtype="Int64")
        visits[rng.random(n) < 0.1] = pd.NA
        joined = pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 900, n), unit="D")
        plan = rng.choice(np.array(["basic", "plus", "pro", "team"], dtype=object), n)
        income = rng.normal(50, 10, n).round(1)
        if shift:
            income[age > 70] += 20
            plan[(age > 70) & (rng.random(n) < 0.5)] = "team"
        income[rng.random(n) < 0.05] = np.nan
        frame = pd.DataFrame({"age": age, "visits": visits, "joined": joined, "plan": plan, "income": income,
                              "t": np.zeros(n, dtype="int64")})
        names = ["age", "visits", "joined", "plan", "income"]
        frames.append(frame)
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t", feature_names=names,
                                  categorical_features=["plan"], continuous_features=["age", "visits", "joined",
                                                                                      "income"])

    base, comparison = one(False), one(True)

    def grow(tree_class):
        tree = tree_class(base, comparison, score, measure=getattr(measures, measure_name), threshold=1.0,
                          min_samples=30, max_depth=1, **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    (batched, generated), batched_jobs = jobs_run(
        spark, lambda: rows_generated(spark, lambda: grow(PellarDriftDecisionTreeDataset)))
    alone, alone_jobs = reference(f"many sides {score} {measure_name}",
                                  inputs_of(frames, score=score, measure=measure_name, **options),
                                  lambda: grown_alone(spark, lambda: grow(EachSideAlone)))
    assert as_kept(batched) == alone and len(batched) == 3
    assert batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)
    # The root's candidates and the date's cuts, then the sides' passes: a few jobs, where a job for
    # every few sides of each dataset ran 33 for the first case.
    assert batched_jobs <= 10, batched_jobs
    # Each row of both datasets once a feature in each of the two passes (the second pass tagged each
    # row with every side of its cell: about 48,000 rows for a numeric score).
    assert generated <= 2 * (500 + 500) * 5, generated
