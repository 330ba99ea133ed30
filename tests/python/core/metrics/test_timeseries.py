"""The time-series metric family: registry, conversion, the nine profiles against statsmodels and SciPy."""

import logging
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.metrics import timeseries as package
from pellar_navlet.core.metrics.timeseries import metrics as ts

PROFILES = ["regularity_stl_decomposition_profile", "regularity_acf_pacf_analysis_profile",
            "regularity_statistical_distribution_profile", "regularity_stationarity_checks_profile",
            "anomalies_value_consistency_profile", "anomalies_statistical_drift_profile",
            "rca_residual_diagnostics_profile", "rca_model_overfitting_check_profile",
            "rca_seasonality_strength_check_profile"]


def series(n=120, seed=0, dated=False):
    rng = np.random.default_rng(seed)
    values = np.sin(np.arange(n) * 2 * np.pi / 7) * 3 + rng.normal(size=n)
    index = pd.date_range("2024-01-01", periods=n, freq="D") if dated else None
    return pd.Series(values, index=index)


def test_package_exports_the_sixteen_names_and_the_registry_holds_the_nine_profiles():
    assert package.__all__ == ["TIMESERIES_METRICS_REGISTRY", "proxy_timeseries_metric", "timeseries_metric",
                               "TimeseriesMetric", "get_proxy_metric_handler", "register_timeseries_metric",
                               "reset_metric_registry", *PROFILES]
    assert [f.__name__ for f in ts.TIMESERIES_METRICS_REGISTRY] == PROFILES
    assert ts.__final_metric_counts == {"ENCODING_METRICS": 0}
    assert ts.get_proxy_metric_handler("regularity_stl_decomposition_profile", pd.Series) is None
    assert ts.anomalies_statistical_drift_profile.__doc__ == \
        "Detect distribution shifts between two datasets using KS or Welch\u2019s t-test."


def test_reset_empties_the_registry_and_a_profile_can_be_registered_again():
    saved = list(ts.TIMESERIES_METRICS_REGISTRY)
    try:
        ts.timeseries_metric(lambda **kw: 0.25)
        ts.reset_metric_registry()
        assert ts.TIMESERIES_METRICS_REGISTRY == []
        ts.reset_metric_registry()
        ts.register_timeseries_metric(ts.regularity_acf_pacf_analysis_profile)
        assert ts.TIMESERIES_METRICS_REGISTRY == [ts.regularity_acf_pacf_analysis_profile]
    finally:
        ts.TIMESERIES_METRICS_REGISTRY[:] = saved


def test_to_series_conversions():
    assert ts._to_series([1.0, np.nan, 3.0]).index.tolist() == [0, 2]
    assert ts._to_series(pd.DataFrame({"a": [1.0, None], "b": [2, 3]})).tolist() == [1.0]
    dated = series(5, dated=True)
    pd.testing.assert_series_equal(ts._to_series(dated), dated)
    with pytest.raises(TypeError, match=r"^Unsupported data type: <class 'dict'>. Supported types are list, "
                                        r"numpy.ndarray, and pandas.Series.$"):
        ts._to_series({})
    with pytest.raises(TypeError, match="Unsupported data type: <class 'NoneType'>"):
        ts.anomalies_statistical_drift_profile(dataset=[1.0], comparison_dataset=None)


def test_a_handler_for_the_exact_type_takes_the_call():
    class Frame:
        pass

    saved = dict(ts.__TIMESERIES_METRIC_HANDLER_REGISTRY)
    try:
        calls = []
        ts.proxy_timeseries_metric("regularity_stl_decomposition_profile", Frame)(
            lambda **kw: calls.append(kw) or {"handled": True})
        record = ts.regularity_stl_decomposition_profile(dataset=Frame(), extra=1)
        assert record.value == {"handled": True}
        assert set(calls[0]) == {"dataset", "period", "date_col", "extra"} and calls[0]["period"] == 7
    finally:
        ts.__TIMESERIES_METRIC_HANDLER_REGISTRY.clear()
        ts.__TIMESERIES_METRIC_HANDLER_REGISTRY.update(saved)


