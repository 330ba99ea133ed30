"""The time-series and recommender metric pipelines and the two forms of their threshold test.

The domain datasets are stood in for by small objects with the members the pipelines read:
a time-series dataset has `data` and, when it holds them, `predictions` (and a Spark one
`time_identifier`); a recommender dataset has `recommendation_scores`, `engagement_scores`,
`item_metadata`, `item_identifier` and `user_identifier`.
"""

import logging
import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.metrics.recommender import metrics as rec
from pellar_navlet.core.metrics.timeseries import metrics as ts
from pellar_navlet.core.pipelines import TimeseriesPipeline
from pellar_navlet.core.pipelines import identify_timeseries_pipeline as tsp
from pellar_navlet.core.pipelines.pipeline import Pipeline, PipelineState
from pellar_navlet.core.pipelines.recommender_pipelines import RecommenderAccuracyMetricsScanPipeline
from pellar_navlet.core.pipelines.recommender_pipelines import identify_recommender_metric_issues_pipeline as rcp
from pellar_navlet.core.store import Store


class TimeseriesData:
    def __init__(self, data, predictions=None):
        self.data = data
        self.predictions = predictions


class RecommenderData:
    def __init__(self, frame, item_metadata=None, user="user_id", item="item_id"):
        self.recommendation_scores = frame[[user, item, "recommendation_score"]]
        self.engagement_scores = frame[[user, item, "engagement_score"]]
        self.item_metadata = item_metadata
        self.item_identifier = item
        self.user_identifier = user


class Host(Pipeline):
    """A bare pipeline to run a step on."""


def run_step(step, metrics):
    host = Host(store=Store(), record_to_db=False)
    host.store.metrics = metrics
    step.execute(logging.getLogger("test"), host)
    return host


def aggregates(host):
    return {a.name: (a.total_issues_tested, a.issues_found) for a in host.get_aggregate_issues()}


def test_the_default_time_series_table_is_a_fresh_copy_with_integer_zeros():
    one, other = tsp.TestMetricIssue(), tsp.TestMetricIssue(threshold_lookup={})
    assert one.threshold_lookup == other.threshold_lookup and one.threshold_lookup is not other.threshold_lookup
    one.threshold_lookup["regularity_stl_decomposition_profile"]["seasonality_ratio"] = (None, 9.0)
    assert other.threshold_lookup["regularity_stl_decomposition_profile"]["seasonality_ratio"] == (None, 0.1)
    table = other.threshold_lookup
    assert len([k for keys in table.values() for k in keys]) == 15
    assert type(table["anomalies_value_consistency_profile"]["num_of_outliers"][1]) is int
    assert table["rca_residual_diagnostics_profile"]["adf_pvalue"] == (None, 0.0499999)
    assert tsp.TestMetricIssue(threshold_lookup={"p": {"k": (1, 2)}}).threshold_lookup == {"p": {"k": (1, 2)}}


def test_profile_form_is_strict_counts_every_value_once_and_skips_values_not_computed(caplog):
    def first(**kwargs):
        return {}

    def second(**kwargs):
        return {}

    lookup = {"first": {"a": (0.5, None), "b": (None, 0), "c": (None, None), "shared": (0.05, None),
                        "gone": (None, 1.0)},
              "second": {"shared": (None, 0.0499999)}}
    step = tsp.TestMetricIssue(threshold_lookup=lookup, metrics_list=[first, second])
    with caplog.at_level(logging.WARNING):
        host = run_step(step, {"first": {"a": 0.5, "b": 1, "c": 7, "shared": 0.01, "gone": None},
                               "second": {"shared": 0.2}})
    summary = step_summary(host)
    assert summary == [("b_above_threshold", "b"), ("shared_below_threshold", "shared"),
                       ("shared_above_threshold", "shared")]
    counts = aggregates(host)
    assert counts["a_below_threshold"] == (1, 0) and counts["b_above_threshold"] == (1, 1)
    assert counts["c_below_threshold"] == (1, 0) and counts["c_above_threshold"] == (1, 0)
    # One aggregate per shared key, counting the values of both profiles.
    assert counts["shared_below_threshold"] == (2, 1) and counts["shared_above_threshold"] == (2, 1)
    assert counts["gone_below_threshold"] == (0, 0)
    assert "gone" in caplog.text
    assert [issue.metric_value for issue in host.issues][0] == {"a": 0.5, "b": 1, "c": 7, "shared": 0.01,
                                                                 "gone": None}


