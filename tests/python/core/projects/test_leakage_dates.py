"""The leakage scans and steps over an ordinary table whose builder lists an account opening
date as categorical: texts with gaps, an Int64 with gaps, a categorical, floats and dates over
700 days with NaT (as datetime64 or as Python dates). A date is measured by its instants
against the target or the protected attribute, not by its distinct dates: each date would be
its own category, and the first pair of a rank-biserial (or a Cramer's V over hundreds of
dates on a small segment) reaches 1 by chance. Clean controls report nothing; dates that
follow the label or the group are found with the value scipy gives on the instants of the
complete pairs; a numeric copy of the label is still found; the same seed gives the same
answer."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.measures import Measure
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.pipeline_steps import (
    DemographicCustomMetricLeakageStep,
    TargetCustomMetricLeakageStep,
)
from pellar_navlet.core.store import Store

from test_bias_sources_dates import PARAMS, ROWS, accounts_frame, fitted, project  # noqa: F401 (a fixture)

DATE_KINDS = ["datetime64", "objects"]


def accounts(seed, plant=None, dates="datetime64", dropped=()):
    rng = np.random.default_rng(seed)
    frame = accounts_frame(rng).drop(columns=list(dropped))
    frame["approved"] = ((frame.income - frame.debt + rng.normal(0, 8, ROWS)) > 30).astype(int)
    # Dates within 100 days, later by 600 days for approved accounts or for one group.
    shift = {"dates follow the label": 600 * frame.approved, "dates follow the group": 600 * frame.sex}.get(plant)
    if shift is not None:
        days = rng.integers(0, 100, ROWS) + shift.to_numpy()
        frame["opened"] = pd.Timestamp("2021-01-01") + pd.to_timedelta(days, unit="D")
    frame.loc[rng.random(ROWS) < 0.05, "opened"] = pd.NaT
    if dates == "objects":
        frame["opened"] = pd.Series([None if pd.isna(t) else t.date() for t in frame.opened], dtype=object)
    if plant == "numeric copy":
        frame["score"] = frame.approved + rng.normal(0, 0.01, ROWS)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS)
    assert "opened" in dataset.date_feature_names and "opened" not in dataset.categorical_features
    return dataset


def instants_and_presence(dates):
    stamps = pd.to_datetime(pd.Series(dates).reset_index(drop=True))
    return stamps.to_numpy("datetime64[ns]").astype("int64").astype(float), stamps.notna().to_numpy()


def label_point_biserial(dataset):
    """scipy's point-biserial of the training labels and the dates' instants, complete pairs."""
    instants, present = instants_and_presence(dataset.feature_training("opened"))
    return stats.pointbiserialr(dataset.target_training.to_numpy()[present], instants[present]).statistic


def snapshot_of(project, dataset, name, model=None):
    return project.snapshots.create(name=name, dataset=dataset, bias_params=PARAMS, model=model)


def found(result):
    _, issues, _ = result
    return dict(zip(issues.feature, issues.measure_value))


class TestSnapshotLeakageScans:
    @pytest.mark.parametrize("dates", DATE_KINDS)
    @pytest.mark.parametrize("seed", [0, 1, 2, 3])
    def test_a_clean_table_reports_nothing(self, project, seed, dates):
        snapshot = snapshot_of(project, accounts(seed, dates=dates), f"clean {seed} {dates}")
        assert found(snapshot.scan_target_leakage()) == {}
        assert found(snapshot.scan_demographic_leakage()) == {}

    @pytest.mark.parametrize("dates", DATE_KINDS)
    def test_dates_that_follow_the_label_are_found_with_scipys_point_biserial(self, project, dates):
        dataset = accounts(5, "dates follow the label", dates)
        leaks = found(snapshot_of(project, dataset, f"label {dates}").scan_target_leakage())
        assert set(leaks) == {"opened"}
        assert leaks["opened"] == pytest.approx(label_point_biserial(dataset), rel=1e-9)

    @pytest.mark.parametrize("dates", DATE_KINDS)
    def test_dates_that_follow_the_group_are_found_with_scipys_point_biserial(self, project, dates):
        """The protected attribute holds two values (the builder keeps it out of the features,
        its own column tells): the group's dates are measured by the point-biserial
        correlation of their instants."""
        dataset = accounts(6, "dates follow the group", dates)
        _, issues, _ = snapshot_of(project, dataset, f"group {dates}").scan_demographic_leakage()
        assert list(issues.feature) == ["opened"] and list(issues.measure) == ["pointbiserial"]
        instants, present = instants_and_presence(dataset.feature_training("opened"))
        protected = np.asarray(dataset.protected_training)[present]
        want = stats.pointbiserialr(protected, instants[present]).statistic
        assert 0.9 < want < 1
        assert issues.measure_value[0] == pytest.approx(want, rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self, project):
        leaks = found(snapshot_of(project, accounts(7, "numeric copy"), "copy").scan_target_leakage())
        assert set(leaks) == {"score"}
        assert leaks["score"] > 0.99

    def test_the_same_seed_gives_the_same_answer(self, project):
        first, second = (found(snapshot_of(project, accounts(5, "dates follow the label"), f"again {k}")
                               .scan_target_leakage()) for k in range(2))
        assert first == second


class TestLeakagePipelineScan:
    @pytest.mark.parametrize("seed", [0, 1])
    def test_a_clean_table_reports_nothing(self, project, seed):
        dataset = accounts(seed)
        assert found(snapshot_of(project, dataset, f"pipeline clean {seed}", fitted(dataset)).scan_leakage()) == {}

    @pytest.mark.parametrize("dates", DATE_KINDS)
    def test_dates_that_follow_the_label_are_found_with_scipys_pearson(self, project, dates):
        dataset = accounts(5, "dates follow the label", dates)
        _, issues, _ = snapshot_of(project, dataset, f"pipeline label {dates}", fitted(dataset)).scan_leakage()
        target_issues = issues[issues.name == "target_leakage_issue"]
        assert list(target_issues.feature) == ["opened"]
        instants, present = instants_and_presence(dataset.feature_training("opened"))
        target = dataset.target_training.to_numpy().astype(float)
        want = stats.pearsonr(instants[present], target[present]).statistic
        assert target_issues.measure_value.iloc[0] == pytest.approx(want, rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self, project):
        dataset = accounts(7, "numeric copy")
        _, issues, _ = snapshot_of(project, dataset, "pipeline copy", fitted(dataset)).scan_leakage()
        assert set(issues[issues.name == "target_leakage_issue"].feature) == {"score"}

    def test_the_default_model_names_the_feature_it_cannot_be_trained_on(self, project):
        snapshot = snapshot_of(project, accounts(0), "no model city")
        message = 'the feature "city" holds texts: encode it first, or give a model that encodes it'
        with pytest.raises(ValueError, match=message) as raised:
            snapshot.scan_leakage()
        # The estimator's own refusal stays attached as the cause.
        assert raised.value.__cause__ is not None

    def test_the_default_model_is_trained_without_the_date_feature(self, project):
        # A date feature is no model input: the default model fits on the other features.
        dataset = accounts(0, dropped=("city", "plan"))
        assert "opened" not in dataset.features_training.columns
        _, issues, _ = snapshot_of(project, dataset, "no model dates").scan_leakage()
        assert issues.empty or "opened" not in set(issues.feature)


def small_segments(dataset, seed):
    rows = dataset.number_of_training_samples
    rng = np.random.default_rng(seed + 50)
    # Segments of a few dozen rows, where nearly every date is its own category.
    return {"all": np.ones(rows, bool), "small": rng.random(rows) < 0.04, "smaller": rng.random(rows) < 0.02}


def stepped(dataset, steps, masks):
    """The store the steps leave, run in a pipeline over the dataset's segments."""
    store = Store()
    store.dataset = dataset
    store.segment_masks = masks
    Pipeline(steps=steps, store=store).run()
    return store


