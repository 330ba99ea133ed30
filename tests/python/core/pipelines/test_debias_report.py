"""The thresholds report of a debias run, against the pandas frame built from its records."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines.data_pipeline import DataPipeline
from pellar_navlet.core.pipelines.debias_pipeline import DebiasPipeline

NAMES = ["index_threshold", "limited_features_threshold", "group_threshold", "low_priv_sample_threshold",
         "low_unpriv_sample_threshold", "priv_skew_threshold", "unpriv_skew_threshold", "correlation_threshold",
         "proxy_threshold"]


@pytest.fixture
def debias(credit, bias_params):
    baseline = DataPipeline(dataset=credit, bias_params=bias_params, model=Model(model_architecture=LogisticRegression()))
    return DebiasPipeline(data_pipeline=baseline, steps=[])


def expected(records, definitions):
    """The report as pandas builds it: the two steps' explained records, one row per (name, value)."""
    frame = pd.DataFrame({"step": [r[0] for r in records], "threshold": [r[1] for r in records],
                          "value": pd.Series([r[2] for r in records], dtype=object)})
    frame = frame[frame.step.isin(["ProfilerStep", "ProtectedStatsStep"]) & frame.threshold.isin(NAMES)]
    frame = frame.drop_duplicates(["threshold", "value"])
    shown = pd.DataFrame({"threshold": frame.threshold.tolist(), "value": frame.value.tolist()})
    return shown.astype({"threshold": object}).merge(definitions, on="threshold", how="left")


@pytest.mark.parametrize("records", [
    [],
    [("ProfilerStep", "index_threshold", 20), ("ProfilerStep", "index_threshold", 20.0),
     ("ProtectedStatsStep", "index_threshold", np.int64(20)), ("ProfilerStep", "index_threshold", 25)],
    [("ProtectedStatsStep", "group_threshold", 1000), ("ResampleUnbiasedSegmentsStep", "ratio_resample", 1),
     ("ProtectedStatsStep", "proxy_threshold", 0.5), ("ProfilerStep", "cutoff", 0.4),
     ("ProtectedStatsStep", "proxy_threshold", 0.5), ("ProtectedStatsStep", "group_threshold", 50)],
    [("ProfilerStep", "group_threshold", "1000"), ("ProfilerStep", "group_threshold", 1000),
     ("ProfilerStep", "group_threshold", None), ("ProfilerStep", "group_threshold", None),
     ("ProfilerStep", "group_threshold", True), ("ProfilerStep", "group_threshold", 1)],
], ids=["empty", "equal-numbers", "mixed-steps", "texts-none-and-truth"])
def test_the_thresholds_report_matches_pandas(debias, records):
    debias.store.thresholds.extend(("ProfilerStep", name, 1) for name in NAMES)
    definitions = debias.get_thresholds()[["threshold", "definition"]]
    assert definitions.threshold.tolist() == NAMES and definitions.definition.notna().all()
    del debias.store.thresholds[:]
    debias.store.thresholds.extend(records)
    pd.testing.assert_frame_equal(debias.get_thresholds(), expected(records, definitions))