def step_summary(host):
    frame = host.store.issues_summary
    assert list(frame.columns) == ["issue", "feature", "metric", "segment"]
    return list(zip(frame["issue"], frame["metric"]))


def test_interval_form_is_inclusive_logs_its_bounds_and_refuses_both_ignored_sides(caplog):
    def precision(**kwargs):
        return 0.0

    def recall_score(**kwargs):
        return 0.0

    def ndcg(**kwargs):
        return 0.0

    step = rcp.TestMetricIssue(metrics_list=[precision, recall_score, ndcg], metric_thresholds={"ndcg": (0.9, 1.0)},
                               k=5)
    with caplog.at_level(logging.INFO):
        host = run_step(step, {"precision": 0.5, "recall_score": 1.2, "ndcg": 0.85})
    assert step_summary(host) == [("recall_score_above_threshold", "recall_score"), ("ndcg_below_threshold", "ndcg")]
    assert "Threshold issues ['precision_below_threshold', 'precision_above_threshold']" in caplog.messages
    assert "Min threshold = 0.9, Max threshold = 1.0" in caplog.messages
    assert [s.name for s in host.get_segments()] == ["all"]
    with pytest.raises(ValueError, match="^Both the upper and lower threshold cannot be ignored.$"):
        rcp.TestMetricIssue(ignore_lower_threshold=True, ignore_upper_threshold=True)
    lower_ignored = rcp.TestMetricIssue(metrics_list=[precision], ignore_lower_threshold=True)
    with caplog.at_level(logging.INFO):
        host = run_step(lower_ignored, {"precision": math.nan})
    assert aggregates(host) == {"precision_above_threshold": (1, 0)}


def test_timeseries_pipeline_identity_routing_and_a_failing_profile_in_the_run():
    series = pd.Series(np.sin(np.arange(60) * 2 * np.pi / 12) + np.random.default_rng(0).normal(size=60) * 0.1)
    pipeline = TimeseriesPipeline(dataset=TimeseriesData(series), threshold_lookup=None, period=12,
                                  metric_filter=["rca_seasonality_strength_check_profile",
                                                 "regularity_stl_decomposition_profile"])
    assert pipeline.TYPE == "timeseries-metrics-issue" and pipeline.store.tags == ["Timeseries pipeline."]
    assert re.fullmatch(r"TimeseriesMetricsIssuePipeline0\d{3}", pipeline.name) and not pipeline.steps
    with pytest.raises(AttributeError, match="issues_summary"):
        pipeline.get_issues_summary()
    with pytest.raises(TypeError):
        TimeseriesPipeline(TimeseriesData(series), threshold_lookup=None)
    with pytest.raises(TypeError):
        TimeseriesPipeline(dataset=TimeseriesData(series), threshold_lookup=None, store=Store())
    pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    assert list(pipeline.store.metrics) == ["regularity_stl_decomposition_profile",
                                           "rca_seasonality_strength_check_profile"]
    period_12 = ts.rca_seasonality_strength_check_profile(dataset=series, period=12).value
    assert pipeline.store.metrics["rca_seasonality_strength_check_profile"] == period_12
    # A failed decomposition's record holds None values, which are not tested.
    short = TimeseriesPipeline(dataset=TimeseriesData([1.0, 2.0, 3.0]), threshold_lookup=None, period=1,
                               metric_filter=["regularity_stl_decomposition_profile"])
    short.run()
    assert short.state == PipelineState.COMPLETE and short.get_issues_summary().empty