@pytest.mark.parametrize("dated", [False, True])
def test_regularity_profiles_against_statsmodels(dated):
    from statsmodels.tsa.seasonal import STL
    from statsmodels.tsa.stattools import acf, pacf

    s = series(dated=dated)
    stl = STL(s, period=7).fit()
    got = ts.regularity_stl_decomposition_profile(dataset=s).value
    assert list(got) == ["trend", "seasonal", "residual", "seasonality_ratio"]
    np.testing.assert_allclose(got["seasonal"], stl.seasonal)
    assert got["seasonality_ratio"] == pytest.approx(np.var(stl.seasonal) / np.var(s))
    assert ts.rca_seasonality_strength_check_profile(dataset=s).value == {"stvr": got["seasonality_ratio"]}

    got = ts.regularity_acf_pacf_analysis_profile(dataset=s, threshold=0.5).value
    np.testing.assert_allclose(got["acf_values"], acf(s, nlags=10))
    np.testing.assert_allclose(got["pacf_values"], pacf(s, nlags=10))
    assert 7 in got["acf_peaks"] and got["num_of_acf_peaks"] == len(got["acf_peaks"])


@pytest.mark.parametrize("threshold, nlags", [(0.5, 10), (-1.0, 4), (0.0, 12), (2.0, 6)])
def test_the_correlogram_record_is_statsmodels_values_and_the_lags_above_the_threshold(threshold, nlags):
    from statsmodels.tsa.stattools import acf, pacf

    s = series()
    got = ts.regularity_acf_pacf_analysis_profile(dataset=s, nlags=nlags, threshold=threshold).value
    assert list(got) == ["acf_values", "pacf_values", "acf_peaks", "pacf_peaks", "num_of_acf_peaks",
                         "num_of_pacf_peaks"]
    for name, reference in (("acf", acf(s, nlags=nlags)), ("pacf", pacf(s, nlags=nlags))):
        assert got[f"{name}_values"] == reference.tolist()
        assert all(type(v) is float for v in got[f"{name}_values"])
        peaks = [lag for lag, value in enumerate(reference) if lag >= 1 and value > threshold]
        assert got[f"{name}_peaks"] == peaks and all(type(lag) is int for lag in got[f"{name}_peaks"])
        assert got[f"num_of_{name}_peaks"] == len(peaks) and type(got[f"num_of_{name}_peaks"]) is int

    got = ts.regularity_statistical_distribution_profile(dataset=s).value
    assert got == pytest.approx({"mean": s.mean(), "variance": s.var(), "skew": s.skew()})


@pytest.mark.parametrize("data, expected", [
    ([1, 2, 3, 4], {"mean": 2.5, "variance": 1.6666666666666667, "skew": 0.0}),
    ([2.0], {"mean": 2.0, "variance": math.nan, "skew": math.nan}),
    ([0.1, 0.1, 0.1], {"mean": 0.1, "variance": 0.0, "skew": 0.0}),
    ([np.nan, np.nan], {"mean": None, "variance": None, "skew": None, "error": "Empty series"}),
])
def test_distribution_profile_cases(data, expected):
    got = ts.regularity_statistical_distribution_profile(dataset=data).value
    assert list(got) == list(expected)
    for key, want in expected.items():
        if isinstance(want, float) and math.isnan(want):
            assert math.isnan(got[key])
        else:
            assert got[key] == pytest.approx(want) if isinstance(want, float) else got[key] == want


def test_empty_inputs_give_the_empty_records():
    empty = [np.nan]
    assert ts.regularity_stl_decomposition_profile(dataset=empty).value == {
        "trend": [], "seasonal": [], "residual": [], "seasonality_ratio": None, "message": "Empty series"}
    assert ts.regularity_acf_pacf_analysis_profile(dataset=empty).value == {
        "acf_values": [], "pacf_values": [], "acf_peaks": [], "pacf_peaks": [], "num_of_acf_peaks": 0,
        "num_of_pacf_peaks": 0}
    assert ts.regularity_stationarity_checks_profile(dataset=empty).value == {
        "adf_stat": None, "adf_pvalue": None, "kpss_stat": None, "kpss_pvalue": None, "error": "Empty series"}
    assert ts.anomalies_value_consistency_profile(dataset=empty).value == {
        "outliers": [], "num_of_outliers": None, "error": "Empty series"}
    assert list(ts.anomalies_statistical_drift_profile(dataset=[1.0], comparison_dataset=empty).value) == [
        "message", "ks_stat", "ks_pvalue", "t_stat", "t_pvalue"]
    assert ts.rca_residual_diagnostics_profile(dataset=[], predictions=[1.0]).value["error"] == \
        "Empty residuals or original data"
    assert ts.rca_model_overfitting_check_profile(dataset=[1.0], predictions=[1.0], comparison_dataset=empty,
                                                  comparison_dataset_predictions=[1.0]).value == {
        "message": "Empty data provided for model overfitting check"}
    assert ts.rca_seasonality_strength_check_profile(dataset=empty).value == {"error": "Empty series", "stvr": None}


