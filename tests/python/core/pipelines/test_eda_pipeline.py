"""The bias EDA pipeline as a new user runs it: planted segments, a clean control, seeds and settings."""

import os

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines import BiasEDAPipeline, PipelineState
from pellar_navlet.core.pipelines.eda_pipeline import GetEDASegmentsStep, hellinger_distance
from pellar_navlet.core.store import Store


def planted(n=4000, seed=0, shift=True, categorical=False):
    """Women over 60 in the North have a shifted target (unless `shift` is False)."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, n), "sex": rng.choice(["F", "M"], n),
                      "region": rng.choice(["North", "South", "East", "West"], n), "income": rng.normal(50, 10, n)})
    plant = ((x.age > 60) & (x.sex == "F") & (x.region == "North")).to_numpy() & shift
    if categorical:
        y = (rng.random(n) < np.where(plant, 0.85, 0.25)).astype(int)
    else:
        y = rng.normal(size=n) + np.where(plant, 2.5, 0.0)
    dataset = SimplePandasDataset(x_train=x, y_train=pd.Series(y, name="y"), feature_names=list(x.columns),
                                  categorical_features=["sex", "region"], continuous_features=["age", "income"],
                                  target_name="y", target_categorical=categorical)
    return dataset, plant


def run(dataset, **options):
    pipeline = BiasEDAPipeline(dataset, min_samples=50, **options)
    pipeline.run()
    assert pipeline.state == PipelineState.COMPLETE
    return pipeline.get_EDA_summary()


@pytest.mark.parametrize("categorical", [False, True])
def test_the_top_row_names_the_planted_segment_and_a_clean_control_stays_far_below(categorical):
    dataset, plant = planted(categorical=categorical)
    summary = run(dataset)
    top = summary.iloc[0]
    for part in ('region == "North"', 'sex == "F"', "age"):
        assert part in top.segment
    mask = np.asarray(top.segment_mask)
    assert (mask & plant).sum() >= 0.9 * mask.sum()
    control, _ = planted(shift=False, categorical=categorical)
    clean = run(control)
    assert max(clean.distance, default=0.0) < 0.5 * top.distance
    again, _ = planted(categorical=categorical)
    pd.testing.assert_frame_equal(summary.drop(columns="segment_mask"), run(again).drop(columns="segment_mask"))


def test_defaults_settings_and_tags():
    numeric, _ = planted(200)
    coded, _ = planted(200, categorical=True)
    store = Store()
    pipeline = BiasEDAPipeline(numeric, store=store, sensitive_features=[])
    assert pipeline.sensitive_features == numeric.feature_names and pipeline.distance_metric is st.ks_2samp
    assert BiasEDAPipeline(coded, store=store).distance_metric is hellinger_distance
    assert BiasEDAPipeline(coded, distance_metric=st.ks_2samp).distance_metric is st.ks_2samp
    assert store.tags == ["Bias EDA pipeline", "Bias EDA pipeline"] and store.dataset is coded
    assert BiasEDAPipeline.TYPE == "EDA" and pipeline.min_samples == 1 and pipeline.significance_threshold == 0.05
    features = ["age"]
    pipeline = BiasEDAPipeline(numeric, sensitive_features=features)
    features.append("sex")
    assert pipeline.sensitive_features == ["age"]
    pipeline.init_steps()
    (step,) = pipeline.steps
    assert isinstance(step, GetEDASegmentsStep) and step.sensitive_features == ["age"]
    with pytest.raises(ValueError, match="^A BiasEDAPipeline object needs a Dataset.$"):
        BiasEDAPipeline()


def test_numbers_written_as_text_are_split_as_numbers_and_the_summary_is_a_copy():
    rng = np.random.default_rng(4)
    n = 600
    age = rng.integers(18, 90, n)
    x = pd.DataFrame({"age": age.astype(str).astype(object), "city": rng.choice(["a", "b", "c"], n)})
    y = pd.Series(rng.normal(size=n) + np.where(age > 70, 2.0, 0.0), name="y")
    dataset = SimplePandasDataset(x_train=x, y_train=y, feature_names=["age", "city"], categorical_features=["city"],
                                  continuous_features=["age"], target_name="y", target_categorical=False)
    pipeline = BiasEDAPipeline(dataset, min_samples=50)
    pipeline.run()
    first = pipeline.get_EDA_summary()
    assert any("age <=" in s or "age >" in s for s in first.segment)
    first.segment_mask.iloc[0][:] = ~first.segment_mask.iloc[0]
    first.loc[0, "distance"] = -1.0
    second = pipeline.get_EDA_summary()
    stored = pipeline.store.eda_summary
    assert second.distance.iloc[0] == stored.distance.iloc[0] != -1.0
    np.testing.assert_array_equal(second.segment_mask.iloc[0], stored.segment_mask.iloc[0])


def test_the_run_reads_the_users_frame_in_place_and_leaves_it_as_it_was():
    # The step's feature frame shares the dataset's column values: a frame with an index of
    # its own and a nullable column gives the summary of a fresh copy, and is left unchanged,
    # as is the target.
    rng = np.random.default_rng(8)
    n = 1500
    x = pd.DataFrame({"age": rng.integers(18, 90, n), "sex": rng.choice(["F", "M"], n),
                      "region": rng.choice(["North", "South", "East", "West"], n), "income": rng.normal(50, 10, n),
                      "tenure": pd.array(np.where(np.arange(n) % 7 == 0, None, np.arange(n) % 30), dtype="Int64")},
                     index=np.arange(n)[::-1] * 3)
    plant = ((x.age > 60) & (x.sex == "F")).to_numpy()
    y = pd.Series(rng.normal(size=n) + np.where(plant, 2.0, 0.0), index=x.index, name="y")
    before = x.copy(deep=True)

    def made(frame, target):
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                                   categorical_features=["sex", "region"],
                                   continuous_features=["age", "income", "tenure"], target_name="y",
                                   target_categorical=False)

    target_before = y.copy(deep=True)
    used = made(x, y)
    shared = run(used)
    fresh = run(made(x.reset_index(drop=True).copy(deep=True), y.reset_index(drop=True)))
    # The target too is read where it is: a dataset that made its stacked target before the
    # run gives the same summary, and the one the run read still makes it when asked.
    made_first = made(x, y)
    made_first.target
    for other in (fresh, run(made_first)):
        pd.testing.assert_frame_equal(shared.drop(columns="segment_mask"), other.drop(columns="segment_mask"))
        for a, b in zip(shared.segment_mask, other.segment_mask):
            np.testing.assert_array_equal(a, b)
    pd.testing.assert_frame_equal(x, before)
    pd.testing.assert_series_equal(y, target_before)
    pd.testing.assert_series_equal(used.target, target_before.reset_index(drop=True))
    assert len(shared) > 0


def test_an_unknown_sensitive_feature_fails_the_run():
    dataset, _ = planted(200)
    pipeline = BiasEDAPipeline(dataset, sensitive_features=["age", "shoe size"])
    with pytest.raises(ValueError):
        pipeline.run()
    assert pipeline.state == PipelineState.FAILED


def test_an_unknown_sensitive_feature_and_a_distance_that_is_no_function_are_named_with_what_exists():
    dataset, _ = planted(200)
    pipeline = BiasEDAPipeline(dataset, sensitive_features=["age", "shoe size"])
    with pytest.raises(ValueError) as refused:
        pipeline.run()
    known = ", ".join(f"'{name}'" for name in sorted(map(str, dataset.measured_feature_names)))
    assert str(refused.value) == (f"Unknown feature 'shoe size' in the sensitive_features of BiasEDAPipeline; the "
                                  f"features that exist are: {known}.")
    with pytest.raises(TypeError, match="^The distance_metric of BiasEDAPipeline is a function of two samples, such "
                                        "as scipy.stats.ks_2samp or hellinger_distance of "
                                        "pellar_navlet.core.pipelines.eda_pipeline; got 'ks'.$"):
        BiasEDAPipeline(dataset, distance_metric="ks")


def test_seeded_hellinger_runs_repeat():
    dataset, _ = planted(800, categorical=True)
    first = run(dataset)
    second = run(dataset)
    pd.testing.assert_frame_equal(first.drop(columns="segment_mask"), second.drop(columns="segment_mask"))
    assert set(first.pvalue) <= {k / 1000 for k in range(1001)}



def weakly_planted(n, lift, seed=3):
    """The North's target rate is `lift` above the South's: a difference near the threshold."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, n), "region": rng.choice(["North", "South"], n)})
    y = (rng.random(n) < np.where(x.region == "North", 0.3 + lift, 0.3)).astype(int)
    return SimplePandasDataset(x_train=x, y_train=pd.Series(y, name="y"), feature_names=list(x.columns),
                               categorical_features=["region"], continuous_features=["age"], target_name="y",
                               target_categorical=True)


