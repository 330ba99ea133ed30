import logging
import math

import numpy as np
import pandas as pd
import polars as pl
import pytest
from scipy import stats
from sklearn.linear_model import LinearRegression

from pellar_navlet.engine.entities.scanner import DataStateFactory, ModelState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult
from pellar_navlet.engine.rca.data_diff.chain_differential import ChainDifferential, SingleChainDifferential
from pellar_navlet.engine.rca.data_diff.data_differential import DataDifferential
from pellar_navlet.engine.rca.data_diff.detailed_comparison_logic import DetailedComparisonLogic
from pellar_navlet.engine.rca.data_diff.helpers_differential import (
    extract_cv_significance,
    extract_target_corr_info,
    gather_parent_chain,
    get_model_chains,
    print_moments_significance,
)

CHAINS = ["validation_dataset_chain", "validation_labs_chain", "training_dataset_chain", "training_labs_chain"]


def state(value, name, line, parents=()):
    made = DataStateFactory.create_datastate(value=value, line_no=line, names={name}, state_name=name)
    for parent in parents:
        made.parent.add(parent)
        parent.children.add(made)
    return made


def frame(seed, rows=120, shift=0.0, link=1.0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=rows)
    return pd.DataFrame({"a": a + shift, "b": rng.normal(size=rows), "target": link * a + 0.3 * rng.normal(size=rows)})


class TestChains:
    def test_a_chain_runs_from_the_final_state_to_its_root_through_one_parent(self):
        g = state(frame(0), "g", 1)
        other = state(frame(1), "other", 2)
        p = state(frame(2), "p", 3, [g])
        c = state(frame(3), "c", 4, [p, other])
        chain = gather_parent_chain(c)
        assert [s.state_name for s in chain] == ["c", "other"] and chain[0] is c
        assert [s.state_name for s in gather_parent_chain(p)] == ["p", "g"]
        assert gather_parent_chain(None) == [] and gather_parent_chain(g) == [g]

    def test_a_cycle_of_parents_ends_the_walk(self):
        a = state(frame(0), "a", 1)
        b = state(frame(1), "b", 2, [a])
        a.parent.add(b)
        assert [s.state_name for s in gather_parent_chain(b)] == ["b", "a"]

    def test_the_final_model_is_the_model_recorded_last(self):
        result = CodeScannerResult()
        with pytest.raises(IndexError):
            get_model_chains(result)
        x = state(frame(0), "x", 1)
        first = ModelState(value=LinearRegression(), line_no=2, names={"model"}, training_dataset=x)
        later = ModelState(value=LinearRegression(), line_no=5, names={"model"})
        result.add_result(first)
        result.add_result(later)
        model, *chains = get_model_chains(result)
        assert model is later and chains == [[], [], [], []]


class TestChainDifferential:
    def test_records_in_order_with_raw_metrics_differences_and_the_last_state(self):
        root = state(frame(0), "root", 1)
        mid = state(frame(1), "mid", 2, [root])
        lazy = DataStateFactory.create_datastate(value=pl.LazyFrame({"a": [1.0]}), line_no=3)
        child = state(frame(2), "child", 4, [mid])
        analysis = ChainDifferential([child, lazy, mid, root], [], [child], [], model=None)
        assert analysis.target_name == "target" and analysis.validation_dataset_chain == [child, mid, root]
        raw = analysis.run_full_chain_analysis(metrics=["moments", "Moments", "cv"])
        assert list(raw) == CHAINS and raw["validation_labs_chain"] == {} and raw["training_labs_chain"] == {}
        steps = raw["validation_dataset_chain"]
        assert list(steps) == [0, 1, 2]
        assert list(steps[0]) == ["child_state", "parent_state", "raw_child_metrics", "raw_parent_metrics", "diffs"]
        assert steps[0]["child_state"] is child and steps[0]["parent_state"] is mid
        assert list(steps[0]["raw_child_metrics"]) == ["moments", "mi"]
        assert list(steps[0]["raw_child_metrics"]["moments"].index) == ["a", "b"]
        assert list(steps[0]["diffs"]) == ["moments", "Moments", "cv"]
        assert steps[0]["diffs"]["Moments"] == "Unknown metric 'Moments'"
        pd.testing.assert_frame_equal(steps[1]["raw_child_metrics"]["moments"], steps[0]["raw_parent_metrics"]["moments"])
        assert steps[1]["raw_child_metrics"]["moments"] is not steps[0]["raw_parent_metrics"]["moments"]
        assert steps[2] == {"child_state": root, "info": "No parent above index 2"}
        assert raw["training_dataset_chain"] == {0: {"child_state": child, "info": "No parent above index 0"}}
        single = SingleChainDifferential.run_full_chain_analysis([child, lazy, mid, root])
        assert list(single) == [0, 1, 2] and list(single[0]["diffs"]) == ["moments"]

    def test_every_metric_and_the_target_column(self):
        child, parent = frame(0).rename(columns={"target": "y"}), frame(1).rename(columns={"target": "y"})
        pair = SingleChainDifferential._compute_for_parent_child(
            child, parent, ["moments", "mi", "corr", "corr_det", "corr_avg", "cv", "target_corr"], exclude_col="y")
        diffs = pair["diffs"]
        assert list(pair["raw_child_metrics"]["mi"].index) == ["a", "b"]
        pd.testing.assert_series_equal(diffs["mi"], DataDifferential.diff_mi(child, parent, label_col="y"))
        assert diffs["corr_det"] == pytest.approx(DataDifferential.diff_corr_det(child, parent, exclude_col="y"))
        assert list(diffs["target_corr"].index) == ["a", "b"]
        assert SingleChainDifferential._compute_for_parent_child(child, parent, [])["diffs"] == {}

    def test_operations_are_called_through_the_class(self, monkeypatch):
        calls = []
        original = DataDifferential.calc_moments

        def counted(df, exclude_col=None):
            calls.append(exclude_col)
            return original(df, exclude_col=exclude_col)

        monkeypatch.setattr(DataDifferential, "calc_moments", staticmethod(counted))
        DataDifferential.diff_moments(frame(0), frame(1), exclude_col="target")
        assert calls == ["target", "target"]


