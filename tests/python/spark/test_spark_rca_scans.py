"""The feature drift root-cause scan of Spark datasets, as a new user runs it: the scan grows its tree
through the Spark dataset and handlers and finds the planted region."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

from rca_rules import age_lower_bounds, segment_rules

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture
def project(library_file):
    return open_project("spark trees")


def test_feature_drift_scan_of_spark_datasets_finds_the_planted_region(spark, project):
    rng = np.random.default_rng(0)
    n = 1500

    def dataset(shift, name):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(["north", "south", "east"], n).astype(object)
        income = rng.normal(50, 10, n)
        if shift:
            # The oldest rows earn more: a region small enough for the whole to stay under the
            # threshold, its shift far more than chance among the candidates the tree compares.
            income[age > 85] += 25
        frame = pd.DataFrame({"age": age, "region": region, "income": income, "t": np.zeros(n, dtype=int)})
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t",
                                  feature_names=["age", "region", "income"], categorical_features=["region"],
                                  continuous_features=["age", "income"], name=name)

    snapshot = project.snapshots.create(name="drift", dataset=dataset(False, "reference"),
                                        comparison_dataset=dataset(True, "current"), model=None)
    segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"],
                                                          max_tree_depth=1)
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    rules = segment_rules(segments, above)
    lower_bounds = age_lower_bounds(rules)
    assert rules and max(lower_bounds) >= 70, rules

    # A clean control: the smallest segments cross the threshold by chance alone, and are not
    # reported.
    clean = project.snapshots.create(name="clean", dataset=dataset(False, "reference"),
                                     comparison_dataset=dataset(False, "current"), model=None)
    _, clean_issues, _ = clean.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"],
                                                      max_tree_depth=1)
    assert clean_issues.empty


def test_drift_of_a_text_feature_with_missing_cells_is_measured_by_its_categories(spark, project):
    # The score feature is text with gaps: the trees measure its category shares (a numeric
    # reading of the texts failed inside Spark).
    rng = np.random.default_rng(1)
    n = 1200

    def dataset(shift, name):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(["north", "south", "east"], n).astype(object)
        if shift:
            region[age > 75] = "north"
        region[rng.random(n) < 0.05] = None
        frame = pd.DataFrame({"age": age, "region": region, "t": np.zeros(n, dtype=int)})
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t",
                                  feature_names=["age", "region"], categorical_features=["region"],
                                  continuous_features=["age"], name=name)

    snapshot = project.snapshots.create(name="text drift", dataset=dataset(False, "reference"),
                                        comparison_dataset=dataset(True, "current"), model=None)
    segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["region"], drift_measures=["psi"],
                                                          max_tree_depth=1)
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    rules = segment_rules(segments, above)
    assert rules and max(age_lower_bounds(rules)) >= 70, rules

    clean = project.snapshots.create(name="text clean", dataset=dataset(False, "reference"),
                                     comparison_dataset=dataset(False, "current"), model=None)
    _, clean_issues, _ = clean.scan_drift_metrics_rca(features=["region"], drift_measures=["psi"],
                                                      max_tree_depth=1)
    assert not (clean_issues["name"] == "feature_drift_RCA_above_threshold").any()


def test_a_drift_search_of_several_trees_grows_each_tree_as_alone_in_fewer_jobs(spark, project):
    """The trees of one search share what they ask of the same rows (a node's candidates, a date's cuts, the
    sides of one score feature): the search over a number, a time stamp and a text by two measures grows the
    segments that each tree's own search grows, with the same values, in fewer jobs than those searches
    together. (Its issues are those of the single searches that stand the test of chance among all its trees.)"""
    from spark_jobs import jobs_run

    rng = np.random.default_rng(5)
    n = 400

    def dataset(shift, name):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(["north", "south", "east"], n).astype(object)
        joined = pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 900, n), unit="D")
        income = rng.normal(50, 10, n).round(1)
        if shift:
            income[age > 70] += 20
            joined = joined + pd.to_timedelta((age > 70) * 300, unit="D")
        frame = pd.DataFrame({"age": age, "region": region, "joined": joined, "income": income,
                              "t": np.zeros(n, dtype=int)})
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t",
                                  feature_names=["age", "region", "joined", "income"],
                                  categorical_features=["region"], continuous_features=["age", "joined", "income"],
                                  name=name)

    snapshot = project.snapshots.create(name="shared", dataset=dataset(False, "reference"),
                                        comparison_dataset=dataset(True, "current"), model=None)

    def found(features, measures):
        segments, issues, _ = snapshot.scan_drift_metrics_rca(features=features, drift_measures=measures,
                                                              max_tree_depth=2)
        rules = dict(zip(segments.name, segments.business_rule))
        return (set(segments.business_rule),
                {(i.feature, rules[i.segment], i.measure, round(float(i.measure_value), 12))
                 for i in issues.itertuples()})

    features, measures = ["income", "joined", "region"], ["psi", "jensen_shannon"]
    (segments, issues), together_jobs = jobs_run(spark, lambda: found(features, measures))
    alone_segments, alone_issues, alone_jobs = set(), set(), 0
    for feature in features:
        for measure in measures:
            (one_segments, one_issues), jobs = jobs_run(spark, lambda: found([feature], [measure]))
            alone_segments |= one_segments
            alone_issues |= one_issues
            alone_jobs += jobs
    assert segments == alone_segments and len(segments) >= 5, segments
    assert issues <= alone_issues and {feature for feature, *_ in issues} >= {"income"}, issues
    assert together_jobs < alone_jobs, (together_jobs, alone_jobs)
