"""A dataset tree grown through the dataset interface asks a Spark dataset what it asks a pandas one, and
grows the same tree: counts, categories, quantiles (each backend's own: Spark's approximate percentile, an
element of the values, and pandas' interpolated one) and means under the conditions it writes, and the
metric trees' scores from the Spark predictions and metric handlers; each such question one job, and the
candidates of a node and its sibling in one job together."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms.abstract_dataset_decision_tree import SplitMode
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset

from mean_tree import MeanTree
from session_settings import ADAPTIVE, PARTITIONS, under_settings

pytestmark = pytest.mark.spark


class SparkQuantilesPandasDataset(SimplePandasDataset):
    """A pandas dataset whose median and quantiles are those Spark's `percentile_approx` is documented to
    answer (exact at these sizes): the smallest present value at or below which at least the fraction of
    the node's present values lie, NumPy's "inverted_cdf". pandas interpolates between two values
    instead, so the two backends cut a node at different values wherever its median falls between two."""

    def _present(self, name, dataset_segment, mask):
        values = pd.Series(self.get_segment_data(name, dataset_segment, mask), dtype=float)
        return values.dropna().to_numpy()

    def median(self, name, dataset_segment, mask=""):
        values = self._present(name, dataset_segment, mask)
        return float(np.quantile(values, 0.5, method="inverted_cdf")) if len(values) else float("nan")

    def quantiles(self, name, quantile_vals, dataset_segment, mask=""):
        values = self._present(name, dataset_segment, mask)
        return [float(q) for q in np.quantile(values, quantile_vals, method="inverted_cdf")] if len(values) else []


@pytest.mark.parametrize("mode", [SplitMode.PERCENTILES, SplitMode.MEDIAN])
def test_a_tree_grows_the_same_on_spark_and_pandas(spark, mode):
    rng = np.random.default_rng(4)
    n = 120
    a = np.repeat([1.0, 2.0, 3.0, 4.0], n // 4)
    a[rng.random(n) < 0.1] = np.nan
    cat = rng.choice(np.array(["x", "y'z", None], dtype=object), n)
    score = np.where((a > 2.5) & (cat == "x"), 1.0, 0.0) + rng.normal(0, 0.01, n).round(3)
    frame = pd.DataFrame({"a.1": a, "cat": cat, "score": score, "target": np.zeros(n)})
    names = ["a.1", "cat", "score"]
    kinds = dict(target_name="target", feature_names=names, categorical_features=["cat"],
                 continuous_features=["a.1", "score"])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["target"], **kinds)
    with_spark_quantiles = SparkQuantilesPandasDataset(x_train=frame[names], y_train=frame["target"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame, "`a.1` double, cat string, score double, "
                                                                            "target double"), **kinds)

    def grow(dataset):
        tree = MeanTree(dataset, threshold=0.5, min_samples=10, max_depth=2, cont_split_mode=mode)
        tree.is_split_feature = lambda column: column != "score"
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    # Spark's tree is the tree of the same rows cut at Spark's percentiles: the same conditions,
    # counts and means.
    grown = grow(on_spark)
    assert grown == grow(with_spark_quantiles) and len(grown) > 2
    # pandas' tree holds the same rows and means at every node; its cuts are pandas' interpolated
    # quantiles, which differ here ("`cat` != 'x'" holds as many rows at 2.0 and below as above it).
    expected = grow(on_pandas)
    assert [(rows, mean) for _, rows, mean in grown] == [(rows, mean) for _, rows, mean in expected]
    assert [text for text, _, _ in grown] != [text for text, _, _ in expected]


@pytest.mark.parametrize("metric_name, by_groups", [("accuracy", False), ("demographic_parity", True),
                                                    ("individual_fairness", True)])
def test_a_metric_tree_grows_the_same_nodes_from_the_spark_handlers(spark, metric_name, by_groups):
    """The metric tree scores its nodes through the Spark predictions and metric handlers: a model wrong on
    old applicants, whose approvals also depend on gender, is found there on both backends."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset
    from pellar_navlet.core.metrics import accuracy as accuracy_family
    from pellar_navlet.core.metrics import bias as bias_family
    from pellar_navlet.spark.datasets import BiasSparkDataset

    rng = np.random.default_rng(9)
    n = 400
    # Few distinct values, so that the split candidates (interpolated percentiles in memory, approximate
    # ones in Spark) are the same values.
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0, 75.0], n),
                          "income": rng.choice(np.arange(30.0, 75.0, 5.0), n), "gender": rng.integers(0, 2, n)})
    frame["y"] = ((frame.income + 8 * frame.gender > 54) ^ (frame.age > 65)).astype("int64")
    names = ["age", "income"]
    model = DecisionTreeClassifier(max_depth=3, random_state=0).fit(frame[names], (frame.income > 52).astype("int64"))
    roles = dict(target_name="y", protected_name="gender")
    on_pandas = BiasPandasDataset(x_train=frame[names], y_train=frame.y, protected_train=frame.gender,
                                  x_valid=frame[names], y_valid=frame.y, protected_valid=frame.gender,
                                  col={"features_col": names, "cat_col": [], "cont_col": names}, **roles)
    rows = spark.createDataFrame(frame)
    on_spark = BiasSparkDataset(training_data=rows, validation_data=rows, feature_names=names + ["gender"],
                                categorical_features=["gender"], continuous_features=names, **roles)
    params = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    metric = getattr(bias_family if by_groups else accuracy_family, metric_name)

    def grow(dataset):
        tree = PellarMetricDecisionTreeDataset(dataset, model, metric=metric, maximize=by_groups, threshold=0.5,
                                               min_samples=40, max_depth=2, use_metric_diff=by_groups,
                                               bias_params=params)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, None if node.score is None or node.score != node.score
                 else round(float(node.score), 12)) for node in tree.nodes]

    from spark_jobs import jobs_run

    expected = grow(on_pandas)
    grown, jobs = jobs_run(spark, lambda: grow(on_spark))
    assert grown == expected and len(expected) > 1
    if metric_name != "individual_fairness":
        # The predictions and the cache (and a difference's root groups), then per pair of siblings
        # their candidates in one job and their sides in one more: a sibling too small to cut asks
        # nothing ahead.
        assert jobs <= len(expected) + 4, (jobs, len(expected))