@pytest.mark.parametrize("data, min_samples, threshold", [
    (lambda: planted(1500, categorical=True)[0], 50, 0.05),  # many segments, none but p = 0 listed
    (lambda: weakly_planted(2000, 0.06), 500, 0.9),  # few segments: listed with p > 0
])
def test_the_hellinger_summary_equals_that_of_the_tree_with_every_significance_worked_out(data, min_samples, threshold):
    # The pipeline keeps only the summary, so it works out a node's significance only as far
    # as the summary's tests need; the tree built by hand works out every one of them.
    from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree

    dataset = data()
    pipeline = BiasEDAPipeline(dataset, min_samples=min_samples, significance_threshold=threshold)
    pipeline.run()
    np.random.seed(13)
    x = pd.DataFrame({name: dataset.feature(name).reset_index(drop=True) for name in dataset.feature_names})
    tree = PellarEDADecisionTree(x, dataset.target, categorical=dataset.categorical_features,
                                 continuous=dataset.continuous_features, threshold=threshold,
                                 distance_metric=hellinger_distance, min_samples=min_samples)
    summary = pipeline.get_EDA_summary()
    assert len(summary) > 0
    pd.testing.assert_frame_equal(summary.drop(columns="segment_mask"),
                                  tree.get_demographic_summary(True).drop(columns="segment_mask"))
    assert (summary.pvalue > 0).any() == (threshold > 0.05)


