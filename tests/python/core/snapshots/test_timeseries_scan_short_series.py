"""Time series a scan cannot judge (one value, no value, one repeated value)
through every profile of the default threshold table: each gives its record with a sentence,
no traceback and no warning, and nothing of a series too short is reported as a finding."""

import json
import logging
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import PandasTimeSeriesDataset
from pellar_navlet.core.metrics.timeseries import metrics as ts
from pellar_navlet.core.pipelines import PipelineState, TimeseriesPipeline

PROFILES = [f.__name__ for f in ts.TIMESERIES_METRICS_REGISTRY]
RESIDUALS = "rca_residual_diagnostics_profile"
DAYS = pd.date_range("2024-01-01", periods=30, freq="D")
SERIES = {
    "one value": pd.Series([3.0], index=DAYS[:1]),
    "all missing": pd.Series([np.nan] * 30, index=DAYS),
    "one repeated value": pd.Series([2.0] * 30, index=DAYS),
}
# The residual diagnostics let their failure reach the caller: a sentence saying what is short.
RESIDUAL_REFUSALS = {
    "one value": "There is 1 residual; the residual diagnostics at 10 lags need at least 11.",
}
# What a series that is too short or does not vary may still be flagged for: nothing. The
# predictions miss both periods alike, so the over-fitting check's training error below its
# lower bound is no over-fitting.
PREDICTION_FINDINGS = set()
# The profiles' fixed texts for a series without values or without spread.
FIXED_TEXTS = {"Empty series", "No variability in data", "Empty residuals or original data",
               "Empty data provided for model overfitting check", "One or both datasets are empty."}


def datasets(series):
    # White-noise residuals the diagnostics do not flag at their 5% level.
    noise = np.random.default_rng(2).normal(size=len(series)) * 0.1
    predictions = series + noise
    return (PandasTimeSeriesDataset(series, "base", predictions=predictions),
            PandasTimeSeriesDataset(series, "comparison", predictions=predictions))


@pytest.mark.parametrize("case", list(SERIES))
def test_every_default_profile_answers_a_series_it_cannot_judge_with_a_sentence(case, caplog):
    base, comparison = datasets(SERIES[case])
    refusal = RESIDUAL_REFUSALS.get(case)
    chosen = [name for name in PROFILES if refusal is None or name != RESIDUALS]
    with warnings.catch_warnings(), caplog.at_level(logging.INFO):
        warnings.simplefilter("error")
        pipeline = TimeseriesPipeline(dataset=base, comparison_dataset=comparison, threshold_lookup=None,
                                      metric_filter=chosen)
        pipeline.run()
        if refusal is not None:
            failing = TimeseriesPipeline(dataset=base, comparison_dataset=comparison, threshold_lookup=None)
            with pytest.raises(ValueError) as raised:
                failing.run()
            assert str(raised.value) == refusal and failing.state == PipelineState.FAILED
    assert pipeline.state == PipelineState.COMPLETE and list(pipeline.store.metrics) == chosen
    for name, record in pipeline.store.metrics.items():
        said = record.get("error", record.get("message"))
        if said is not None:
            assert said in FIXED_TEXTS or said[0].isupper() and said.endswith("."), (name, said)
    assert all(r.exc_info is None for r in caplog.records)
    assert set(pipeline.get_issues_summary()["issue"]) <= PREDICTION_FINDINGS


def test_a_decomposition_needs_two_full_periods_and_reports_no_seasonality_before():
    rng = np.random.default_rng(5)
    noise = pd.Series(rng.normal(size=13))
    # 13 values at period 7: statsmodels puts nearly all of the variance in the seasonal part.
    assert ts.regularity_stl_decomposition_profile(dataset=noise).value["error"] == (
        "The series has 13 values; a seasonal decomposition at period 7 needs at least 14 (two full periods).")
    assert ts.rca_seasonality_strength_check_profile(dataset=noise).value["stvr"] is None
    # With two full periods the profile is statsmodels' decomposition.
    from statsmodels.tsa.seasonal import STL

    longer = pd.Series(rng.normal(size=14))
    fitted = STL(longer, period=7).fit()
    got = ts.regularity_stl_decomposition_profile(dataset=longer).value
    assert got["seasonality_ratio"] == pytest.approx(np.var(fitted.seasonal) / np.var(longer))


def test_constant_drift_sides_have_their_exact_answer_without_a_warning():
    from scipy import stats

    low, high = [2.0] * 30, [5.0] * 30
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        same = ts.anomalies_statistical_drift_profile(dataset=low, comparison_dataset=low).value
        moved = ts.anomalies_statistical_drift_profile(dataset=low, comparison_dataset=high).value
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = stats.ttest_ind(low, high, equal_var=False)
    assert same["ks_pvalue"] == 1.0 and np.isnan(same["t_pvalue"])
    assert moved["t_stat"] == reference.statistic and moved["t_pvalue"] == reference.pvalue
    assert moved["ks_pvalue"] == pytest.approx(stats.ks_2samp(low, high).pvalue)


CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np, pandas as pd
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.datasets.pandas import PandasTimeSeriesDataset
    from pellar_navlet.core.projects import open as open_project

    session._use_dsn("sqlite:///" + sys.argv[1])
    series = pd.Series([3.0], index=pd.date_range("2024-01-01", periods=1))
    data = PandasTimeSeriesDataset(series, "one", predictions=series + 0.5)
    snapshot = open_project("short").timeseries_snapshots.create(name="one", dataset=data, comparison_dataset=data)
    names = [n for n in %r if n != "rca_residual_diagnostics_profile"]
    segments, issues, aggregates = snapshot.scan_timeseries_metrics(metric_filter=names)
    try:
        snapshot.scan_timeseries_metrics()
        failure = None
    except ValueError as error:
        failure = str(error)
    print(json.dumps({"issues": sorted(issues["name"]), "failure": failure}))
""")


def test_a_scan_of_one_value_writes_sentences_and_no_traceback_to_the_console(tmp_path):
    env = dict(os.environ)
    env.pop("PYTHONWARNINGS", None)
    child = subprocess.run([sys.executable, "-c", CHILD % (PROFILES,), str(tmp_path / "library.db")], env=env,
                           cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    answer = json.loads(child.stdout.strip().splitlines()[-1])
    assert answer == {"issues": sorted(PREDICTION_FINDINGS), "failure": RESIDUAL_REFUSALS["one value"]}
    assert "Traceback" not in child.stderr and "Warning" not in child.stderr, child.stderr
    assert "Error in STL Decomposition: The series has 1 value;" in child.stderr
