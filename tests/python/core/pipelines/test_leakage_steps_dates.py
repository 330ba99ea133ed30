"""The custom-measure leakage steps over an ordinary split whose date column is listed as
categorical: texts with gaps, an Int64 with gaps, a categorical, floats and dates over 700
days with NaT (datetime64 or Python dates). A date is measured by its instants with the
continuous measures (missing dates left out), by the built-in kernels and by a user's
measure alike: its distinct dates are no categories to compare."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.measures import Measure
from pellar_navlet.core.pipelines.pipeline_steps.leakage_steps import (
    DemographicCustomMetricLeakageStep, TargetCustomMetricLeakageStep)

from test_leakage_pipelines import dataset_of, run

ROWS = 600
CATEGORICAL = ("city", "plan", "signup")


def split(seed, plant=None, dates="datetime64"):
    rng = np.random.default_rng(seed)
    label = rng.choice([0, 1], ROWS)
    group = rng.choice(["F", "M"], ROWS)
    city = rng.choice(["north", "south", "east"], ROWS).astype(object)
    city[rng.random(ROWS) < 0.1] = None
    visits = pd.array(rng.integers(0, 20, ROWS), dtype="Int64")
    visits[rng.random(ROWS) < 0.1] = pd.NA
    days = rng.integers(0, 700, ROWS)
    if plant == "dates follow the label":
        days = rng.integers(0, 100, ROWS) + 600 * label
    signup = pd.Series(pd.Timestamp("2022-01-01") + pd.to_timedelta(days, unit="D"))
    signup[rng.random(ROWS) < 0.05] = pd.NaT
    if dates == "objects":
        signup = pd.Series([None if pd.isna(t) else t.date() for t in signup], dtype=object)
    frame = pd.DataFrame({"city": city, "visits": visits, "plan": pd.Categorical(rng.choice(["a", "b"], ROWS)),
                          "income": rng.normal(50, 15, ROWS), "signup": signup})
    if plant == "numeric copy":
        frame["score"] = label + rng.normal(0, 0.01, ROWS)
    return frame, label, group


def masks(seed):
    rng = np.random.default_rng(seed + 50)
    # Small segments, where the distinct dates of a category reading would each be nearly unique.
    return {"all": np.ones(ROWS, bool), "small": rng.random(ROWS) < 0.05, "smaller": rng.random(ROWS) < 0.03}


def leaks(pipeline, issue):
    return {(row.segment_label, row.feature_name): row.issue_measure_value
            for row in getattr(pipeline.store, f"{issue}_issues")}


def instants(frame):
    stamps = pd.to_datetime(frame["signup"])
    return stamps.to_numpy("datetime64[ns]").astype("int64").astype(float), stamps.notna().to_numpy()


def users_pointbiserial(x, y):
    x, y = (pd.array(list(v), dtype="Float64").to_numpy(float, na_value=np.nan) for v in (x, y))
    kept = ~np.isnan(x) & ~np.isnan(y)
    return Measure("users_pointbiserial", stats.pointbiserialr(x[kept], y[kept]).statistic)


class TestCustomMeasureStepsOnDates:
    @pytest.mark.parametrize("dates", ["datetime64", "objects"])
    @pytest.mark.parametrize("seed", [0, 1, 2])
    def test_a_clean_split_reports_nothing(self, seed, dates):
        frame, label, group = split(seed, dates=dates)
        dataset = dataset_of(frame, label, group, categorical=CATEGORICAL)
        steps = [TargetCustomMetricLeakageStep(group_threshold=1), DemographicCustomMetricLeakageStep(group_threshold=1)]
        pipeline = run(steps, dataset, masks(seed))
        assert leaks(pipeline, "target_leakage") == {}
        assert leaks(pipeline, "demographic_leakage") == {}

    @pytest.mark.parametrize("measure", [None, users_pointbiserial], ids=["built-in", "user's"])
    @pytest.mark.parametrize("dates", ["datetime64", "objects"])
    def test_dates_that_follow_the_label_are_found_with_scipys_point_biserial(self, dates, measure):
        frame, label, group = split(3, "dates follow the label", dates)
        dataset = dataset_of(frame, label, group, categorical=CATEGORICAL)
        step = TargetCustomMetricLeakageStep(group_threshold=1) if measure is None else \
            TargetCustomMetricLeakageStep(binary_cont_measure=measure, group_threshold=1)
        pipeline = run([step], dataset, {"all": np.ones(ROWS, bool)})
        found = leaks(pipeline, "target_leakage")
        assert set(found) == {("all", "signup")}
        numbers, present = instants(frame)
        want = stats.pointbiserialr(label[present], numbers[present]).statistic
        assert found[("all", "signup")] == pytest.approx(want, rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self):
        frame, label, group = split(4, "numeric copy")
        pipeline = run([TargetCustomMetricLeakageStep(group_threshold=1)],
                       dataset_of(frame, label, group, categorical=CATEGORICAL), masks(4))
        assert {feature for _, feature in leaks(pipeline, "target_leakage")} == {"score"}

    def test_the_same_seed_gives_the_same_answer(self):
        def once():
            frame, label, group = split(3, "dates follow the label")
            pipeline = run([TargetCustomMetricLeakageStep(group_threshold=1)],
                           dataset_of(frame, label, group, categorical=CATEGORICAL), masks(3))
            return pd.DataFrame(pipeline.store.target_leakage_data)
        pd.testing.assert_frame_equal(once(), once())