@pytest.mark.parametrize("settings", [
    {ADAPTIVE: "true", PARTITIONS: None},  # set by the user, and not set (more partitions than cores)
    {ADAPTIVE: None, PARTITIONS: "1"},  # fewer partitions than cores stay
])
def test_a_count_a_mean_and_categories_under_a_condition_are_one_job_each_and_leave_the_settings(spark, settings):
    """What a tree of its own asks one side at a time (its rows, a mean among them, a feature's categories)
    runs as one job a question, answers what the pandas dataset answers, and leaves the session's settings
    as they were."""
    from spark_jobs import jobs_run

    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"a": rng.integers(0, 50, 300).astype(float), "score": rng.normal(size=300).round(3),
                          "t": np.zeros(300)})
    frame.loc[rng.random(300) < 0.1, "a"] = np.nan
    kinds = dict(target_name="t", feature_names=["a", "score"], categorical_features=[],
                 continuous_features=["a", "score"])
    on_pandas = SimplePandasDataset(x_train=frame[["a", "score"]], y_train=frame["t"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), **kinds)
    conditions = [f"`a` <= {k}" for k in (5, 20, 35)] + [f"not (`a` <= {k})" for k in (5, 20, 35)]

    def ask():
        counts, count_jobs = jobs_run(spark, lambda: [on_spark.filter_count(c) for c in conditions])
        means, mean_jobs = jobs_run(spark, lambda: [on_spark.mean("score", mask=c) for c in conditions])
        categories, category_jobs = jobs_run(spark, lambda: on_spark.get_feature_categories("a", mask=conditions[1]))
        return counts, means, categories, (count_jobs, mean_jobs, category_jobs)

    (counts, means, categories, jobs), restored = under_settings(spark, settings, ask)
    assert restored
    assert categories == on_pandas.get_feature_categories("a", mask=conditions[1]) and len(categories) > 5
    assert counts == [on_pandas.filter_count(c) for c in conditions]
    assert means == pytest.approx([on_pandas.mean("score", mask=c) for c in conditions], rel=1e-12)
    assert jobs[0] <= len(conditions) and jobs[1] <= len(conditions) and jobs[2] <= 1, jobs