def test_recommender_pipeline_checks_routes_and_refuses_duplicates():
    frame = pd.DataFrame({"u": [1, 1, 2], "i": ["a", "b", "a"], "recommendation_score": [4.5, 2.0, 5.0],
                          "engagement_score": [5.0, 1.0, 3.0]})
    data = RecommenderData(frame, user="u", item="i")
    with pytest.raises(ValueError, match="^Both the upper and lower threshold cannot be ignored.$"):
        RecommenderAccuracyMetricsScanPipeline(None, metric_kwargs={"ignore_upper_threshold": True})
    with pytest.raises(ValueError, match="^A RecommenderAccuracyMetricsScanPipeline object needs a Dataset object "
                                         "to read data from.$"):
        RecommenderAccuracyMetricsScanPipeline(None)
    with pytest.raises(TypeError):
        RecommenderAccuracyMetricsScanPipeline(data, store=Store())
    duplicate = RecommenderAccuracyMetricsScanPipeline(data, metric_kwargs={"pred": frame})
    with pytest.raises(TypeError):
        duplicate.run()
    assert duplicate.state == PipelineState.IDLE

    seen = []

    @rec.recommender_metric
    def spy(**kwargs):
        seen.append(kwargs)
        return 0.75

    try:
        pipeline = RecommenderAccuracyMetricsScanPipeline(
            data, metric_kwargs={"metric_filter": ["spy", "ndcg", "precision", "nope"], "k": 5})
        assert pipeline.store.tags == ["scan recommender accuracy metrics pipeline"]
        pipeline.run()
    finally:
        rec.reset_recommender_metric_registry()
    assert pipeline.state == PipelineState.COMPLETE
    assert list(pipeline.store.metrics) == ["precision", "ndcg", "spy"]
    assert seen[0]["relevance_threshold"] == 4.0 and seen[0]["k"] == 5
    assert (seen[0]["user_col"], seen[0]["item_col"]) == ("u", "i")


def test_a_new_users_recommender_scan_completes_on_synthetic_data():
    rng = np.random.default_rng(42)
    users = np.concatenate([np.repeat(np.arange(9_000), 10), np.repeat(np.arange(9_000, 14_000), 2)])
    frame = pd.DataFrame({"user_id": users, "item_id": rng.integers(0, 2_000, len(users)),
                          "recommendation_score": rng.random(len(users)) * 5,
                          "engagement_score": rng.random(len(users)) * 5})
    assert len(frame) == 100_000
    meta = pd.DataFrame({"item_id": range(2_000), **{f"f{j}": rng.random(2_000) for j in range(8)}})
    pipeline = RecommenderAccuracyMetricsScanPipeline(RecommenderData(frame, meta))
    pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    assert set(pipeline.store.metrics) == {m.__name__ for m in rec.RECOMMENDER_METRICS_REGISTRY[:11]}
    # Random scores: poor precision and large errors are reported.
    flagged = set(pipeline.get_issues_summary()["issue"])
    assert {"precision_below_threshold", "mae_above_threshold"} <= flagged


def test_a_new_users_time_series_scan_flags_the_planted_seasonality_shift_and_outliers():
    rng = np.random.default_rng(1)
    n = 365
    values = 10 + 3 * np.sin(np.arange(n) * 2 * np.pi / 7) + rng.normal(size=n) * 0.5
    values[200:] += 5
    values[[50, 120, 300]] += [15, -12, 18]
    index = pd.date_range("2024-01-01", periods=n, freq="D")
    series = pd.Series(values, index=index)
    pipeline = TimeseriesPipeline(dataset=TimeseriesData(series[:200]), threshold_lookup=None,
                                  comparison_dataset=TimeseriesData(series[200:]))
    # KPSS's statistic lies beyond its table here; its warning is not the user's.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    flagged = set(pipeline.get_issues_summary()["issue"])
    assert {"seasonality_ratio_above_threshold", "stvr_above_threshold", "num_of_outliers_above_threshold",
            "ks_pvalue_below_threshold", "t_pvalue_below_threshold"} <= flagged
    outliers = pipeline.store.metrics["anomalies_value_consistency_profile"]["outliers"]
    assert {index[50], index[120]} <= set(outliers)


