"""The bias-analysis steps on real bias datasets and stores, against scikit-learn, fairlearn,
pandas and scipy where they compute the same numbers."""

import gc
import json
import logging
import math
import pickle
import weakref

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, true_positive_rate
from scipy import stats
from sklearn.cluster import KMeans
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.measures import cramersv, pearsons, pointbiserial, rankbiserial
from pellar_navlet.core.metrics.accuracy import true_pos_rate
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import (
    FitSegmentStep,
    generate_cluster_labels,
    GetGroupLabelStep,
    NearestNeighborsStep,
    ProfilerStep,
    ProtectedStatsStep,
    RankBiasedSegmentsStep,
    GetTreeSegmentLabelStep,
)
from pellar_navlet.core.store import Store
from text_columns import with_object_texts

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)


def dataset_of(features, target, protected, categorical=()):
    features = pd.DataFrame(features)
    names = list(features.columns)
    col = {"features_col": names, "cat_col": list(categorical), "cont_col": [n for n in names if n not in categorical]}
    empty = features.iloc[:0]
    return BiasPandasDataset(x_train=features, y_train=pd.Series(target), protected_train=pd.Series(protected),
                             x_valid=empty, y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
                             x_test=empty, y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
                             col=col, target_name="y", name="d")


def run_step(step, store):
    pipeline = Pipeline(steps=[step], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    return pipeline


def store_over(dataset, params=PARAMS, **entries):
    store = Store()
    store.dataset = dataset
    if params is not None:
        store.bias_params = params
    for key, value in entries.items():
        setattr(store, key, value)
    return store


@pytest.fixture
def credit_store(credit, bias_params):
    return store_over(credit)


class TestGroupLabels:
    @pytest.mark.parametrize("labels, rules", [
        ([5, 5, 7, 7], {0: "user_provided segment 5", 1: "user_provided segment 7"}),
        (["b", "b", "a", "a"], {0: "user_provided segment a", 1: "user_provided segment b"}),
    ])
    def test_user_labels_become_segments_in_sorted_order(self, labels, rules):
        store = store_over(dataset_of({"x": [1.0, 2.0, 3.0, 4.0]}, [1, 0, 1, 0], list("MFMF")))
        pipeline = run_step(GetGroupLabelStep(cluster_labels=labels, group_def=["unsupervised"]), store)
        assert store.segment_business_rules == rules and store.all_segment_labels == [0, 1]
        masks = [list(store.segment_masks[k]) for k in (0, 1)]
        first = sorted(set(labels))[0]
        assert masks[0] == [v == first for v in labels] and store.segmentation_function == "user_provided"
        assert store.tags == ["IdentifyBiasSources - groups by unsupervised labels"] and pipeline.segments == []

    def test_labels_of_the_wrong_length_are_refused_naming_both_lengths(self):
        store = store_over(dataset_of({"x": [1.0, 2.0, 3.0, 4.0]}, [1, 0, 1, 0], list("MFMF")))
        with pytest.raises(ValueError, match="cluster_labels has 3 values but the segmented split has 4 rows"):
            run_step(GetGroupLabelStep(cluster_labels=[1, 2, 3], group_def=["unsupervised"]), store)

    def test_kmeans_matches_scikit_learn_and_levels_follow_the_clusters(self, credit, credit_store):
        data = credit.features_training.to_numpy()
        expected = KMeans(n_clusters=3, random_state=4).fit(data).labels_
        assert list(generate_cluster_labels(data, seed=4, nr_groups=3)) == list(expected)
        # Without bias parameters every city is a level (with them, none differs beyond chance).
        credit_store = store_over(credit, params=None)
        run_step(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised", "feature_level"]), credit_store)
        assert credit_store.all_segment_labels == [0, 1, 2, 3, 4, 5]
        assert [list(credit_store.segment_masks[k]) for k in range(3)] == [list(expected == k) for k in range(3)]
        # The city codes of a float matrix are written as the matrix holds them.
        assert [credit_store.segment_business_rules[k] for k in (3, 4, 5)] == ["`city` == 0.0", "`city` == 1.0",
                                                                              "`city` == 2.0"]

    def test_encoded_levels_are_quoted_as_rules_quote_text(self):
        class Encoder:
            def inverse_transform(self, codes):
                return [{0: 'say "hi"', 1: "b"}[int(c)] for c in codes]

        store = store_over(dataset_of({"c": [0, 1, 0, 1]}, [1, 0, 1, 0], list("MFMF"), categorical=["c"]),
                           params=None, encoder={"c": Encoder()})
        run_step(GetGroupLabelStep(group_def=["feature_level", "cluster_level"]), store)
        assert store.segment_business_rules == {0: '`c` == "say \\"hi\\""', 1: '`c` == "b"'}
        assert store.tags == ["IdentifyBiasSources - groups by feature levels"] and "segmentation_function" not in dir(store)

    def test_label_encoded_levels_are_decoded_as_scikit_learn_decodes_them_in_one_call_per_feature(self):
        from sklearn.preprocessing import LabelEncoder

        class Counting:
            def __init__(self, inner):
                self.inner, self.calls = inner, 0

            def inverse_transform(self, codes):
                self.calls += 1
                return self.inner.inverse_transform(codes)

        cities, sizes = ["Rome", "Oslo", "Paris", "Oslo", "Rome", "Rome"], ["L", "S", "S", "L", "S", "L"]
        encoders = {"city": Counting(LabelEncoder().fit(cities)), "size": Counting(LabelEncoder().fit(sizes))}
        features = {"city": encoders["city"].inner.transform(cities), "size": encoders["size"].inner.transform(sizes),
                    "x": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]}
        store = store_over(dataset_of(features, [1, 0, 1, 0, 1, 0], list("MFMFMF"), categorical=["city", "size"]),
                           params=None, encoder=encoders)
        run_step(GetGroupLabelStep(group_def=["feature_level"]), store)
        expected = [f'`{name}` == "{value}"' for name, values in (("city", cities), ("size", sizes))
                    for value in encoders[name].inner.classes_]
        assert list(store.segment_business_rules.values()) == expected
        masks = [list(mask) for mask in store.segment_masks.values()]
        assert masks == [[v == value for v in values] for values in (cities, sizes) for value in sorted(set(values))]
        assert [encoder.calls for encoder in encoders.values()] == [1, 1]

    @pytest.mark.parametrize("kind", ["int64", "int32", "uint64", "bool", "float64", "float32", "zeros", "infinite"])
    def test_levels_of_numbers_beside_texts_equal_numpys_sorted_unique_of_the_frames_array(self, kind):
        # A frame with a text column is one array of Python objects; each categorical feature's
        # levels are NumPy's sorted unique of its column there, written as the array holds them.
        rng = np.random.default_rng(7)
        rows = 40
        numbers = {"int64": rng.integers(-3, 4, rows), "int32": rng.integers(0, 5, rows).astype("int32"),
                   "bool": rng.random(rows) < 0.5, "float64": rng.choice([-1.5, 0.25, 2.0, 1e9], rows),
                   "float32": rng.choice([0.5, 1.5], rows).astype("float32"),
                   "uint64": rng.choice(np.array([2**63 + 1, 1, 5], dtype="uint64"), rows),
                   "zeros": rng.choice([-0.0, 0.0, 1.5], rows), "infinite": rng.choice([-np.inf, np.inf, 0.5], rows)}[kind]
        frame = pd.DataFrame({"t": rng.choice(["b", "a", "c"], rows), "n": numbers, "x": rng.normal(size=rows)})
        store = store_over(dataset_of(frame, rng.integers(0, 2, rows), rng.choice(["M", "F"], rows),
                                      categorical=["n", "t"]), params=None)
        run_step(GetGroupLabelStep(group_def=["feature_level"]), store)
        data = frame.to_numpy()
        expected_rules, expected_masks = [], []
        for name in ("n", "t"):
            values = data[:, list(frame.columns).index(name)]
            for level in np.unique(values):
                expected_rules.append(f"`{name}` == {level}")
                expected_masks.append(list(values == level))
        assert list(store.segment_business_rules.values()) == expected_rules
        assert [list(mask) for mask in store.segment_masks.values()] == expected_masks

    def test_a_later_labelling_continues_the_labels_in_a_copy(self):
        parent = Store()
        parent.all_segment_labels = [3, 4]
        parent.segment_masks = {3: np.ones(4, bool), 4: np.ones(4, bool)}
        parent.segment_business_rules = {3: "r3", 4: "r4"}
        store = Store(parent)
        store.dataset = dataset_of({"x": [1.0, 2.0, 3.0, 4.0]}, [1, 0, 1, 0], list("MFMF"))
        run_step(GetGroupLabelStep(cluster_labels=[1, 1, 2, 2], group_def=["unsupervised"]), store)
        assert store.all_segment_labels == [3, 4, 5, 6] and parent.all_segment_labels == [3, 4]
        assert list(store.segment_masks) == [3, 4, 5, 6] and list(parent.segment_masks) == [3, 4]


class TestFitSegments:
    def test_segment_values_match_fairlearn_and_the_split_matches_scikit_learn(self, credit, credit_store):
        model = Model(model_architecture=LogisticRegression(max_iter=500))
        run_step(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), credit_store)
        run_step(FitSegmentStep(model), credit_store)
        assert credit_store.failed_fit_segment_labels == []
        y = credit.target_training.to_numpy()
        sex = credit.protected_training.to_numpy()
        for label, mask in credit_store.segment_masks.items():
            rows = np.flatnonzero(mask)
            train, valid = train_test_split(np.arange(len(rows)), test_size=0.3, random_state=4)
            got_train, got_valid, pred = credit_store.segment_data[label]
            assert list(got_train) == list(train) and list(got_valid) == list(valid)
            assert list(pred) == list(model.predict(credit.features_training.iloc[rows[valid]]))
            frame = MetricFrame(metrics=true_positive_rate, y_true=y[rows[valid]], y_pred=pred,
                                sensitive_features=sex[rows[valid]])
            _, (_, priv, _, unpriv) = credit_store.segment_fit_metrics[label]["accuracy"][0], \
                credit_store.segment_bias_metrics_protected[label]
            assert priv == pytest.approx(frame.by_group["M"]) and unpriv == pytest.approx(frame.by_group["F"])
            assert credit_store.segment_bias_metrics[label] == pytest.approx(priv - unpriv)

    @pytest.mark.parametrize("rows, sizes", [(1, None), (2, (1, 1)), (10, (7, 3)), (11, (7, 4))])
    def test_split_sizes(self, rows, sizes):
        store = store_over(dataset_of({"x": np.arange(rows, dtype=float)}, [1, 0] * (rows // 2) + [1] * (rows % 2),
                                      (["M", "F"] * rows)[:rows]),
                           segment_masks={0: np.ones(rows, bool)})
        model = Model(model_architecture=LogisticRegression(), model_fitted=None)
        model.fit(pd.DataFrame({"x": np.arange(20, dtype=float)}), [0, 1] * 10)
        run_step(FitSegmentStep(model), store)
        if sizes is None:
            assert store.failed_fit_segment_labels == [0] and store.segment_data == {}
        else:
            train, valid, _ = store.segment_data[0]
            assert (len(train), len(valid)) == sizes

    def test_a_refit_per_segment_leaves_the_shared_model_and_empty_entries_shadow_stale_ones(self, credit):
        parent = Store()
        parent.segment_bias_metrics = {9: 0.5}
        store = Store(parent)
        store.dataset, store.bias_params = credit, PARAMS
        store.segment_masks = {0: np.zeros(credit.number_of_training_samples, bool)}
        shared = Model(model_architecture=LogisticRegression(max_iter=500))
        run_step(FitSegmentStep(shared, train_model_segment=True), store)
        fitted = shared.model_fitted
        assert store.segment_bias_metrics == {} and store.failed_fit_segment_labels == [0]
        store.segment_masks = {0: np.ones(credit.number_of_training_samples, bool)}
        run_step(FitSegmentStep(shared, train_model_segment=True), store)
        assert shared.model_fitted is fitted and list(store.segment_bias_metrics) == [0]


@pytest.mark.parametrize("metrics, cutoff, expected", [
    ({"a": 5.0, "b": 3.0, "c": -1.0, "d": math.nan, "e": 2.0}, 0.4, ["a"]),
    ({"a": 5.0, "b": 3.0, "c": -1.0, "d": math.nan, "e": 2.0}, 1.0, ["a", "b", "e"]),
    ({"x": 2.0, "y": 2.0}, 1.0, ["x", "y"]),
    ({"y": 2.0, "x": 2.0}, 1.0, ["y", "x"]),
    ({"x": 2.0, "y": 1.0}, 0.4, []),
    ({"x": 0.0}, 1.0, []),
    ({}, 0.4, []),
])
def test_ranking_flags_the_worst_share(metrics, cutoff, expected):
    parent = Store()
    parent.thresholds = []
    store = Store(parent)
    store.segment_bias_metrics = metrics
    run_step(RankBiasedSegmentsStep(cutoff), store)
    assert store.biased_segment_labels == expected and parent.thresholds == [("RankBiasedSegmentsStep", "cutoff", cutoff)]


def test_ranking_without_bias_differences_logs_and_goes_on(caplog):
    store = Store()
    with caplog.at_level(logging.ERROR):
        run_step(RankBiasedSegmentsStep(), store)
    assert "There is no segment_bias_metrics in pipeline.store during the execution of the RankBiasedSegmentsStep" in caplog.text
    assert store.thresholds == [("RankBiasedSegmentsStep", "cutoff", 0.4)] and "biased_segment_labels" not in dir(store)


class TestProfiler:
    @pytest.mark.parametrize("segment_value, all_value, index, comparison", [
        (1.2, 1.0, 120, "within_avg_interval"), (1.5, 1.0, 150, "above_average"), (1.19, 1.0, 119, "within_avg_interval"),
        (0.5, 0.0, 600, "above_average"), (0.0, 0.0, 100, "within_avg_interval"), (-0.05, 0.0, 50, "below_average"),
    ])
    def test_the_index_of_a_segment_statistic(self, segment_value, all_value, index, comparison):
        store = store_over(dataset_of({"x": [1.0, 2.0]}, [1, 0], ["M", "F"]),
                           segment_masks={0: np.array([True, False])}, segment_bias_metrics={0: 0.21})
        statistic = lambda values: segment_value if len(values) == 1 else all_value
        run_step(ProfilerStep(descriptive_metric=statistic, group_threshold=1), store)
        row = store.profiler_dataframe_clean.iloc[0]
        assert (row.feature_segment_index, row.feature_index_ranking, row.comparison_with_average) == (
            index, abs(index - 100), comparison)
        assert row.limited_features_issue == "limited_features_issue"

    def test_means_match_pandas_and_ranks_average_ties(self, credit, credit_store):
        run_step(GetGroupLabelStep(nr_groups=4, group_def=["unsupervised"]), credit_store)
        credit_store.segment_bias_metrics = {0: 0.3, 1: 0.2, 2: math.nan}
        run_step(ProfilerStep(group_threshold=0), credit_store)
        clean = credit_store.profiler_dataframe_clean
        frame = credit.features_training
        for label, mask in credit_store.segment_masks.items():
            means = frame[mask].mean()
            part = clean[clean.segment == label].set_index("feature_name")
            assert part.feature_segment_statistic.to_dict() == pytest.approx(means.to_dict())
            assert list(part.rank_index) == list(part.feature_index_ranking.rank(ascending=False).sort_values(
                ascending=False))
        flags = clean.groupby("segment").limited_features_issue.first().to_dict()
        assert flags == {0: "limited_features_issue", 1: "no_issue", 2: "no_issue", 3: "no_issue"}
        assert list(clean.segment.unique()) == [3, 2, 1, 0]
        top = json.loads(credit_store.profiler_json_top5)
        assert len(top) == 16 and set(top[0]) == {"segment", "feature_name", "feature_segment_statistic",
                                                  "feature_segment_index", "comparison_with_average", "group_volume"}

    def test_a_missing_statistic_and_missing_bias_differences_are_no_failure(self):
        store = store_over(dataset_of({"x": [1.0, np.nan, 3.0]}, [1, 0, 1], list("MFM")),
                           segment_masks={0: np.array([True, True, False]), 1: np.array([True, False, True])})
        run_step(ProfilerStep(group_threshold=0), store)
        # The mean over all rows is missing, so no segment gets an index.
        clean = store.profiler_dataframe_clean
        assert clean.feature_segment_index.isna().all() and clean.feature_index_ranking.isna().all()
        assert clean.comparison_with_average.isna().all() and clean.rank_index.isna().all()
        assert set(clean.limited_features_issue) == {"no_issue"} and clean.equal_opp_diff.isna().all()


    def test_tables_match_a_pandas_join_rank_and_cut(self):
        rng = np.random.default_rng(5)
        rows = 80
        frame = pd.DataFrame({name: rng.normal(3, 1, rows) for name in "abcdef"} | {"zero": np.zeros(rows)})
        masks = {0: rng.random(rows) < 0.5, 2: rng.random(rows) < 0.3, 3: rng.random(rows) < 0.05}
        # Segment 2 has no difference; 9 has one but no mask, which makes whole-number columns real.
        differences = {0: 0.35, 3: math.nan, 9: 0.5}
        store = store_over(dataset_of(frame, rng.integers(0, 2, rows), rng.choice(list("MF"), rows)),
                           segment_masks=masks, segment_bias_metrics=differences)
        run_step(ProfilerStep(index_threshold=10, limited_features_threshold=0.3, group_threshold=8), store)

        def index_of(segment, overall):
            value = 100 * (1 + (segment - overall) / (overall if overall != 0 else 0.1))
            return math.trunc(value)

        profile = []
        for label, mask in masks.items():
            for name in frame.columns:
                overall, segment = frame[name].mean(), frame[name][mask].mean()
                index = index_of(segment, overall)
                comparison = ("above_average" if index > 110 else "below_average" if index < 90 else
                              "within_avg_interval")
                profile.append((label, name, overall, segment, index, abs(index - 100), comparison, int(mask.sum())))
        profile = pd.DataFrame(profile, columns=["segment", "feature_name", "feature_all_statistic",
                                                 "feature_segment_statistic", "feature_segment_index",
                                                 "feature_index_ranking", "comparison_with_average", "group_volume"])
        profile["rank_index"] = profile.groupby("segment").feature_index_ranking.rank(ascending=False)
        bias = pd.DataFrame({"segment": list(differences), "equal_opp_diff": list(differences.values())})
        joined = profile.merge(bias, on="segment", how="outer", sort=True)
        joined["limited_features_issue"] = np.where(joined.equal_opp_diff > 0.3, "limited_features_issue", "no_issue")
        keys = ["segment", "rank_index"]
        clean = joined.sort_values(keys, ascending=False, kind="stable", na_position="last")
        clean = clean[clean.group_volume >= 8]
        top = clean.sort_values(keys, kind="stable", na_position="last").groupby("segment").head(5)
        top = top[["segment", "feature_name", "feature_segment_statistic", "feature_segment_index",
                   "comparison_with_average", "group_volume"]]
        # The library's frames hold their texts as objects on every pandas version.
        pd.testing.assert_frame_equal(store.profiler_dataframe_clean, with_object_texts(clean), check_exact=False,
                                      rtol=1e-12)
        pd.testing.assert_frame_equal(store.profiler_dataframe_top5, with_object_texts(top), check_exact=False,
                                      rtol=1e-12)
        assert store.profiler_json_top5 == top.to_json(orient="records")


class TestStepSettings:
    @pytest.mark.parametrize("step, settings", [
        (ProfilerStep(descriptive_metric=np.median, index_threshold=15),
         {"descriptive_metric": np.median, "index_threshold": 15, "limited_features_threshold": 0.2,
          "group_threshold": 1000}),
        (NearestNeighborsStep(n_neighbors=3, scale_data=False), {"nr_neighbors": 3, "scale_data": False}),
        (GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]),
         {"nr_groups": 3, "cluster_labels": None, "group_def": ["unsupervised"]}),
        (RankBiasedSegmentsStep(cutoff=0.25), {"cutoff": 0.25}),
    ], ids=["profiler", "neighbours", "group labels", "rank"])
    def test_a_pickled_step_keeps_its_settings_and_own_attributes(self, step, settings):
        step.note = "mine"
        restored = pickle.loads(pickle.dumps(step))
        assert {name: getattr(restored, name) for name in settings} == settings and restored.note == "mine"

    def test_a_cycle_through_a_setting_is_collected(self):
        class Holder:
            pass

        holder = Holder()
        holder.step = FitSegmentStep(model=holder)
        gone = weakref.ref(holder)
        del holder
        gc.collect()
        assert gone() is None


