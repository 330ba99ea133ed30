"""A dataset tree grown through the dataset interface asks a Spark dataset what it asks a pandas one, and
grows the same tree: counts, categories, quantiles and means under the conditions it writes."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms.abstract_dataset_decision_tree import SplitMode
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset

from mean_tree import MeanTree
from session_settings import ADAPTIVE, PARTITIONS, under_settings

pytestmark = pytest.mark.spark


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
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame, "`a.1` double, cat string, score double, "
                                                                            "target double"), **kinds)

    def grow(dataset):
        tree = MeanTree(dataset, threshold=0.5, min_samples=10, max_depth=2, cont_split_mode=mode)
        tree.is_split_feature = lambda column: column != "score"
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    expected = grow(on_pandas)
    assert grow(on_spark) == expected and len(expected) > 1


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


def _drift_datasets(spark, n, rng):
    """Two Spark datasets whose `income` drifts for older northerners; a few cells of each column missing."""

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
                                  categorical_features=["region"], continuous_features=["age", "income"])

    return one(False), one(True)


@pytest.mark.parametrize("measure_name, options", [("psi", {}), ("jensen_shannon", {"number_of_bins": 4}),
                                                   ("kolmogorov_smirnov", {})])
def test_a_drift_tree_over_spark_answers_its_candidates_at_once_and_grows_the_same_tree(spark, measure_name, options):
    """Each node's candidate sides are counted and bucketed (or, for the Kolmogorov-Smirnov test, counted per
    value) for all candidates together: the tree is the one its scoring hooks grow when each side is measured
    by the Spark handlers on its own, to the bit, in far fewer jobs."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    from spark_jobs import jobs_run

    class EachSideAlone(PellarDriftDecisionTreeDataset):
        """The same tree whose sides are scored one by one (a replaced hook turns the batch off)."""

        def score_condition(self, condition):
            return super().score_condition(condition)

    base, comparison = _drift_datasets(spark, 400, np.random.default_rng(11))
    measure = getattr(measures, measure_name)

    def grow(tree_class):
        tree = tree_class(base, comparison, "income", measure=measure, threshold=1.0, min_samples=30, max_depth=1,
                          **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarDriftDecisionTreeDataset))
    alone, alone_jobs = jobs_run(spark, lambda: grow(EachSideAlone))
    assert batched == alone and len(batched) == 3
    assert batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)



@pytest.fixture(scope="module")
def drift_tree(spark):
    """A way to grow a drift tree over two small Spark datasets (only read), and the tree it grows under the
    session's own settings, grown once for the cases below."""
    from pellar_navlet.core import measures
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

    base, comparison = _drift_datasets(spark, 300, np.random.default_rng(12))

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
    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset

    from spark_jobs import jobs_run

    class EachSideAlone(PellarMetricDecisionTreeDataset):
        """The same tree whose sides are scored one by one (a replaced hook turns the kept scores off)."""

        def score_condition(self, condition):
            return super().score_condition(condition)

    _, grow = _accuracy_tree_data(spark)
    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarMetricDecisionTreeDataset))
    alone, alone_jobs = jobs_run(spark, lambda: grow(EachSideAlone))
    assert batched == alone and len(batched) > 1
    # A node's sides' rows and right predictions, and those of the sibling after it, are one job.
    assert batched_jobs * 3 < alone_jobs, (batched_jobs, alone_jobs)