def test_failures_are_logged_on_the_root_logger_with_the_traceback(caplog):
    with caplog.at_level(logging.ERROR):
        got = ts.regularity_stl_decomposition_profile(dataset=[1.0, 2.0, 3.0], period=1).value
        short = ts.regularity_acf_pacf_analysis_profile(dataset=list(np.arange(15.0) % 4)).value
        text = ts.regularity_statistical_distribution_profile(dataset=["a", "b"]).value
    assert got["seasonality_ratio"] is None and "period must be a positive integer >= 2" in got["error"]
    assert short["num_of_acf_peaks"] == 0 and short["error"] == (
        "The series has 15 values; partial autocorrelations up to lag 10 need at least 22.")
    assert text["mean"] is None and text["error"]
    records = [r for r in caplog.records if r.name == "root"]
    assert records[0].getMessage() == "Error in STL Decomposition: " + got["error"]
    assert records[1].getMessage() == "Error in ACF/PACF analysis: " + short["error"]
    assert records[2].getMessage().startswith("Error in statistical distribution profiling: ")
    # A series too short for its statistics is said so in a sentence; only a failure of the
    # statistics themselves carries a traceback.
    assert [r.exc_info is not None for r in records] == [True, False, True]


def test_a_constant_series_decomposes_to_an_integer_zero_ratio():
    got = ts.regularity_stl_decomposition_profile(dataset=[5.0] * 21).value
    assert got["seasonality_ratio"] == 0 and type(got["seasonality_ratio"]) is int
    assert type(ts.rca_seasonality_strength_check_profile(dataset=[5.0] * 21).value["stvr"]) is int


def test_a_keyboard_interrupt_inside_a_profile_is_not_swallowed(monkeypatch):
    import statsmodels.tsa.seasonal as seasonal

    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(seasonal, "STL", interrupt)
    with pytest.raises(KeyboardInterrupt):
        ts.rca_seasonality_strength_check_profile(dataset=series())