def _asked_alone(dataset_class):
    """A dataset class of the library's whose node questions (categories, sameness, quantiles) are its own:
    the tree then asks them one by one."""

    class AskedAlone(dataset_class):
        def get_feature_categories(self, *args, **kwargs):
            return super().get_feature_categories(*args, **kwargs)

        def all_identical(self, *args, **kwargs):
            return super().all_identical(*args, **kwargs)

        def quantiles(self, *args, **kwargs):
            return super().quantiles(*args, **kwargs)

    return AskedAlone


@pytest.mark.parametrize("metric_name, by_groups, threshold", [("demographic_parity", True, 0.9),
                                                               ("accuracy", False, 0.5)])
def test_a_metric_tree_over_spark_finds_the_candidates_of_a_node_and_its_sibling_in_one_job(spark, metric_name,
                                                                                           by_groups, threshold):
    """The categories, sameness and quantiles of every feature of a node and of its sibling come from one
    aggregate: over categories with a missing one, whole numbers, a float column with NaN and a feature
    that holds one value inside a region, the tree (nodes, rows, scores to the last bit) is the one grown
    when each question is asked of the dataset alone, in far fewer jobs."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.metrics import accuracy as accuracy_family
    from pellar_navlet.core.metrics import bias as bias_family
    from pellar_navlet.spark.datasets import BiasSparkDataset

    from spark_jobs import jobs_run

    rng = np.random.default_rng(21)
    n = 600
    region = rng.choice(np.array(["north", "south", "east", None], dtype=object), n)
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0, np.nan], n),
                          "kids": rng.integers(0, 4, n), "region": region,
                          # One value throughout the south, several elsewhere.
                          "level": np.where(region == "south", 2.0, rng.choice([1.0, 2.0, 3.0], n)),
                          "sex": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ (frame.region == "north")).astype("int64")
    frame["predicted"] = np.where((frame.region == "north") & (frame.sex == 0), 1 - frame.y,
                                  (frame.age > 40).astype("int64"))
    names = ["age", "kids", "region", "level"]
    kinds = dict(target_name="y", protected_name="sex", prediction_name="predicted")
    rows = spark.createDataFrame(frame, "age double, kids long, region string, level double, sex long, y long, "
                                        "predicted long")
    spark_kinds = dict(feature_names=names + ["sex", "predicted"], categorical_features=["region", "sex"],
                       continuous_features=["age", "kids", "level", "predicted"], **kinds)
    params = BiasParams(protected="sex", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    metric = getattr(bias_family if by_groups else accuracy_family, metric_name)

    def grow(dataset):
        tree = PellarMetricDecisionTreeDataset(dataset, None, metric=metric, maximize=by_groups, threshold=threshold,
                                               min_samples=40, max_depth=3, use_metric_diff=by_groups,
                                               bias_params=params, split_on_features=names)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, "nan" if node.score != node.score else node.score)
                for node in tree.nodes]

    together, together_jobs = jobs_run(spark, lambda: grow(
        BiasSparkDataset(training_data=rows, validation_data=rows, **spark_kinds)))
    alone, alone_jobs = jobs_run(spark, lambda: grow(
        _asked_alone(BiasSparkDataset)(training_data=rows, validation_data=rows, **spark_kinds)))
    assert together == alone and len(together) > 5
    # Per pair of siblings: their candidates in one job, and the sides of both in one more.
    assert together_jobs * 3 < alone_jobs, (together_jobs, alone_jobs)