def _rate_tree_data(spark, bias, sound=False, labels=int):
    """A plain or bias Spark dataset (protected `g`) whose model is wrong for northerners over 50 (right
    everywhere when `sound`), and a way to grow a tree scored with a built-in rate of the accuracy or bias
    family on it."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.spark.datasets import BiasSparkDataset

    rng = np.random.default_rng(7)
    n = 300
    frame = pd.DataFrame({"age": rng.choice([25.0, 35.0, 45.0, 55.0, 65.0], n), "north": rng.integers(0, 2, n),
                          "g": rng.integers(0, 2, n)})
    frame["y"] = ((frame.age > 40) ^ ((frame.age > 50) & (frame.north == 1))).astype("int64")
    learnt = frame.y if sound else (frame.age > 40).astype("int64")
    if not sound:
        # A few labels off the rule besides, so that every rate varies between the sides.
        frame.loc[rng.random(n) < 0.1, "y"] ^= 1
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

    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset

    from spark_jobs import jobs_run

    class EachSideAlone(PellarMetricDecisionTreeDataset):
        """The same tree whose sides are scored one by one (a replaced hook turns the kept scores off)."""

        def score_condition(self, condition):
            return super().score_condition(condition)

    metric = getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), metric_name)
    # "numpy": the groups and outcomes given as NumPy's whole numbers, as read from an array, by groups for a
    # bias dataset.
    labels = np.int64 if by_groups == "numpy" else int
    by_groups = bias if by_groups == "numpy" else by_groups
    grow = _rate_tree_data(spark, bias, labels=labels)
    batched, batched_jobs = jobs_run(spark, lambda: grow(PellarMetricDecisionTreeDataset, metric, by_groups))
    # The sides scored one by one, with the groups and outcomes as Python's whole numbers: the tree the
    # same rows grow whatever kind of number names the labels, grown once for the cases that share it.
    key = (family, metric_name, bias, by_groups)
    if key not in rate_trees_each_side_alone:
        rate_trees_each_side_alone[key] = jobs_run(
            spark, lambda: _rate_tree_data(spark, bias)(EachSideAlone, metric, by_groups))
    alone, alone_jobs = rate_trees_each_side_alone[key]
    assert batched == alone
    # A node's sides' rows and hits, and those of the sibling after it, are one job.
    assert batched_jobs * 4 < alone_jobs, (batched_jobs, alone_jobs)


def test_a_true_negative_rate_tree_over_spark_finds_the_planted_segment_and_a_sound_model_none(spark):
    """Counted ahead, the true negative rate still points at the rows the model gets wrong (over 50, where the
    negatives are the northerners predicted positive); under a model right everywhere every node scores 1."""
    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
    from pellar_navlet.core.metrics.accuracy import true_neg_rate

    nodes = _rate_tree_data(spark, False)(PellarMetricDecisionTreeDataset, true_neg_rate)
    worst = min((node for node in nodes[1:] if node[2] not in (None, "nan")), key=lambda node: node[2])
    assert "`age` > 45.0" in worst[0] and worst[2] < 0.5 < nodes[0][2], nodes
    sound = _rate_tree_data(spark, False, sound=True)(PellarMetricDecisionTreeDataset, true_neg_rate)
    assert all(node[2] in (None, "nan", 1.0) for node in sound), sound


def test_an_accuracy_tree_over_spark_asks_a_replaced_accuracy_handler_for_every_side(spark):
    """A handler registered in place of the library's Spark accuracy scores the sides itself: none is counted
    ahead, and the tree is the same."""
    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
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


EXCLUDED = "spark.sql.optimizer.excludedRules"


@pytest.mark.parametrize("own", [None, "org.apache.spark.sql.catalyst.optimizer.PushProjectionThroughUnion"])
def test_a_spark_rate_tree_leaves_the_sessions_excluded_optimizer_rules_as_they_were(spark, own):
    """The sides' counts are planned with a rule left out besides those the session leaves out; after
    the tree the session has its own list (or none), and the tree is the one grown without a list."""
    from pellar_navlet.core.algorithms import PellarMetricDecisionTreeDataset
    from pellar_navlet.core.metrics import accuracy

    grow = _rate_tree_data(spark, bias=False)
    plain, _ = under_settings(spark, {EXCLUDED: None}, lambda: grow(PellarMetricDecisionTreeDataset, accuracy.accuracy))
    nodes, restored = under_settings(spark, {EXCLUDED: own},
                                     lambda: grow(PellarMetricDecisionTreeDataset, accuracy.accuracy),
                                     keys=(ADAPTIVE, PARTITIONS, EXCLUDED))
    assert restored and nodes == plain and len(nodes) > 1