def test_stationarity_profile_against_adfuller_and_kpss():
    from statsmodels.tools.sm_exceptions import InterpolationWarning
    from statsmodels.tsa.stattools import adfuller, kpss

    s = series(200, seed=3)
    with pytest.warns(InterpolationWarning):
        expected_kpss = kpss(s, regression="c", result_object=False)[:2]
    # Beyond its table KPSS answers the table's end, which the profile reads as such: the
    # warning is kept from the user, whose warnings may be errors.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = ts.regularity_stationarity_checks_profile(dataset=s).value
    adf = adfuller(s, autolag="AIC", result_object=False)[:2]
    assert got == pytest.approx({"adf_stat": adf[0], "adf_pvalue": adf[1], "kpss_stat": expected_kpss[0],
                                 "kpss_pvalue": expected_kpss[1]})
    walk = pd.Series(np.cumsum(np.random.default_rng(9).normal(size=300)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = ts.regularity_stationarity_checks_profile(dataset=walk).value
    with pytest.warns(InterpolationWarning):
        assert got["kpss_stat"] == pytest.approx(kpss(walk, regression="c", result_object=False)[0])
    assert got["kpss_pvalue"] == 0.01
    assert got["adf_pvalue"] == pytest.approx(adfuller(walk, autolag="AIC", result_object=False)[1])


def test_value_consistency_profile_cases():
    s = series(200, seed=4, dated=True)
    s.iloc[[10, 50]] = [40.0, -35.0]
    got = ts.anomalies_value_consistency_profile(dataset=s).value
    z = stats.zscore(s, ddof=1)
    assert got == {"num_of_outliers": 2, "outliers": list(s.index[np.abs(z) > 3.0])}
    iqr = ts.anomalies_value_consistency_profile(dataset=[1, np.nan, 2, 3, 4, 100], method="IQR").value
    assert iqr == {"num_of_outliers": 1, "outliers": [5]}
    assert ts.anomalies_value_consistency_profile(dataset=[1.0] * 9 + [100.0]).value["num_of_outliers"] == 0
    assert ts.anomalies_value_consistency_profile(dataset=[1.0] * 50 + [100.0], method="ZSCORE").value == {
        "num_of_outliers": 1, "outliers": [50]}
    assert ts.anomalies_value_consistency_profile(dataset=[2.0, 2.0]).value == {
        "outliers": [], "message": "No variability in data"}
    assert ts.anomalies_value_consistency_profile(dataset=[2.0, 2.0], method="iqr").value == {
        "num_of_outliers": 0, "outliers": []}
    # Both quartiles are 2: the stand-in range flags the far value only, not every value but 2.
    assert ts.anomalies_value_consistency_profile(dataset=[2.0] * 6 + [1.0, 3.0, 30.0], method="iqr").value == {
        "num_of_outliers": 1, "outliers": [8]}
    assert ts.anomalies_value_consistency_profile(dataset=[2.0]).value == {"num_of_outliers": 0, "outliers": []}
    assert ts.anomalies_value_consistency_profile(dataset=[2.0], method="mad").value == {
        "outliers": [], "message": "Invalid method specified: mad"}


def test_drift_profile_against_scipy_and_its_symmetry():
    old, new = series(80, seed=1), series(60, seed=2) + 0.5
    got = ts.anomalies_statistical_drift_profile(dataset=old, comparison_dataset=new).value
    ks, welch = stats.ks_2samp(old, new), stats.ttest_ind(old, new, equal_var=False)
    assert got == pytest.approx({"ks_stat": ks.statistic, "ks_pvalue": ks.pvalue, "t_stat": welch.statistic,
                                 "t_pvalue": welch.pvalue})
    swapped = ts.anomalies_statistical_drift_profile(dataset=new, comparison_dataset=old).value
    assert swapped["t_stat"] == pytest.approx(-got["t_stat"]) and swapped["ks_pvalue"] == pytest.approx(
        got["ks_pvalue"])


def test_the_residual_profile_lets_its_failures_through_unlogged(monkeypatch, caplog):
    def broken(*args, **kwargs):
        raise RuntimeError("shapiro failed")

    monkeypatch.setattr(stats, "shapiro", broken)
    with caplog.at_level(logging.ERROR), pytest.raises(RuntimeError, match="^shapiro failed$"):
        ts.rca_residual_diagnostics_profile(dataset=list(np.arange(12.0)), predictions=list(np.arange(12.0) % 5))
    assert caplog.records == []


def test_residual_and_overfitting_profiles_against_references():
    from statsmodels.stats.diagnostic import acorr_ljungbox
    from statsmodels.tsa.stattools import adfuller

    actual = series(100, seed=5, dated=True) + 10
    predictions = actual + np.random.default_rng(6).normal(size=100)
    residuals = predictions - actual
    got = ts.rca_residual_diagnostics_profile(dataset=actual, predictions=predictions).value
    assert got == pytest.approx({
        "shapiro_pvalue": stats.shapiro(residuals).pvalue,
        "ljungbox_pvalue": acorr_ljungbox(residuals, lags=[10])["lb_pvalue"].iloc[0],
        "adf_pvalue": adfuller(residuals, autolag="AIC", result_object=False)[1],
        "wMAPE": 100 * residuals.abs().sum() / actual.abs().sum()})
    fit = ts.rca_model_overfitting_check_profile(dataset=[1, 2, 3], predictions=[2, 2, 2],
                                                 comparison_dataset=[1, 2, 3],
                                                 comparison_dataset_predictions=[2, 2, 2]).value
    assert fit == {"wMAPE_train": 100.0 * 2 / 6, "wMAPE_test": 100.0 * 2 / 6}
    zero = ts.rca_model_overfitting_check_profile(dataset=[0.0, 0.0], predictions=[1.0], comparison_dataset=[1.0],
                                                  comparison_dataset_predictions=[1.0]).value
    assert zero["wMAPE_train"] == math.inf and zero["wMAPE_test"] == 0.0


def quiet_kpss(s):
    # The profile keeps KPSS's warning of its table's end from the user; so does the reference.
    from statsmodels.tools.sm_exceptions import InterpolationWarning
    from statsmodels.tsa.stattools import kpss

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", InterpolationWarning)
        return kpss(s, regression="c", result_object=False)[:2]


def reference_or_error(compute):
    try:
        return compute(), None
    except Exception as error:  # the profile's failure record carries the same text
        return None, str(error)


SERIES_CASES = {
    "single": [4.0],
    "constant": [2.5] * 30,
    "nan-holding": [np.nan if i % 9 == 0 else float(np.sin(i) + i % 7) for i in range(80)],
    "short": [1.0, 3.0, 2.0, 5.0, 4.0],
    "date-indexed": series(60, seed=8, dated=True),
}


STL_SHORT = "; a seasonal decomposition at period 7 needs at least 14 (two full periods)."
ACF_SHORT = "; partial autocorrelations up to lag 10 need at least 22."
# Where a series falls short of what a statistic needs, the profile says so instead of
# answering with what statsmodels makes of it (a decomposition of one value, NaN correlations).
REFUSALS = {
    ("single", "regularity_stl_decomposition_profile"): "The series has 1 value" + STL_SHORT,
    ("single", "regularity_acf_pacf_analysis_profile"): "The series has 1 value" + ACF_SHORT,
    ("single", "regularity_stationarity_checks_profile"): "The series has 1 value; the stationarity tests need at "
                                                          "least 4.",
    ("constant", "regularity_acf_pacf_analysis_profile"): "The series is constant; its autocorrelations are "
                                                          "undefined.",
    ("constant", "regularity_stationarity_checks_profile"): "The series is constant; the stationarity tests need "
                                                            "values that vary.",
    ("short", "regularity_stl_decomposition_profile"): "The series has 5 values" + STL_SHORT,
    ("short", "regularity_acf_pacf_analysis_profile"): "The series has 5 values" + ACF_SHORT,
}


@pytest.mark.parametrize("case", list(SERIES_CASES))
def test_single_series_profiles_follow_statsmodels_and_pandas_on_awkward_inputs(case):
    from statsmodels.tsa.seasonal import STL
    from statsmodels.tsa.stattools import acf, adfuller, kpss, pacf

    data = SERIES_CASES[case]
    s = pd.Series(data).dropna()
    checks = [
        (ts.regularity_stl_decomposition_profile,
         lambda: (lambda fit: {"seasonal": list(fit.seasonal)})(STL(s, period=7).fit()), ["seasonal"]),
        (ts.regularity_acf_pacf_analysis_profile,
         lambda: {"acf_values": list(acf(s, nlags=10)), "pacf_values": list(pacf(s, nlags=10))},
         ["acf_values", "pacf_values"]),
        (ts.regularity_stationarity_checks_profile,
         lambda: dict(zip(["adf_stat", "adf_pvalue"], adfuller(s, autolag="AIC", result_object=False)[:2])) |
         dict(zip(["kpss_stat", "kpss_pvalue"], quiet_kpss(s))),
         ["adf_stat", "adf_pvalue", "kpss_stat", "kpss_pvalue"]),
        (ts.regularity_statistical_distribution_profile,
         # The skew of three or more equal values is 0 (pandas 3 answers NaN, pandas 2 did 0).
         lambda: {"mean": s.mean(), "variance": s.var(), "skew": 0.0 if len(s) >= 3 and s.nunique() == 1 else s.skew()},
         ["mean", "variance", "skew"]),
    ]
    logging.disable(logging.ERROR)
    try:
        for profile, reference, keys in checks:
            got = profile(dataset=data).value
            refusal = REFUSALS.get((case, profile.__name__))
            if refusal is not None:
                assert got["error"] == refusal, (profile.__name__, got)
                continue
            expected, error = reference_or_error(reference)
            if error is not None:
                assert got["error"] == error, (profile.__name__, got)
                continue
            assert "error" not in got, (profile.__name__, got)
            for key in keys:
                np.testing.assert_allclose(got[key], expected[key], equal_nan=True, err_msg=profile.__name__)
    finally:
        logging.disable(logging.NOTSET)