def test_the_hellinger_summary_is_the_same_on_one_thread_and_on_all():
    if not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs a process that may run on two processors")
    # A text of many values gives long paths of excluded values, whose names the summary
    # simplifies; the significances and the summary's pairs are worked out on every thread.
    # The target differs for women over 60 alone.
    rng = np.random.default_rng(3)
    x = pd.DataFrame({"age": rng.integers(18, 90, 1500), "sex": rng.choice(["F", "M"], 1500),
                      "region": rng.choice(["North", "South", "East", "West"], 1500),
                      "income": rng.normal(50, 10, 1500), "shop": rng.choice([f"s{k:02d}" for k in range(40)], 1500)})
    plant = ((x.age > 60) & (x.sex == "F")).to_numpy()
    y = pd.Series((rng.random(1500) < np.where(plant, 0.8, 0.3)).astype(int), name="y")
    coded = SimplePandasDataset(x_train=x, y_train=y, feature_names=list(x.columns),
                                categorical_features=["sex", "region", "shop"], continuous_features=["age", "income"],
                                target_name="y", target_categorical=True)

    def summary():
        pipeline = BiasEDAPipeline(coded, min_samples=20, random_seed=5)
        pipeline.run()
        return pipeline.get_EDA_summary()

    cpus = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(cpus)})
        alone = summary()
    finally:
        os.sched_setaffinity(0, cpus)
    shared = summary()
    # The planted segment is listed, and nothing of the shop, which holds no difference.
    assert any("age" in segment and 'sex == "F"' in segment for segment in alone.segment)
    assert not alone.segment.str.contains("shop").any()
    pd.testing.assert_frame_equal(alone.drop(columns="segment_mask"), shared.drop(columns="segment_mask"))
    for one, other in zip(alone.segment_mask, shared.segment_mask):
        np.testing.assert_array_equal(one, other)
