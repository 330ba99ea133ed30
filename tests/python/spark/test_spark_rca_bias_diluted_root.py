"""The bias root-cause search over a Spark dataset of the loan table, its model's approvals
stored beside the rows, searched with the four bias rates: planted, the women of the East all but
never approved, the whole table's gap (about 0.16 on 1,200 rows) is past the bound of 0.1 within
chance of it at 0.05 over the four trees, and the search names the East, beyond chance of the
bound by statsmodels' Agresti-Caffo test, as the pandas tree does."""

import sys
from pathlib import Path

import numpy as np
import pytest
from sklearn.compose import make_column_transformer
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core.projects import open as open_project

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "core" / "projects"))
from test_rca_bias_diluted_root import PARAMS, THRESHOLDS, loans  # noqa: E402

pytestmark = pytest.mark.spark

NAMES = ["region", "income", "years", "purpose", "title_code"]
RATES = ["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity"]


def predicted_loans():
    frame = loans(True, 13)
    model = make_pipeline(
        make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["region", "purpose"]),
                                (SimpleImputer(), ["income"]), remainder="passthrough"),
        DecisionTreeClassifier(max_depth=6, min_samples_leaf=40, random_state=0))
    model.fit(frame.drop(columns=["approved", "gender"]), frame.approved)
    frame["predicted"] = model.predict(frame.drop(columns=["approved", "gender"]))
    frame["income"] = frame.income.astype(float).fillna(36000.0)
    frame["purpose"] = frame.purpose.astype(str)
    return frame


def gap_test(frame, rows):
    from statsmodels.stats import proportion

    approved, women = frame.predicted.to_numpy() == 1, frame.gender.to_numpy() == "F"
    men, women = rows & ~women, rows & women
    return proportion.test_proportions_2indep(approved[men].sum(), men.sum(), approved[women].sum(), women.sum(),
                                              value=0.1, method="agresti-caffo", alternative="larger")


def planted_snapshot(spark):
    """(the Spark snapshot of the planted loans, its validation rows as a pandas frame)."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from pellar_navlet.spark.datasets import BiasSparkDataset

    frame = predicted_loans()
    validation = frame.iloc[: len(frame) // 5].reset_index(drop=True)
    columns = NAMES + ["gender", "approved", "predicted"]
    dataset = BiasSparkDataset(training_data=spark.createDataFrame(frame[columns]),
                               validation_data=spark.createDataFrame(validation[columns]),
                               feature_names=NAMES + ["gender", "predicted"],
                               categorical_features=["region", "purpose", "title_code", "gender"],
                               continuous_features=["income", "years", "predicted"], target_name="approved",
                               protected_name="gender", prediction_name="predicted")
    snapshot = open_project("spark bias diluted root").snapshots.create(name="planted", dataset=dataset, model=None,
                                                                        bias_params=PARAMS)
    return snapshot, validation


def test_a_spark_region_the_whole_table_dilutes_within_chance_is_named(spark, library_file):
    from spark_jobs import commands_sent, jobs_run

    snapshot, validation = planted_snapshot(spark)
    whole = gap_test(validation, np.ones(len(validation), bool))
    assert whole.diff > 0.1 and 0.05 / len(RATES) < whole.pvalue < 0.05
    ((segments, issues, _), jobs), commands = commands_sent(lambda: jobs_run(
        spark, lambda: snapshot.scan_bias_metrics_rca(thresholds=THRESHOLDS, metric_filter=RATES)))
    rules = dict(zip(segments.name, segments.business_rule))
    named = {" ".join(rules[name].split()): value for name, value in zip(issues.segment, issues.metric_value)}
    assert set(named) == {'`region` == "East"'}, named
    east = gap_test(validation, validation.region.to_numpy() == "East")
    assert named['`region` == "East"'] == pytest.approx(east.diff)
    assert east.pvalue < 0.05 / (len(RATES) * len(segments))
    # A level's sides of the four trees are counted as cells of their features, a few plans a level
    # whatever its sides: 83 jobs (136 with every group of conditions an aggregate of its own). The
    # tree grown again at the level its segments gave keeps what its first growth counted and asks
    # only of its new nodes: 29 jobs (42 asking every node again). Its new nodes are asked with the
    # other trees' levels, and the four roots' rates in one query: 23 jobs.
    assert jobs <= 25, jobs
    # A node's quantiles, a level's aggregates and a row's cell of an ordered feature go to the JVM
    # as text: about 7,000 commands (about 17,200 with each quantile's fractions, each aggregate
    # and each node around a cell's lambda a Column of its own). A select's texts go as one array
    # and the JVM's functions are looked up once: about 3,500.
    assert commands <= 5000, commands


def test_the_spark_accuracy_search_asks_its_small_nodes_with_their_level(spark, library_file):
    from spark_jobs import commands_sent, jobs_run

    snapshot, validation = planted_snapshot(spark)
    ((segments, _, _), jobs), commands = commands_sent(lambda: jobs_run(spark, snapshot.scan_accuracy_metrics_rca))
    # Nodes too small for a quantile step are cut at their medians: each segment holds the rows
    # its rule selects.
    ranges = [rule for rule in segments.business_rule if rule.count("`income`") == 1 and "< `income` <=" in rule]
    assert ranges, list(segments.business_rule)
    for rule, rows in zip(segments.business_rule, segments.number_of_samples):
        assert rows == (len(validation) if rule == "all" else len(validation.query(rule))), rule
    # The three rates' trees: a small node's median and greatest value come with its level's
    # candidates, and a true rate's rows with its parent's sides: 41 jobs (153 asking each
    # small node's statistics and each node's labelled rows apart). The true negative rate's tree,
    # grown again at the level its segments gave, asks only of the nodes its first growth did not
    # hold: 30 jobs (41 asking its sides and root again). Grown on from its leaves beside the other
    # trees' levels, the three roots' rates in one query: 26 jobs, and the predictions' distinct
    # values read once before the search (probabilities, or values of no class, are refused): 28.
    assert jobs <= 28, jobs
    # Its plans go to the JVM as text where Spark parses the same expressions, the side cells'
    # `array_contains` and `array_position` and the candidates' `collect_set` among them, a node's
    # quantiles, a row's cell of an ordered feature with the test around its lambda, and its
    # level's aggregates handed over as one select of their texts: about 7,000 commands (about
    # 18,300 with each quantile's fractions, each aggregate and each node around a cell's lambda a
    # Column of its own, about 43,000 building every Column node by node). The select's texts as
    # one array, the JVM's functions looked up once: about 3,900.
    assert commands <= 5000, commands