def test_the_pipelines_run_on_the_pandas_domain_datasets():
    from pellar_navlet.core.datasets.pandas import PandasRecommenderDataset, PandasTimeSeriesDataset

    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"user_id": np.repeat(np.arange(100), 5), "item_id": np.tile(np.arange(5), 100),
                          "recommendation_score": rng.random(500) * 5, "engagement_score": rng.random(500) * 5})
    meta = pd.DataFrame({"item_id": range(5), "a": rng.random(5), "b": rng.random(5)})
    recommender = RecommenderAccuracyMetricsScanPipeline(PandasRecommenderDataset(frame, meta),
                                                         metric_kwargs={"metric_filter": ["precision", "ndcg"]})
    recommender.run()
    assert recommender.store.metrics["precision"] == rec.precision(
        pred=frame[["user_id", "item_id", "recommendation_score"]],
        label=frame[["user_id", "item_id", "engagement_score"]], relevance_threshold=4.0).value
    index = pd.date_range("2024-01-01", periods=100, freq="D")
    values = pd.Series(10 + np.sin(np.arange(100) * 2 * np.pi / 7) + rng.normal(size=100) * 0.2, index=index)
    series = TimeseriesPipeline(dataset=PandasTimeSeriesDataset(values, "daily"), threshold_lookup=None,
                                metric_filter=["regularity_stl_decomposition_profile"])
    series.run()
    assert list(series.get_issues_summary()["issue"]) == ["seasonality_ratio_above_threshold"]


STATIONARITY = "regularity_stationarity_checks_profile"
DECOMPOSITION = "regularity_stl_decomposition_profile"
CONSISTENCY = "anomalies_value_consistency_profile"
SEASONALITY = "rca_seasonality_strength_check_profile"
ONE_SERIES = [DECOMPOSITION, "regularity_acf_pacf_analysis_profile", "regularity_statistical_distribution_profile",
              STATIONARITY, CONSISTENCY, SEASONALITY]


