"""The result tables of the protected statistics against the same tables made by pandas:
within-segment ranks, published order, the rows of large enough groups, and the issue
table and summary joined from them, on ordinary frames (categories, nullable integers with
missing cells, texts)."""

import json

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import ProtectedStatsStep
from pellar_navlet.core.store import Store
from text_columns import with_object_texts

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)
LOW_SAMPLE = ["missing_sample", "low_unpriv_sample", "low_priv_sample"]


def ordinary_frame(rows, seed):
    rng = np.random.default_rng(seed)
    sex = rng.choice(["M", "F"], rows)
    frame = pd.DataFrame({
        "zeta": (sex == "F") + rng.normal(0, 0.4, rows),
        "colour": pd.Categorical(rng.choice(["red", "blue", "green"], rows)),
        "count": pd.array(np.where(rng.random(rows) < 0.15, None, rng.integers(0, 4, rows)), dtype="Int64"),
        "word": pd.Series(np.where(rng.random(rows) < 0.1, None,
                                   np.where(sex == "F", "yes", rng.choice(["yes", "no"], rows))), dtype=object),
        "alpha": rng.normal(0, 1, rows),
    })
    target = np.where(sex == "F", rng.random(rows) < 0.75, rng.random(rows) < 0.3).astype(int)
    return frame, target, sex


def dataset_of(frame, target, sex):
    names = list(frame.columns)
    categorical = ["colour", "count", "word"]
    col = {"features_col": names, "cat_col": categorical, "cont_col": [n for n in names if n not in categorical]}
    empty = frame.iloc[:0]
    return BiasPandasDataset(x_train=frame, y_train=pd.Series(target), protected_train=pd.Series(sex),
                             x_valid=empty, y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
                             x_test=empty, y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
                             col=col, target_name="y", name="d")