class TestProtectedStats:
    def test_sampling_counts_match_a_pandas_group_by(self, credit, credit_store):
        run_step(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), credit_store)
        credit_store.segment_bias_metrics = {0: 0.0, 1: 0.3, 2: 0.1}
        run_step(ProtectedStatsStep(group_threshold=0), credit_store)
        sampling = credit_store.sampling_dataframe_clean.set_index("segment")
        for label, mask in credit_store.segment_masks.items():
            counts = pd.DataFrame({"g": credit.protected_training[mask], "y": credit.target_training[mask]}).groupby(
                ["g", "y"]).size()
            assert sampling.loc[label, ["vol_priv_pos", "vol_priv_neg", "vol_unpriv_pos", "vol_unpriv_neg"]].tolist() == [
                counts.get(("M", 1), 0), counts.get(("M", 0), 0), counts.get(("F", 1), 0), counts.get(("F", 0), 0)]
            rates = pd.Series(credit.target_training[mask].to_numpy()).groupby(credit.protected_training[mask].to_numpy()).mean()
            expected = ("skewed_priv_sample" if rates["F"] - rates["M"] > 0.2 else
                        "skewed_unpriv_sample" if rates["M"] - rates["F"] > 0.2 else "no_issue")
            assert sampling.loc[label, "sample_issue3"] == expected

    def test_proxy_values_match_scipy_and_a_mirror_of_the_protected_attribute_is_a_proxy(self):
        rng = np.random.default_rng(3)
        sex = rng.choice(["M", "F"], 400)
        mirror = (sex == "F").astype(float) + rng.normal(0, 0.1, 400)
        noise = rng.normal(0, 1, 400)
        store = store_over(dataset_of({"mirror": mirror, "noise": noise}, rng.integers(0, 2, 400), sex),
                           segment_masks={0: np.ones(400, bool)}, segment_business_rules={0: "all"},
                           segment_bias_metrics={0: 0.0})
        pipeline = run_step(ProtectedStatsStep(group_threshold=0), store)
        proxy = store.proxy_dataframe_clean.set_index("feature_name")
        codes = pd.factorize(sex)[0]
        for feature, values in (("mirror", mirror), ("noise", noise)):
            assert proxy.loc[feature, "correlation"] == pytest.approx(stats.pointbiserialr(codes, values)[0])
        assert proxy.loc["mirror", "proxy_issue"] == "proxy_issue" and proxy.loc["noise", "proxy_issue"] == "no_issue"
        found = [i for i in pipeline.issues if i.name == "proxy_issue"]
        assert [(i.feature, i.segment) for i in found] == [("mirror", 0)]
        summary = store.issues_summary
        assert summary[summary.issue == "proxy_issue"].features.tolist() == ["mirror"]

    def test_a_date_feature_is_measured_by_its_instants_without_its_missing_cells(self):
        # Listed as categorical or not, a date column (datetime64 or Python dates) is measured
        # by its instants, as a number is; a missing date is left out, as a missing category is.
        rng = np.random.default_rng(3)
        sex = rng.choice(["M", "F"], 400)
        days = rng.integers(0, 5, 400) + np.where(sex == "F", 4, 0)
        when = pd.Series(pd.to_datetime("2024-01-01") + pd.to_timedelta(days, unit="D"))
        when[rng.random(400) < 0.1] = pd.NaT
        dates = pd.Series([None if pd.isna(t) else t.date() for t in when], dtype=object)
        store = store_over(dataset_of({"when": when, "dates": dates}, rng.integers(0, 2, 400), sex,
                                      categorical=("when", "dates")),
                           segment_masks={0: np.ones(400, bool)}, segment_business_rules={0: "all"},
                           segment_bias_metrics={0: 0.0})
        pipeline = run_step(ProtectedStatsStep(group_threshold=0), store)
        proxy = store.proxy_dataframe_clean.set_index("feature_name")
        present = when.notna().to_numpy()
        expected = stats.pointbiserialr(sex[present] == "F", when[present].astype("int64")).statistic
        for name in ("when", "dates"):
            assert abs(proxy.loc[name, "correlation"]) == pytest.approx(abs(expected))
            assert proxy.loc[name, "proxy_issue"] == "proxy_issue"
        measures = {i.feature: i.measure.__name__ for i in pipeline.issues if i.name == "proxy_issue"}
        assert measures == {"when": "pointbiserial", "dates": "pointbiserial"}

    def test_missing_texts_are_left_out_of_the_built_in_measures_as_when_they_are_called_on_the_arrays(self):
        rng = np.random.default_rng(8)
        sex = rng.choice(["M", "F"], 400)
        texts = rng.choice(["x", "y", "z"], 400).astype(object)
        texts[(sex == "F") & (rng.random(400) < 0.5)] = None
        number, target = rng.normal(size=400), rng.integers(0, 2, 400)
        tables = []
        for wrap in (False, True):
            measures = {name: (lambda m: (lambda x, y: m(x, y)))(measure) if wrap else measure for name, measure in (
                ("continuous_continuous_measure", pearsons), ("categorical_categorical_measure", cramersv),
                ("binary_continuous_measure", pointbiserial), ("categorical_continuous_measure", rankbiserial))}
            store = store_over(dataset_of({"texts": texts, "number": number}, target, sex, categorical=("texts",)),
                               segment_masks={0: np.ones(400, bool), 1: sex == "M"}, segment_business_rules={0: "a", 1: "b"},
                               segment_bias_metrics={0: 0.0, 1: 0.0})
            run_step(ProtectedStatsStep(group_threshold=0, **measures), store)
            tables.append((store.proxy_dataframe_clean, store.corr_dataframe_clean))
        for native, oracle in zip(*tables):
            pd.testing.assert_frame_equal(native, oracle, check_exact=False, rtol=1e-12)

    def test_the_proxy_json_of_one_segment(self):
        rng = np.random.default_rng(0)
        sex = np.array(["M", "F"] * 600)
        age = np.where(sex == "F", 0.25, 0.0) + rng.normal(0, 1, 1200)
        store = store_over(dataset_of({"age": age}, [1, 0, 0, 1] * 300, sex), segment_masks={0: np.ones(1200, bool)},
                           segment_business_rules={0: "all"}, segment_bias_metrics={0: 0.0})
        run_step(ProtectedStatsStep(), store)
        proxy = json.loads(store.proxy_json)
        assert proxy["columns"] == ["segment", "feature_name", "correlation", "proxy_issue", "group_volume", "rank_proxy"]
        assert proxy["index"] == [0] and proxy["data"][0][:2] == [0, "age"] and proxy["data"][0][3:] == [
            "no_issue", 1200, 1.0]

    @pytest.mark.parametrize("rows, follows, seed, difference, found", [
        (300, 1.5, 0, 0.621, True),  # the target follows the feature in one group only
        (300, 0.3, 1, 0.205, False),  # a weak difference just over the bound: within chance of it
        (600, 0.3, 1, 0.238, False),
        (20, 0.0, 9, 0.537, False),  # no difference at all, a large one by chance on 20 rows a group
    ])
    def test_a_correlation_difference_is_an_issue_only_beyond_chance_of_its_bound(self, rows, follows, seed,
                                                                                  difference, found):
        rng = np.random.default_rng(seed)
        sex = np.array(["M", "F"] * rows)
        x = rng.normal(0, 1, 2 * rows)
        y = rng.integers(0, 2, 2 * rows)
        if follows:
            unprivileged = sex == "F"
            y[unprivileged] = (follows * x[unprivileged] + rng.normal(0, 1, rows) > 0).astype(int)
        store = store_over(dataset_of({"x": x}, y, sex), segment_masks={0: np.ones(2 * rows, bool)},
                           segment_business_rules={0: "all"}, segment_bias_metrics={0: 0.0})
        pipeline = run_step(ProtectedStatsStep(group_threshold=0), store)
        corr = store.corr_dataframe_clean.set_index("segment")
        measured = abs(stats.pointbiserialr(y[sex == "F"], x[sex == "F"])[0] -
                       stats.pointbiserialr(y[sex == "M"], x[sex == "M"])[0])
        assert corr.loc[0, "correlation_difference"] == pytest.approx(measured)
        assert measured == pytest.approx(difference, abs=1e-3) and measured > 0.2
        assert (corr.loc[0, "correlation_issue"] == "correlation_issue") == found
        aggregate = [a for a in pipeline.aggregate_issues if a.name == "correlation_issue"][0]
        assert (aggregate.total_issues_tested, aggregate.issues_found) == (1, int(found))

    def test_an_undefined_correlation_difference_is_tested_and_skewed_priv_segments_reach_the_summary(self):
        # Segment 0 holds a single privileged row: its correlations cannot be formed.
        # Segment 1: positive rates 0.3 (privileged) and 0.6 (unprivileged).
        sex = np.array(["M"] + ["F"] * 9 + ["M"] * 10 + ["F"] * 10)
        y = np.array([1] + [1, 1, 1, 1, 1, 1, 0, 0, 0] + [1] * 3 + [0] * 7 + [1] * 6 + [0] * 4)
        x = np.arange(30, dtype=float)
        masks = {0: np.arange(30) < 10, 1: np.arange(30) >= 10}
        store = store_over(dataset_of({"x": x}, y, sex), segment_masks=masks,
                           segment_business_rules={0: "a", 1: "b"}, segment_bias_metrics={0: 0.0, 1: 0.0})
        pipeline = run_step(ProtectedStatsStep(group_threshold=0), store)
        corr = store.corr_dataframe_clean.set_index("segment")
        assert math.isnan(corr.loc[0, "correlation_difference"]) and corr.loc[0, "correlation_issue"] == "no_issue"
        aggregate = [a for a in pipeline.aggregate_issues if a.name == "correlation_issue"][0]
        assert (aggregate.total_issues_tested, aggregate.issues_found) == (2, 0)
        final = store.issues_dataframe_final
        # Segment 0 lacks a privileged negative: none of its 3 negatives is privileged, where 7
        # of the other 11 are; scipy's one-sided Fisher test puts that within chance at the
        # level of two segments, so it is no finding.
        chance = stats.fisher_exact([[0, 3], [7, 4]], alternative="less").pvalue
        assert chance > 0.05 / 2
        assert store.sampling_dataframe_clean.set_index("segment").loc[0, "sample_issue1"] == "missing_sample"
        assert "missing_sample" not in set(final[final.segment == 0].issue)
        assert "missing_sample" not in set(store.issues_summary.issue)
        assert "skewed_priv_sample" in set(final[final.segment == 1].issue)
        assert store.issues_summary.set_index("issue").loc["skewed_priv_sample", "segments"] == [1]
        assert store.nr_issues_tested == 6

    def test_the_issue_table_and_summary_of_two_proxies_in_two_segments(self):
        rows = 1600
        sex = np.array(["M", "F"] * (rows // 2))
        y = np.array([1, 1, 0, 0] * (rows // 4))
        rng = np.random.default_rng(5)
        f1 = (sex == "F") + rng.normal(0, 0.1, rows)
        f2 = (sex == "M") + rng.normal(0, 0.1, rows)
        masks = {0: np.arange(rows) < rows // 2, 1: np.arange(rows) >= rows // 2}
        store = store_over(dataset_of({"f1": f1, "f2": f2}, y, sex), segment_masks=masks,
                           segment_business_rules={0: "a", 1: "b"}, segment_bias_metrics={0: 0.0, 1: 0.0})
        run_step(ProtectedStatsStep(group_threshold=800), store)
        issues = json.loads(store.issues_json)
        assert issues["columns"] == ["segment", "issue", "features"]
        # The proxy lists run from the largest signed association down.
        assert [row for row in issues["data"] if row[0] == 0] == [
            [0, "no_volume_issue", None], [0, "proxy_issue", ["f1", "f2"]], [0, None, None]]
        summary = json.loads(store.issues__summary_json)
        assert summary == [{"issue": "proxy_issue", "features": "f1", "segments": [0, 1]},
                           {"issue": "proxy_issue", "features": "f2", "segments": [0, 1]}]

    @pytest.mark.parametrize("difference, issue", [(0.2, "no_issue"), (0.21, "limited_features_issue"),
                                                   (-0.5, "no_issue"), (math.nan, "no_issue")])
    def test_limited_features(self, difference, issue):
        store = store_over(dataset_of({"x": [1.0, 2.0, 3.0, 4.0]}, [1, 0, 1, 0], list("MFMF")),
                           segment_masks={0: np.ones(4, bool)}, segment_business_rules={0: "all"},
                           segment_bias_metrics={0: difference})
        pipeline = run_step(ProtectedStatsStep(group_threshold=0), store)
        aggregate = [a for a in pipeline.aggregate_issues if a.name == "limited_features_issue"][0]
        assert aggregate.issues_found == (issue != "no_issue") and aggregate.metric.__name__ == "equal_opportunity"
        assert (issue in set(store.issues_dataframe_final.issue)) == (issue != "no_issue")


def test_nearest_neighbours_of_three_rows():
    store = store_over(dataset_of({"a": [0.0, 0.0, 3.0], "b": [0.0, 1.0, 0.0]}, [1, 0, 1], list("MFM")))
    run_step(NearestNeighborsStep(n_neighbors=2, scale_data=False), store)
    assert store.nearest_neighbors["indxs"].tolist() == [[0, 1], [1, 0], [2, 0]]
    assert store.nearest_neighbors["distances"].tolist() == [[0, 1], [0, 1], [0, 3]]
    assert store.thresholds == [("NearestNeighborsStep", "scale_data", False)]


class TestTreeSegments:
    def test_too_few_rows_give_the_one_segment_all_after_the_listed_labels(self, credit, caplog):
        parent = Store()
        parent.all_segment_labels = [9]
        parent.segment_masks = {9: np.ones(credit.number_of_training_samples, bool)}
        parent.segment_business_rules = {9: "r9"}
        store = Store(parent)
        store.dataset, store.bias_params, store.encoder = credit, PARAMS, None
        with caplog.at_level(logging.INFO):
            run_step(GetTreeSegmentLabelStep(group_threshold=10_000), store)
        assert store.all_segment_labels == [9, 10] and store.segment_business_rules == {9: "r9", 10: "All"}
        assert store.segment_masks[10].all() and len(store.segment_masks[10]) == credit.number_of_training_samples
        assert store.segmentation_function == "tree_segmentation"
        assert store.tags == ["IdentifyBiasSources - group by tree segmentation"]
        assert {k: list(v) for k, v in store.measure_dict.items()} == {"proxy": list(credit.feature_names),
                                                                      "correlation": list(credit.feature_names)}
        assert store.measure_dict["proxy"]["income"].__name__ == "pointbiserial"
        assert store.measure_dict["proxy"]["city"].__name__ == "cramersv"
        lines = [r.getMessage() for r in caplog.records if r.getMessage().startswith(("Checking", "Calculated"))]
        assert lines[:4] == ["Checking proxy for feature income", "Calculated proxy using pointbiserial",
                             "Checking correlation for feature income", "Calculated correlation using pointbiserial"]
        assert lines[-1] == "Checking Skew" and len(lines) == 4 * len(credit.feature_names) + 1

    def test_a_skewed_region_is_found(self):
        rng = np.random.default_rng(2)
        rows = 4000
        sex = rng.choice(["M", "F"], rows)
        region = rng.integers(0, 4, rows)
        y = (rng.random(rows) < 0.6).astype(int)
        y[(region == 2) & (sex == "F")] = 0
        store = store_over(dataset_of({"region": region, "noise": rng.normal(size=rows)}, y, sex,
                                      categorical=["region"]), encoder=None)
        run_step(GetTreeSegmentLabelStep(group_threshold=200), store)
        assert "`region` == 2" in store.segment_business_rules.values()


class TestDefaultProxyMeasure:
    """A continuous feature is measured against a protected attribute of two present values
    with the binary-continuous measure, against one of more with the categorical-continuous
    one; missing values are not counted."""

    @pytest.mark.parametrize("groups, expected", [
        (["M", "F"], "binary"),
        (["M", "F", None], "binary"),
        (["M", "F", np.nan], "binary"),
        (["M"], "binary"),
        (["M", "F", "X"], "categorical"),
    ])
    def test_measure_chosen_by_the_training_groups(self, groups, expected):
        calls = []

        def spy(kind):
            def measure(x, y):
                calls.append(kind)
                return type("Result", (), {"value": 0.0})()
            measure.__name__ = kind
            return measure

        rows = 60
        sex = np.array(groups * (rows // len(groups)), dtype=object)
        store = store_over(dataset_of({"x": np.arange(float(len(sex)))}, np.arange(len(sex)) % 2, sex),
                           segment_masks={0: np.ones(len(sex), bool)}, segment_business_rules={0: "all"},
                           segment_bias_metrics={0: 0.0})
        step = ProtectedStatsStep(group_threshold=0, binary_continuous_measure=spy("binary"),
                                  categorical_continuous_measure=spy("categorical"),
                                  continuous_continuous_measure=spy("continuous"),
                                  categorical_categorical_measure=spy("categories"))
        run_step(step, store)
        assert calls[0] == expected


def test_a_logged_missing_entry_carries_the_error_that_was_caught(caplog):
    with caplog.at_level(logging.ERROR):
        run_step(RankBiasedSegmentsStep(), Store())
    (record,) = [r for r in caplog.records if r.levelno >= logging.ERROR]
    kind, error, traceback = record.exc_info
    assert kind is AttributeError and isinstance(error, AttributeError) and "segment_bias_metrics" in str(error)
    # Formatted by a plain formatter: the capture handler's own may have been swapped for a JSON one
    # by PySpark's logging in an earlier test of the same process.
    assert "AttributeError: segment_bias_metrics" in logging.Formatter().format(record)


class InterruptedAt(LogisticRegression):
    """A classifier that is interrupted (Ctrl-C) at its `call`-th call of `method`."""

    def __init__(self, method="fit", call=1, max_iter=500):
        super().__init__(max_iter=max_iter)
        self.method, self.call = method, call

    def _count(self, method):
        counts = type(self).counts
        counts[method] = counts.get(method, 0) + 1
        if method == self.method and counts[method] == self.call:
            raise KeyboardInterrupt

    def fit(self, X, y, sample_weight=None):
        self._count("fit")
        return super().fit(X, y, sample_weight)

    def predict(self, X):
        self._count("predict")
        return super().predict(X)


@pytest.mark.parametrize("method, call, refit", [
    ("fit", 3, True),  # a segment's own fit
    ("predict", 1, False),  # the shared fit's predictions of the whole split
    ("predict", 2, True),  # a segment's predictions
], ids=["segment fit", "split predictions", "segment predictions"])
def test_an_interrupt_while_segments_are_fitted_ends_the_step(credit_store, method, call, refit):
    run_step(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), credit_store)
    InterruptedAt.counts = {}
    model = Model(model_architecture=InterruptedAt(method, call))
    model.fit(credit_store.dataset.features_training, credit_store.dataset.target_training)
    InterruptedAt.counts = {}
    with pytest.raises(KeyboardInterrupt):
        run_step(FitSegmentStep(model, train_model_segment=refit), credit_store)
    assert InterruptedAt.counts[method] == call  # nothing was asked of the model after it