def significance_reference(child, parent):
    rows = []
    for feature in sorted(set(child) & set(parent) - {"target"}):
        c, p = child[feature].dropna().to_numpy(), parent[feature].dropna().to_numpy()
        skew = stats.skew(c, bias=False) - stats.skew(p, bias=False)
        kurt = stats.kurtosis(c, bias=False) - stats.kurtosis(p, bias=False)
        rows.append([
            stats.ttest_ind(c, p, equal_var=False).pvalue,
            stats.bartlett(c, p).pvalue,
            2 * stats.norm.sf(abs(skew) / math.sqrt(6 / len(c) + 6 / len(p))),
            2 * stats.norm.sf(abs(kurt) / math.sqrt(24 / len(c) + 24 / len(p))),
        ])
    return np.array(rows)


class TestDecisions:
    def test_the_moment_tests_match_scipy(self):
        child, parent = frame(0, shift=0.5), frame(1, rows=90)
        child.loc[3, "b"] = np.nan
        table = DetailedComparisonLogic({}).diff_moments_significance(child, parent)
        assert list(table.columns[:6]) == ["feature", "mean_child", "mean_parent", "mean_diff", "mean_p_value",
                                           "mean_significant"]
        assert len(table.columns) == 21 and list(table["feature"]) == ["a", "b"]
        p_values = table[["mean_p_value", "var_p_value", "skew_p_value", "kurt_p_value"]].to_numpy()
        np.testing.assert_allclose(p_values, significance_reference(child, parent), rtol=1e-9)
        assert table["kurt_child"].iloc[0] == pytest.approx(stats.kurtosis(child["a"], bias=False))
        assert table["mean_significant"].tolist() == [1, 0]

    def test_small_samples_and_no_common_feature(self):
        logic = DetailedComparisonLogic({})
        row = logic.diff_moments_significance(pd.DataFrame({"x": [1.0]}), pd.DataFrame({"x": np.arange(100.0)}))
        flags = [c for c in row.columns if c.endswith("_significant")]
        numbers = [c for c in row.columns if c not in flags and c != "feature"]
        assert len(numbers) == 16 and row[numbers].isna().all(axis=None)
        assert row[flags].iloc[0].tolist() == [0, 0, 0, 0]
        assert logic.diff_moments_significance(pd.DataFrame({"target": [1.0, 2.0]}), pd.DataFrame({"target": [1.0, 3.0]})).shape == (0, 0)
        assert len(logic.diff_moments_significance(pd.Series([1.0, 2.0, 4.0]), pd.Series([1.0, 5.0, 2.0]))) == 1

    @pytest.mark.parametrize(
        "metric, result, triggered, message",
        [
            ("corr_det", 0.1, False, "OK"),
            ("corr_det", 0.25, True, "Significant difference in correlation determinant"),
            ("corr_avg", -0.25, True, "Significant average difference in correlation"),
            ("corr_avg", math.nan, False, "Metric corr_avg not evaluated"),
            ("corr_det", 1, False, "Metric corr_det not evaluated"),
            ("mi", pd.Series({"a": 0.05}, name="mi_diff"), False, "OK"),
            ("mi", pd.Series({"a": -0.06}, name="mi_diff"), True, "Significant difference in MI"),
            ("mi", pd.Series([], dtype=float, name="mi_diff"), False, "Metric mi not evaluated"),
            ("mi", pd.DataFrame({"a": [1.0]}), False, "Metric mi not evaluated"),
            ("target_corr", pd.DataFrame({"p_value": [0.05]}, index=["a"]), False, "OK"),
            ("target_corr", pd.DataFrame({"p_value": [0.049]}, index=["a"]), True,
             "Significant change in target-feature correlation"),
            ("cv", pd.DataFrame(), False, "Metric cv not evaluated"),
            ("cv", pd.DataFrame({"feature": ["a"], "p_value": [0.01], "significant_10": [1]}), True,
             "Significant difference in CV"),
            ("corr", pd.DataFrame([[0.0, 0.5, 0.05], [0.5, 0.9, 0.0], [0.05, 0.0, 0.0]], index=list("abc"),
                                  columns=list("abc")), True, "Significant difference in correlation"),
            ("size", "Unknown metric 'size'", False, "Metric size not evaluated"),
        ],
    )
    def test_each_metric_is_judged_by_its_threshold(self, metric, result, triggered, message):
        child, parent = state(frame(0), "child", 7), state(frame(1), "parent", 3)
        raw = {"validation_dataset_chain": {0: {"child_state": child, "parent_state": parent, "diffs": {metric: result}},
                                            1: {"child_state": parent, "info": "No parent above index 1"}},
               "training_labs_chain": {}}
        decisions = DetailedComparisonLogic(raw).make_decisions()
        assert decisions["training_labs_chain"] == {}
        assert decisions["validation_dataset_chain"][1] == {"info": "No parent above index 1"}
        decision = decisions["validation_dataset_chain"][0]["decisions"][metric]
        assert list(decision) == ["triggered", "message", "triggered_features", "child_metadata", "parent_metadata"]
        assert (decision["triggered"], decision["message"]) == (triggered, message)
        if triggered:
            assert decision["child_metadata"] == {"uuid": str(child.state_id), "line_no": 7, "state_name": "child"}
            assert decision["parent_metadata"]["state_name"] == "parent"
        else:
            assert decision["triggered_features"] == [] and decision["child_metadata"] == {}
        if metric == "corr":
            assert decision["triggered_features"] == [{"feature_pair": ("a", "b"), "corr_diff": 0.5}]
        if metric == "mi" and triggered:
            assert decision["triggered_features"] == [{"feature": "a", "mi_diff": -0.06}]

    def test_a_variance_change_alone_leaves_moments_ok(self):
        table = pd.DataFrame({"feature": ["a"], "mean_significant": [0], "var_significant": [1],
                              "skew_significant": [0], "kurt_significant": [0]})
        assert DetailedComparisonLogic({}).evaluate_moments(table) == (False, [])