def clean_and_planted(kind, n, seed=0):
    """A daily series of `n` points around 100: white noise, or noise with a plant."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    noise = rng.normal(size=n)
    values = {"white noise": noise, "random walk": np.cumsum(noise), "trend": noise + 6.0 * t / n,
              "level shift": noise + np.where(t >= n // 2, 3.0, 0.0),
              "weekly cycle": noise + 3 * np.sin(2 * np.pi * t / 7)}[kind]
    return pd.Series(100 + values, index=pd.date_range("2020-01-01", periods=n, freq="D"))


def default_findings(series, profiles, threshold_lookup=None):
    from statsmodels.tools.sm_exceptions import InterpolationWarning

    pipeline = TimeseriesPipeline(dataset=TimeseriesData(series), threshold_lookup=threshold_lookup,
                                  metric_filter=profiles)
    with warnings.catch_warnings():
        # KPSS says when its p-value lies beyond the ends of its table.
        warnings.simplefilter("ignore", InterpolationWarning)
        pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    summary = pipeline.get_issues_summary()
    default_findings.aggregates = aggregates(pipeline)
    return pipeline.store.metrics, set(summary["issue"]) if len(summary) else set()


# Clean noise of 10,000 points is among the series of the test after the next (a unit-root test
# of that length takes seconds).
@pytest.mark.parametrize("n", [100, 1_000])
def test_stationarity_reports_the_series_that_are_not_stationary_and_never_clean_noise(n):
    from statsmodels.tools.sm_exceptions import InterpolationWarning
    from statsmodels.tsa.stattools import adfuller, kpss

    metrics, found = default_findings(clean_and_planted("white noise", n), [STATIONARITY])
    assert found == set(), metrics[STATIONARITY]
    for kind in ("random walk", "trend", "level shift"):
        series = clean_and_planted(kind, n)
        metrics, found = default_findings(series, [STATIONARITY])
        got = metrics[STATIONARITY]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", InterpolationWarning)
            expected_kpss = kpss(series, regression="c", result_object=False)[:2]
        assert (got["adf_stat"], got["adf_pvalue"]) == pytest.approx(adfuller(series, autolag="AIC", result_object=False)[:2])
        assert (got["kpss_stat"], got["kpss_pvalue"]) == pytest.approx(expected_kpss)
        # KPSS rejects the stationarity of each plant, and Dickey-Fuller keeps its unit root.
        assert found == {"kpss_pvalue_below_threshold", "adf_pvalue_above_threshold"}, (kind, got)


def test_the_ends_of_the_kpss_table_are_no_findings_of_their_own():
    from statsmodels.tsa.stattools import kpss

    # 1,000 points of white noise: KPSS's statistic lies below its table, which answers 0.1
    # (the p-value is at least that); a trend lies above it, which answers 0.01 (at most that).
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        assert kpss(clean_and_planted("white noise", 1_000), regression="c", result_object=False)[1] == 0.1
        assert kpss(clean_and_planted("trend", 1_000), regression="c", result_object=False)[1] == 0.01
    assert default_findings(clean_and_planted("white noise", 1_000), [STATIONARITY])[1] == set()
    assert "kpss_pvalue_below_threshold" in default_findings(clean_and_planted("trend", 1_000), [STATIONARITY])[1]



def weekly_sales(kind, seed, n=182):
    """Half a year of daily sales with a weekday pattern (Saturday busiest), stationary around
    it or wandering as a random walk."""
    rng = np.random.default_rng(seed)
    days = pd.date_range("2024-01-01", periods=n, freq="D")
    week = np.array([1.0, 0.9, 0.95, 1.0, 1.2, 1.5, 0.7])[days.day_of_week]
    level = np.cumsum(rng.normal(0, 15, n)) if kind == "random walk" else 0.0
    return pd.Series(200 * week + rng.normal(0, 15, n) + level, index=days)


def test_a_weekly_season_alone_keeps_no_unit_root_and_a_wandering_level_still_does():
    from statsmodels.tsa.stattools import adfuller

    kept, found_walks = [], 0
    for seed in range(30):
        series = weekly_sales("stationary", seed)
        metrics, found = default_findings(series, [STATIONARITY])
        assert found == set(), (seed, metrics[STATIONARITY])
        if metrics[STATIONARITY]["adf_pvalue"] > 0.05:
            # Dickey-Fuller keeps the unit root by the season alone: with the weekdays' means
            # levelled it rejects it; the crossing counts tested.
            levelled = series - series.groupby(np.arange(len(series)) % 7).transform("mean") + series.mean()
            assert adfuller(levelled.to_numpy(), autolag="AIC", result_object=False)[1] <= 0.05
            assert default_findings.aggregates["adf_pvalue_above_threshold"] == (1, 0)
            kept.append(seed)
        found_walks += "adf_pvalue_above_threshold" in default_findings(weekly_sales("random walk", seed),
                                                                        [STATIONARITY])[1]
    assert len(kept) >= 10 and found_walks >= 27, (kept, found_walks)


@pytest.mark.parametrize("n", [100, 1_000, 10_000])
def test_clean_noise_crosses_the_seasonal_and_outlier_bounds_only_by_chance_and_reports_nothing(n):
    series = clean_and_planted("white noise", n)
    metrics, found = default_findings(series, ONE_SERIES)
    assert found == set()
    # The decomposition gives noise about a fifth of its variance as a seasonal part, and a
    # clean sample has values beyond three deviations: both cross their bounds, and count tested.
    assert metrics[DECOMPOSITION]["seasonality_ratio"] > 0.1
    z = np.abs(stats.zscore(series, ddof=1))
    assert metrics[CONSISTENCY] == {"num_of_outliers": int((z > 3.0).sum()),
                                    "outliers": list(series.index[z > 3.0])}
    assert (metrics[CONSISTENCY]["num_of_outliers"] > 0) == (n > 100)
    assert default_findings.aggregates["seasonality_ratio_above_threshold"] == (1, 0)
    assert default_findings.aggregates["num_of_outliers_above_threshold"] == (1, 0)
    # A caller's own bounds are taken as given.
    table = tsp.TestMetricIssue().threshold_lookup
    assert "seasonality_ratio_above_threshold" in default_findings(series, [DECOMPOSITION], table)[1]


@pytest.mark.parametrize("n", [100, 1_000, 10_000])
def test_a_weekly_cycle_and_planted_outliers_are_reported(n):
    profiles = [DECOMPOSITION, CONSISTENCY, SEASONALITY]
    metrics, found = default_findings(clean_and_planted("weekly cycle", n), profiles)
    assert {"seasonality_ratio_above_threshold", "stvr_above_threshold"} <= found
    assert stats.kruskal(*[clean_and_planted("weekly cycle", n)[i::7] for i in range(7)]).pvalue < 1e-6
    planted = clean_and_planted("white noise", n)
    planted.iloc[[n // 5, n // 2]] += [9.0, -8.0]
    metrics, found = default_findings(planted, profiles)
    assert found == {"num_of_outliers_above_threshold"}
    assert set(metrics[CONSISTENCY]["outliers"]) >= {planted.index[n // 5], planted.index[n // 2]}


OVERFITTING = "rca_model_overfitting_check_profile"


def model_periods(kind, seed, n=200):
    """A training and a test period of a series around 100 with a model's predictions: `good`
    predicts the level on both (an error of about 1%), `memorised` repeats the training values
    and predicts the level on the test period, `wide` (memorised) misses the test period by a
    quarter, `under-fitted` predicts half the level on both."""
    rng = np.random.default_rng(seed)
    index = pd.date_range("2020-01-01", periods=2 * n, freq="D")
    values = pd.Series(100 + rng.normal(size=2 * n), index=index)
    train, test = values[:n], values[n:]
    level = pd.Series(100.0, index=index)
    predictions = {"good": (level[:n], level[n:]), "memorised": (train, level[n:]),
                   "wide": (train, level[n:] * 1.25), "under-fitted": (level[:n] / 2, level[n:] / 2)}[kind]
    return TimeseriesData(train, predictions[0]), TimeseriesData(test, predictions[1])


def overfitting_findings(kind, seed=0, threshold_lookup=None):
    base, comparison = model_periods(kind, seed)
    pipeline = TimeseriesPipeline(dataset=base, comparison_dataset=comparison, threshold_lookup=threshold_lookup,
                                  metric_filter=[OVERFITTING])
    pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    summary = pipeline.get_issues_summary()
    overfitting_findings.aggregates = aggregates(pipeline)
    return pipeline.store.metrics[OVERFITTING], set(summary["issue"]) if len(summary) else set()


def test_a_model_good_on_both_periods_is_not_over_fitted_on_any_seed():
    for seed in range(40):
        metrics, found = overfitting_findings("good", seed)
        # The training error is far below its bound of 20; the test error is no higher than chance gives.
        assert metrics["wMAPE_train"] < 2 and metrics["wMAPE_test"] < 2
        base, comparison = model_periods("good", seed)
        train = (base.predictions - base.data).abs() / base.data.abs().mean()
        test = (comparison.predictions - comparison.data).abs() / comparison.data.abs().mean()
        beyond = stats.mannwhitneyu(test, train, alternative="greater", method="asymptotic").pvalue < 0.01
        assert found == ({"wMAPE_train_below_threshold"} if beyond else set()), (seed, metrics)
        assert overfitting_findings.aggregates["wMAPE_train_below_threshold"] == (1, int(beyond))
    # A caller's own bounds are taken as given.
    table = tsp.TestMetricIssue().threshold_lookup
    assert overfitting_findings("good", 0, table)[1] == {"wMAPE_train_below_threshold"}


@pytest.mark.parametrize("kind, expected", [
    ("memorised", {"wMAPE_train_below_threshold"}),
    ("wide", {"wMAPE_train_below_threshold", "wMAPE_test_above_threshold"}),
    ("under-fitted", {"wMAPE_test_above_threshold"}),
])
def test_over_fitted_and_under_fitted_models_are_reported(kind, expected):
    metrics, found = overfitting_findings(kind)
    assert found == expected, metrics
    if kind != "under-fitted":
        assert metrics["wMAPE_train"] == 0.0
    base, comparison = model_periods(kind, 0)
    assert metrics["wMAPE_test"] == pytest.approx(
        100 * (comparison.predictions - comparison.data).abs().sum() / comparison.data.abs().sum())