def step_leaks(store, issue):
    return {(row.segment_label, row.feature_name): row.issue_measure_value for row in getattr(store, f"{issue}_issues")}


def users_point_biserial(x, y):
    x, y = (pd.array(list(v), dtype="Float64").to_numpy(float, na_value=np.nan) for v in (x, y))
    kept = ~np.isnan(x) & ~np.isnan(y)
    return Measure("users_point_biserial", stats.pointbiserialr(x[kept], y[kept]).statistic)


class TestCustomMeasureSteps:
    @pytest.mark.parametrize("dates", DATE_KINDS)
    @pytest.mark.parametrize("seed", [0, 1, 2])
    def test_a_clean_table_reports_nothing_on_small_segments(self, seed, dates):
        dataset = accounts(seed, dates=dates)
        steps = [TargetCustomMetricLeakageStep(group_threshold=1), DemographicCustomMetricLeakageStep(group_threshold=1)]
        store = stepped(dataset, steps, small_segments(dataset, seed))
        assert step_leaks(store, "target_leakage") == {}
        assert step_leaks(store, "demographic_leakage") == {}

    @pytest.mark.parametrize("measure", [None, users_point_biserial], ids=["built-in", "user's"])
    @pytest.mark.parametrize("dates", DATE_KINDS)
    def test_dates_that_follow_the_label_are_found_with_scipys_point_biserial(self, dates, measure):
        dataset = accounts(3, "dates follow the label", dates)
        step = TargetCustomMetricLeakageStep(group_threshold=1) if measure is None else \
            TargetCustomMetricLeakageStep(binary_cont_measure=measure, group_threshold=1)
        leaks = step_leaks(stepped(dataset, [step], {"all": np.ones(dataset.number_of_training_samples, bool)}),
                           "target_leakage")
        assert set(leaks) == {("all", "opened")}
        assert leaks[("all", "opened")] == pytest.approx(label_point_biserial(dataset), rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self):
        dataset = accounts(4, "numeric copy")
        store = stepped(dataset, [TargetCustomMetricLeakageStep(group_threshold=1)], small_segments(dataset, 4))
        assert {feature for _, feature in step_leaks(store, "target_leakage")} == {"score"}

    def test_the_same_seed_gives_the_same_answer(self):
        def once():
            dataset = accounts(3, "dates follow the label")
            store = stepped(dataset, [TargetCustomMetricLeakageStep(group_threshold=1)], small_segments(dataset, 3))
            return pd.DataFrame(store.target_leakage_data)
        pd.testing.assert_frame_equal(once(), once())