def run_stats(dataset, masks, differences, **settings):
    store = Store()
    store.dataset = dataset
    store.bias_params = PARAMS
    store.segment_masks = masks
    store.segment_business_rules = {label: f"rule {label}" for label in masks}
    store.segment_bias_metrics = differences
    pipeline = Pipeline(steps=[ProtectedStatsStep(**settings)], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    return store


# ---------------------------------------------------------------- the pandas reference

def ranked(table, value, rank, ascending):
    table = table.assign(**{rank: table.groupby("segment")[value].rank(method="average", ascending=False)})
    return table.sort_values(["segment", rank], ascending=ascending, kind="stable", na_position="last")


def feature_lists(table, flag):
    grouped = table.groupby(["segment", flag], sort=True)["feature_name"].agg(list).reset_index().rename(
        columns={"feature_name": "Features"})
    if len(grouped) == 0:
        grouped = pd.DataFrame(columns=["segment", flag, "Features"]).astype({"segment": "int64"})
    return grouped[grouped[flag] != "no_issue"]


def issue_rows(table, column, keep):
    rows = table[["segment", column]].rename(columns={column: "issue"})
    return rows[rows["issue"].isin(keep)]


def segment_lists(table, keys):
    return table.groupby(keys, sort=True)["segment"].agg(list).reset_index().rename(columns={"segment": "segments"})


VOLUMES = ["vol_priv_pos", "vol_priv_neg", "vol_unpriv_pos", "vol_unpriv_neg"]


def missing_by_chance(sampling, target, sex, level):
    """The segments whose missing sample chance explains, by scipy's one-sided Fisher test of a
    group's share against the other rows': of all rows where the segment holds none of the
    group, else of the rows of each outcome the group lacks (where the segment holds some);
    the least p-value times the tests made."""
    every = np.array([[np.sum((sex == group) & (target == outcome)) for outcome in (1, 0)] for group in "MF"])
    chance = []
    for _, row in sampling[sampling["sample_issue1"] == "missing_sample"].iterrows():
        held = row[VOLUMES].to_numpy(dtype=int).reshape(2, 2)
        outside = every - held
        tables = []
        for group in range(2):
            if held[group].sum() == 0:
                tables.append([[0, held.sum()], [outside[group].sum(), outside.sum() - outside[group].sum()]])
                continue
            for outcome in range(2):
                if held[group, outcome] == 0 and held[1 - group, outcome] > 0:
                    tables.append([[0, held[1 - group, outcome]], [outside[group, outcome], outside[1 - group, outcome]]])
        pvalues = [scipy.stats.fisher_exact(table, alternative="less").pvalue for table in tables]
        if outside.sum() > 0 and not (pvalues and min(1.0, min(pvalues) * len(pvalues)) < level):
            chance.append(row["segment"])
    return chance


def reference_issue_tables(sampling, proxy, correlation, differences, group_threshold, limited_threshold,
                           by_chance=()):
    # A missing sample chance explains is no finding.
    sampling = sampling.copy()
    sampling.loc[sampling["segment"].isin(by_chance), ["sample_issue1", "sample_issue2"]] = "no_issue"
    sampling = sampling.assign(group_volume_issue=np.where(sampling["group_volume"] >= group_threshold,
                                                           "no_volume_issue", "low_volume_group"))
    bias = pd.DataFrame({"equal_opp_diff": list(differences.values()), "segment": list(differences.keys())})
    bias = bias.astype({"equal_opp_diff": "float64", "segment": "int64"})
    bias["limited_features_issue"] = np.where(bias["equal_opp_diff"] > limited_threshold, "limited_features_issue",
                                              "no_issue")
    pair = ["segment", "issue"]
    issues = sampling[["segment"]].merge(issue_rows(sampling, "sample_issue2", LOW_SAMPLE), on="segment", how="outer")
    for part in (issue_rows(sampling, "sample_issue3", ["skewed_priv_sample", "skewed_unpriv_sample"]),
                 issue_rows(sampling, "group_volume_issue", ["low_volume_group", "no_volume_issue"]),
                 issue_rows(bias, "limited_features_issue", ["limited_features_issue"]),
                 feature_lists(correlation, "correlation_issue").rename(
                     columns={"correlation_issue": "issue", "Features": "Features_correlation"}),
                 feature_lists(proxy, "proxy_issue").rename(columns={"proxy_issue": "issue", "Features": "Features_proxy"})):
        issues = issues.merge(part, on=pair, how="outer")
    issues["features"] = issues["Features_proxy"].where(issues["Features_proxy"].notna(), issues["Features_correlation"])
    final = issues[["segment", "issue", "features"]].sort_values(pair, kind="stable", na_position="last")
    joined = final.merge(sampling[["group_volume_issue", "segment", "sample_issue1"]], on="segment", how="outer")
    kept = joined[(joined["sample_issue1"] != "missing_sample") & (joined["group_volume_issue"] != "low_volume_group")]
    exploded = kept.explode("features")
    exploded["features"] = exploded["features"].fillna("N/A")
    per_feature = segment_lists(exploded[["segment", "issue", "features"]], ["issue", "features"])
    per_issue = segment_lists(final[final["issue"].isin(["missing_sample", "low_volume_group"])], "issue")
    combined = pd.concat([per_feature, per_issue])[["issue", "features", "segments"]]
    return final, combined[combined["issue"] != "no_volume_issue"]


def assert_same_frame(native, reference):
    native, reference = with_object_texts(native), with_object_texts(reference)
    # The labels and their dtype: pandas 3 answers a RangeIndex where pandas 2 gave the int64
    # Index of the same labels ("equiv" reads the two alike).
    pd.testing.assert_frame_equal(native, reference, check_index_type="equiv")
    assert native.index.tolist() == reference.index.tolist() and native.index.dtype == reference.index.dtype
    for left, right in zip(native.to_numpy().ravel(), reference.to_numpy().ravel()):
        assert type(left) is type(right)
        if isinstance(left, list):
            assert [type(v) for v in left] == [type(v) for v in right]


# ---------------------------------------------------------------- the cases

def masks_of(rows, cuts, labels):
    positions = np.arange(rows)
    bounds = [0, *cuts, rows]
    masks = {label: (positions >= low) & (positions < high) for label, low, high in zip(labels, bounds, bounds[1:])}
    masks[labels[-1] + 1] = np.ones(rows, bool)
    return masks


CASES = {
    "three segments and the whole split": dict(rows=600, seed=1, cuts=[200, 590], labels=[0, 1, 2],
                                               differences={0: 0.3, 1: -0.1, 2: float("nan"), 3: 0.25}),
    "a small group and a difference of a segment not measured": dict(
        rows=600, seed=2, cuts=[30, 300], labels=[4, 2, 7], differences={4: 0.5, 2: 0.05, 11: 0.4}),
    "lower thresholds find more": dict(rows=500, seed=3, cuts=[250], labels=[1, 0], differences={},
                                       settings=dict(proxy_threshold=0.05, correlation_threshold=0.02)),
    "one group only in a segment": dict(rows=400, seed=4, cuts=[100], labels=[0, 1], differences={0: 0.9},
                                        only_men=100, by_chance=0),
    "a few rows lacking a sample by chance": dict(rows=400, seed=6, cuts=[4, 9, 200], labels=[0, 1, 2],
                                                  differences={0: 0.5, 2: 0.1}, by_chance=1),
}


class TestProtectedStatsTables:
    @pytest.mark.parametrize("group_threshold", [0, 45])
    @pytest.mark.parametrize("case", list(CASES), ids=list(CASES))
    def test_tables_match_pandas(self, case, group_threshold):
        given = CASES[case]
        frame, target, sex = ordinary_frame(given["rows"], given["seed"])
        if "only_men" in given:
            sex[: given["only_men"]] = "M"
        dataset = dataset_of(frame, target, sex)
        masks = masks_of(given["rows"], given["cuts"], given["labels"])
        settings = given.get("settings", {})
        # Every group is kept at a threshold of 0: the clean tables are the whole tables.
        whole = run_stats(dataset, masks, given["differences"], group_threshold=0, **settings)
        store = run_stats(dataset, masks, given["differences"], group_threshold=group_threshold, **settings)

        sampling = whole.sampling_dataframe_clean
        assert_same_frame(store.sampling_dataframe_clean, sampling[sampling["group_volume"] >= group_threshold])
        # The index labels are the rows' measured positions: sorting by them restores that order.
        proxy = ranked(whole.proxy_dataframe_clean.sort_index().drop(columns="rank_proxy"), "correlation",
                       "rank_proxy", True)
        correlation = ranked(whole.corr_dataframe_clean.sort_index().drop(columns="rank_corr_diff"),
                             "correlation_difference", "rank_corr_diff", False)
        assert_same_frame(whole.proxy_dataframe_clean, proxy)
        assert_same_frame(whole.corr_dataframe_clean, correlation)
        assert_same_frame(store.proxy_dataframe_clean, proxy[proxy["group_volume"] >= group_threshold])
        assert_same_frame(store.corr_dataframe_clean, correlation[correlation["group_volume"] >= group_threshold])

        by_chance = missing_by_chance(sampling, target, sex, 0.05 / len(masks))
        if "by_chance" in given:
            assert len(by_chance) == given["by_chance"]
        final, summary = reference_issue_tables(sampling, proxy, correlation, given["differences"], group_threshold, 0.2,
                                                by_chance)
        assert_same_frame(store.issues_dataframe_final, final)
        assert_same_frame(store.issues_summary, summary)
        assert store.issues_json == final.to_json(orient="split")
        assert store.issues__summary_json == summary.to_json(orient="records")
        assert json.loads(store.proxy_json) == json.loads(proxy[proxy["group_volume"] >= group_threshold].to_json(
            orient="split"))

    def test_no_segments_give_empty_tables(self):
        frame, target, sex = ordinary_frame(50, 5)
        store = run_stats(dataset_of(frame, target, sex), {}, {})
        assert len(store.issues_dataframe_final) == 0 and len(store.issues_summary) == 0
        assert list(store.issues_dataframe_final.columns) == ["segment", "issue", "features"]
        assert store.issues__summary_json == "[]"