class TestTablesAndReport:
    def test_flat_tables_copy_every_row_chain_by_chain(self):
        child, parent = state(frame(0, shift=1.0), "child", 2), state(frame(1), "parent", 1)
        raw = ChainDifferential([child, parent], [], [child, parent], []).run_full_chain_analysis(
            metrics=["cv", "target_corr"])
        cv = extract_cv_significance(raw)
        assert list(cv.columns) == ["chain", "step", "feature", "p_value", "significant_10"]
        assert cv["chain"].tolist() == ["validation_dataset_chain"] * 2 + ["training_dataset_chain"] * 2
        assert cv["feature"].tolist() == ["a", "b", "a", "b"] and cv["step"].tolist() == [0, 0, 0, 0]
        corr = extract_target_corr_info(raw)
        assert list(corr.columns) == ["chain", "step", "feature", "child_corr", "parent_corr", "z_diff", "z_stat",
                                      "p_value", "n_child", "n_parent"]
        assert corr["feature"].tolist() == ["a", "b", "a", "b"]
        assert extract_cv_significance({}).shape == (0, 0)
        only_moments = ChainDifferential([child, parent], [], [], []).run_full_chain_analysis()
        assert extract_target_corr_info(only_moments).shape == (0, 0)

    def test_the_report_writes_each_table_to_the_log(self, caplog):
        table = DetailedComparisonLogic({}).diff_moments_significance(frame(0), frame(1))
        with caplog.at_level(logging.INFO, logger="pellar_navlet.engine.rca.data_diff.helpers_differential"):
            print_moments_significance({"validation_dataset_chain": {0: table, 1: pd.DataFrame()}, "other": {}})
        messages = [record.getMessage() for record in caplog.records]
        assert messages[0] == "\n=== MOMENTS SIGNIFICANCE ACROSS CHAINS AND STEPS ==="
        assert messages[1] == "\nChain: validation_dataset_chain, Step: 0"
        assert messages[2] == "\n" + str(table)
        assert messages[3] == "Chain: validation_dataset_chain, Step: 1 -> No data or no parent above this step"
        assert len(messages) == 4


def test_decisions_judge_the_state_views_with_the_analysis_target_column():
    child_frame = frame(0, shift=2.0).rename(columns={"target": "y"})
    parent_frame = frame(1).rename(columns={"target": "y"})
    child_frame["y"] = child_frame["y"] + 10.0
    child, parent = state(child_frame, "child", 2), state(parent_frame, "parent", 1)
    raw = ChainDifferential([child, parent], [], [], []).run_full_chain_analysis(exclude_col="y")
    judged = DetailedComparisonLogic(raw).make_decisions(exclude_col="y")
    features = [d["feature"] for d in judged["validation_dataset_chain"][0]["decisions"]["moments"]["triggered_features"]]
    assert features == ["a"]
    with_y = DetailedComparisonLogic(raw).make_decisions()
    features = [d["feature"] for d in with_y["validation_dataset_chain"][0]["decisions"]["moments"]["triggered_features"]]
    assert features == ["a", "y"]
