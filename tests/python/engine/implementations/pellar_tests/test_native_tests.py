import logging
import types

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.linear_model import Ridge
from sklearn.model_selection import train_test_split

from pellar_navlet.core.issues import DEFAULT_ISSUE_LIMIT
from pellar_navlet.engine.implementations.pellar_tests.native.data_patterns_logic import PandasLogicTest
from pellar_navlet.engine.implementations.pellar_tests.native.univariate import ZScore
from pellar_navlet.engine.implementations.pellar_tests.pellar_test_mappings import PELLAR_TEST_MAPPING
from pellar_navlet.engine.interfaces.pellar_tests.base_test import PellarV2Test

SUMMARY_COLUMNS = ["name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found",
                   "threshold"]


def state(frame):
    """A data state as the native tests read it: its table."""
    return types.SimpleNamespace(dataframe=frame)


def extremes_expected(present, bound=None):
    """Whether a column's values make large z-scores expected: one value or 0 and 1 alone, counts
    of events (whole numbers of mean below 30, variance within a factor two of the mean), or a
    skewed body (octile skewness above what a normal sample of as many independent values passes
    once in a hundred, between 0.1 and 0.25)."""
    values = np.asarray(present, dtype=float)
    if not len(values):
        return False
    if (values == values[0]).all() or np.isin(values, [0.0, 1.0]).all():
        return True
    mean = values.mean()
    if (values >= 0).all() and (values == np.floor(values)).all() and 0 < mean < 30 and len(values) > 1:
        if 0.5 <= values.var(ddof=1) / mean <= 2.0:
            return True
    low, middle, high = np.quantile(values, [0.125, 0.5, 0.875])
    return high > low and abs(high + low - 2 * middle) / (high - low) > (bound or skew_bound)(independent(values))


def independent(values):
    """The number of values rows hold independently: rows^2 / the sum of each value's rows squared."""
    _, counts = np.unique(values, return_counts=True)
    return max(1, int(np.floor(len(values) ** 2 / np.sum(counts.astype(float) ** 2))))


def skew_bound(count):
    return min(chance_skew_bound(count), LONG_TAIL_SKEW)


# Beyond this octile skewness a body's tail is longer than an exponential one and its extremes
# are expected; a body skewed less has its values beyond the normal bound judged by its tail.
LONG_TAIL_SKEW = 0.25


def long_tail_bound(count):
    return max(chance_skew_bound(count), LONG_TAIL_SKEW)


def chance_skew_bound(count):
    return max(2.576 * 1.07 / np.sqrt(count), 0.1)


def beside_peers(present, value, limit, beyond, peers=30):
    """Whether `value`, beyond the z-score limit, stays an outlier beside the values held by as
    few rows: its distance from the median must pass `limit` times the distance from it that 90%
    of the rows whose values are held by at most m' rows keep within (m' the least at or above
    its own count that brings `peers` distinct values together), over the normal 1.6449, and
    those rows' values other than the ones `beyond` the limit must not make extremes expected
    (their skew read at the chance bound)."""
    values, counts = np.unique(present, return_counts=True)
    if len(values) < peers:
        return True
    reach = max(dict(zip(values, counts))[value], np.sort(counts)[peers - 1])
    chosen = np.repeat(values[counts <= reach], counts[counts <= reach])
    if extremes_expected(chosen[~np.isin(chosen, beyond)], chance_skew_bound):
        return False
    centre = np.median(present)
    return abs(value - centre) > limit * np.quantile(np.abs(chosen - centre), 0.9) / stats.norm.ppf(0.95)


def group_means(mix, rows, seed, amounts="normal"):
    """Each row's group mean of a clean amount (groupby().transform("mean")), normal or
    log-normal, for groups of the mix's sizes."""
    rng = np.random.default_rng(seed)
    groups = {"poisson": lambda: rng.integers(0, rows // 4, rows),
              "geometric": lambda: np.repeat(np.arange(rows), rng.geometric(0.3, rows))[:rows],
              "pareto": lambda: np.repeat(np.arange(rows), rng.pareto(1.2, rows).astype(int) + 1)[:rows],
              "large and single": lambda: np.r_[np.arange(rows * 95 // 100) // 20, -1 - np.arange(rows // 20)],
              "equal": lambda: np.arange(rows) // 10}[mix]()
    drawn = rng.normal(50.0, 10.0, rows) if amounts == "normal" else rng.lognormal(3.0, 1.0, rows)
    amount = pd.Series(drawn.round(2))
    return amount.groupby(groups).transform("mean").to_numpy()


def pandas_z_score(frame, threshold=3.0):
    """The z-score test written with pandas: (issues, summary) as rows."""
    issues, summary = [], []
    for column in frame.columns:
        if not pd.api.types.is_numeric_dtype(frame[column]):
            continue
        series = frame[column]
        z = (series - series.mean()) / series.std()
        # From 3 upwards, also beyond what the tails of a clean normal sample of this size
        # reach by chance (Bonferroni at 1%).
        present = int(series.notna().sum())
        limit = max(threshold, stats.norm.isf(0.01 / (2 * present))) if present and threshold >= 3 else threshold
        if threshold >= 3 and extremes_expected(series.dropna().astype(float), long_tail_bound):
            limit = np.inf
        outlying = series[z.abs() > limit]
        if threshold >= 3 and len(outlying):
            present_values = series.dropna().astype(float).to_numpy()
            beyond = outlying.astype(float).to_numpy()
            outlying = outlying[[beside_peers(present_values, v, limit, beyond) for v in beyond]]
        if len(outlying):
            issues.append(["z score outlier", column, outlying.tolist()])
        summary.append(["z_score", None, None, {column}, set(), len(frame), len(outlying), threshold])
    return issues, summary


# Exactly +-3 standard deviations: a value at the threshold is no outlier.
AT_THRESHOLD = np.array([-3.0, 3.0] + [0.0] * 16)
AT_THRESHOLD = AT_THRESHOLD / AT_THRESHOLD.std(ddof=1) * 1.0

Z_CASES = {
    "planted outliers": pd.DataFrame({"a": [1.0] * 30 + [50.0], "b": list(range(31)), "t": ["x"] * 31}),
    "at the threshold": pd.DataFrame({"a": [-3.0, 3.0] + [0.0] * 16}),
    "scaled to the threshold": pd.DataFrame({"a": AT_THRESHOLD}),
    "constant column": pd.DataFrame({"a": [2.5] * 10, "b": [0.1] * 10}),
    "single value": pd.DataFrame({"a": [np.nan, 4.0, np.nan]}),
    "all missing": pd.DataFrame({"a": [np.nan] * 5}),
    "missing values": pd.DataFrame({"a": [1.0, np.nan] * 20 + [90.0]}),
    "booleans": pd.DataFrame({"f": [True] * 40 + [False]}),
    "integers and nullable integers": pd.DataFrame(
        {"i": np.r_[np.zeros(40, dtype=np.int64), 1000], "n": pd.array([1] * 40 + [None], dtype="Int64")}),
    "empty frame": pd.DataFrame({"a": pd.Series([], dtype=float), "b": pd.Series([], dtype=np.int64)}),
    "no numeric columns": pd.DataFrame({"t": ["a", "b"], "d": pd.to_datetime(["2020-01-01", "2021-01-01"])}),
    "strided block": pd.DataFrame(np.r_[np.zeros((30, 3)), [[9.0, 9.0, -9.0]]], columns=["x", "y", "z"]),
    # About 11 of 4,000 normal values lie beyond 3 standard deviations by chance alone.
    "clean normal sample": pd.DataFrame({"a": np.random.default_rng(0).normal(52.0, 12.0, 4000)}),
    "clean sample with one wrong unit": pd.DataFrame(
        {"a": np.r_[np.random.default_rng(1).normal(52.0, 12.0, 3999), 52000.0]}),
    # Columns whose extremes are expected: a 4% label, log-normal amounts, counts of events.
    "a rare label, amounts and counts": pd.DataFrame(
        {"label": (np.random.default_rng(4).random(3000) < 0.04).astype(int),
         "amount": np.random.default_rng(5).lognormal(3.0, 1.0, 3000).round(2),
         "visits": np.random.default_rng(6).poisson(1, 3000)}),
    # Per-account means of a clean amount: the one-order accounts' means spread as the amounts.
    "per-account means": pd.DataFrame({mix: group_means(mix, 2400, 3) for mix in ["poisson", "geometric"]}),
    "per-account means with one wrong unit": pd.DataFrame(
        {"mean": np.r_[group_means("poisson", 2399, 4), 5000.0]}),
    # Long enough that the order of the additions decides the last bits of the mean.
    "long column with gaps": pd.DataFrame(
        {"a": np.where(np.arange(30_000) % 9 == 0, np.nan, np.random.default_rng(2).normal(1e6, 40.0, 30_000)),
         "n": np.random.default_rng(3).integers(-10**6, 10**6, 30_000)}),
}


class TestZScore:
    def test_columns_whose_extremes_are_expected_have_no_outliers(self):
        """Each of these columns passes the normal chance bound by its nature (scipy's normal
        quantile), yet the test reports none of them; a share threshold still does."""
        frame = Z_CASES["a rare label, amounts and counts"]
        for column in frame.columns:
            z = (frame[column] - frame[column].mean()) / frame[column].std()
            assert (z.abs() > stats.norm.isf(0.01 / (2 * len(frame)))).any(), column
        _, issues, _ = ZScore()(dataset=state(frame), threshold=3.0)
        assert issues.shape == (0, 0)
        _, issues, _ = ZScore()(dataset=state(frame), threshold=2.0)
        assert set(issues["feature"]) == set(frame.columns)

    @pytest.mark.parametrize("mix", ["poisson", "geometric", "pareto", "large and single", "equal"])
    def test_clean_per_group_means_have_no_outliers_and_a_plant_among_them_is_found(self, mix):
        """Columns of per-group means of a clean amount, whose small groups' means pass the
        normal bound (scipy's quantile) on most seeds: none is reported. Three rows written ten
        times too large are found, except where the column's body is judged skewed (a few
        groups holding most rows leave its octiles loose: the Pareto sizes), where no value of
        the column is an outlier."""
        beyond = 0
        for seed in range(12):
            means = group_means(mix, 2400, seed)
            z = np.abs(means - means.mean()) / means.std(ddof=1)
            beyond += (z > stats.norm.isf(0.01 / (2 * len(means)))).any()
            _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"mean": means})), threshold=3.0)
            assert issues.shape == (0, 0), (mix, seed)
            planted = means.copy()
            planted[[5, 900, 2000]] *= 10.0
            _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"mean": planted})), threshold=3.0)
            if mix == "pareto" and extremes_expected(planted):
                assert issues.shape == (0, 0)
                continue
            assert sorted(issues["value"].iloc[0]) == sorted(planted[[5, 900, 2000]].tolist()), (mix, seed)
        if mix != "equal":
            assert beyond >= 3, mix

    def test_predictions_over_a_count_feature_have_no_outliers_beyond_chance(self):
        """A Ridge regression's predictions over a count feature (three times a Poisson count of
        mean 3): their body is all but symmetric, but their tail is the counts', longer than a
        normal one, and its largest values pass the normal bound (scipy's quantile) in several
        columns of 60. The bound allows 1% of clean columns: at most one of 60 is flagged. The
        same predictions with one value 8 standard deviations above their mean flag that value
        on at least 28 seeds of 30, also where their body reads as mildly skewed (octile
        skewness above the chance bound, which once excused the whole column)."""
        beyond, flagged, found, skewed = 0, [], 0, 0
        for seed in range(60):
            rng = np.random.default_rng(seed)
            features = pd.DataFrame({"income": rng.normal(size=2400), "calls": 3 * rng.poisson(3, 2400),
                                     "age": rng.normal(size=2400)})
            target = features.income + features.calls + rng.normal(0.0, 1.0, 2400)
            train, test, y_train, _ = train_test_split(features, target, test_size=0.25, random_state=0)
            predicted = Ridge(alpha=1.0).fit(train, y_train).predict(test)
            z = np.abs(predicted - predicted.mean()) / predicted.std(ddof=1)
            beyond += (z > stats.norm.isf(0.01 / (2 * len(predicted)))).any()
            _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"predicted": predicted})), threshold=3.0)
            if not issues.empty:
                flagged.append(seed)
            if seed < 30:
                planted = np.append(predicted, predicted.mean() + 8 * predicted.std(ddof=1))
                skewed += extremes_expected(planted)
                _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"predicted": planted})), threshold=3.0)
                found += not issues.empty and planted[-1] in issues["value"].iloc[0]
        assert beyond >= 3 and len(flagged) <= 1, flagged
        assert found >= 28 and skewed >= 3, (found, skewed)

    @pytest.mark.parametrize("kind, draw", [
        ("gamma of shape 4", lambda rng: rng.gamma(4.0, 1.0, 3000)),
        ("gamma of shape 8", lambda rng: rng.gamma(8.0, 1.0, 3000)),
        ("log-normal of sigma 0.3", lambda rng: rng.lognormal(0.0, 0.3, 3000)),
        ("Weibull of shape 1.5", lambda rng: rng.weibull(1.5, 3000)),
    ])
    def test_mildly_skewed_amounts_have_no_outliers_beyond_chance(self, kind, draw):
        """Amounts whose body is skewed short of a long tail (octile skewness 0.14 to 0.24): their
        largest values pass the normal bound on every seed, and their tail is judged on the log
        scale, where it falls off as fast as a normal one: at most one clean column of 60 is
        flagged. A value written ten times the largest is found (where the body's skew, read
        beyond 0.25 on some seeds, does not make the column's extremes expected)."""
        beyond, flagged, found, judged = 0, [], 0, 0
        for seed in range(60):
            values = draw(np.random.default_rng(seed))
            z = np.abs(values - values.mean()) / values.std(ddof=1)
            beyond += (z > stats.norm.isf(0.01 / (2 * len(values)))).any()
            _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"amount": values})), threshold=3.0)
            if not issues.empty:
                flagged.append(seed)
            planted = np.append(values, 10 * values.max())
            if seed < 20 and not extremes_expected(planted, long_tail_bound):
                judged += 1
                _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"amount": planted})), threshold=3.0)
                found += not issues.empty and planted[-1] in issues["value"].iloc[0]
        assert beyond >= 30 and len(flagged) <= 1, (kind, flagged)
        assert judged >= 10 and found == judged, (kind, found, judged)

    def test_clean_per_group_means_of_skewed_amounts_have_no_outliers(self):
        """Per-group means of log-normal amounts: the one-order groups' means are as skewed as
        the amounts (whose own column has no outliers at 3), while the large groups' means can
        make the rows' body look symmetric and the normal bound is crossed on most seeds."""
        beyond = 0
        for mix in ["poisson", "geometric", "pareto"]:
            for seed in range(8):
                means = group_means(mix, 2400, seed, amounts="lognormal")
                z = np.abs(means - means.mean()) / means.std(ddof=1)
                beyond += (z > stats.norm.isf(0.01 / (2 * len(means)))).any()
                _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"mean": means})), threshold=3.0)
                assert issues.shape == (0, 0), (mix, seed)
        assert beyond >= 3

    @pytest.mark.parametrize("threshold", [3.0, 1.5, 0])
    @pytest.mark.parametrize("case", list(Z_CASES))
    def test_matches_pandas(self, case, threshold):
        frame = Z_CASES[case]
        segments, issues, summary = ZScore()(dataset=state(frame), threshold=threshold)
        expected_issues, expected_summary = pandas_z_score(frame, threshold)
        assert segments is None
        if expected_issues:
            assert list(issues.columns) == ["name", "feature", "value"]
            assert issues.values.tolist() == expected_issues
        else:
            assert issues.shape == (0, 0)
        if expected_summary:
            assert list(summary.columns) == SUMMARY_COLUMNS
            assert summary.values.tolist() == expected_summary
        else:
            assert summary.shape == (0, 0)

    def test_only_dataset_and_threshold_are_accepted(self):
        with pytest.raises(TypeError):
            ZScore()(dataset=state(pd.DataFrame({"a": [1.0]})), model=3)

    def test_relevant_columns_are_the_numeric_ones_in_order(self):
        frame = pd.DataFrame({"t": ["x"], "b": [True], "i": [1], "c": pd.Categorical(["u"]), "f": [0.5]})
        assert ZScore._get_relevant_columns(frame) == ["b", "i", "f"]


def pandas_violations(frame, rule):
    return frame.query(f"not ({rule})", engine="python")


LOGIC_FRAME = pd.DataFrame({
    "age": [25, 40, np.nan, 61, 33, 70],
    "city": ["Paris", "Rome", "Paris", None, "Oslo", "Rome"],
    "income": [1.5, np.nan, 3.0, 9.0, 2.0, 8.5],
    "flag": [True, False, True, True, False, False],
})

RULES = [
    "not ((20 <= `age` <= 40)) or ((`city` in [\"Paris\", \"Rome\"]))",
    "not ((`city` == \"Rome\")) or ((1.0 <= `income` <= 9.0))",
    "not ((`city` in [\"Paris\"]) and (`flag` == True)) or ((`income` <= 3.0))",
    "`age` > 30 or `income` < 2",
    "not (`city` not in [\"Oslo\", \"Rome\"])",
    "(`age` >= 60) | ~(`flag` == False)",
    "`income` != 9.0",
    "`age` in [25, 61.0, 70]",
]

# A comparison with a missing cell is false in a rule, "!=" too, where pandas answers True to
# `NaN != 9.0`: the missing income misses the rule (rows by position).
NOT_AS_PANDAS = {"`income` != 9.0": [1, 3]}


class TestLogicRule:
    @pytest.mark.parametrize("rule", RULES)
    def test_violations_match_pandas_query(self, rule):
        segments, issues, summary = PandasLogicTest()(dataset=state(LOGIC_FRAME), rule_logic=rule, ignored="x")
        expected = (LOGIC_FRAME.iloc[NOT_AS_PANDAS[rule]] if rule in NOT_AS_PANDAS
                    else pandas_violations(LOGIC_FRAME, rule))
        assert len(issues) == len(expected)
        assert summary["issues_found"].tolist() == [len(expected)]
        assert summary["total_issues_tested"].tolist() == [len(LOGIC_FRAME)]
        if len(expected):
            assert issues["record"].tolist() == [str(pair) for pair in expected.iterrows()]
            assert set(issues["name"]) == {"Data Pattern Violation"} and set(issues["feature"]) == {"all"}
            assert set(issues["segment"]) == {"global"}
        else:
            assert issues.shape == (0, 14) and list(issues.columns)[:3] == ["name", "feature", "segment"]
        assert segments[["name", "business_rule", "is_global", "number_of_samples"]].values.tolist() == [
            ["global", rule, True, len(LOGIC_FRAME)]]

    @pytest.mark.parametrize("rule, negated", [
        ("not () or ((`age` > 30))", "not (`age` > 30)"),
        ("not ((`age` > 30)) or ()", "`age` != `age` and `age` == `age`"),
    ])
    def test_a_side_without_conditions_holds_on_every_row(self, rule, negated):
        _, issues, summary = PandasLogicTest()(dataset=state(LOGIC_FRAME), rule_logic=rule)
        expected = LOGIC_FRAME.query(negated, engine="python")
        assert summary["issues_found"].tolist() == [len(expected)]
        if len(expected):
            assert issues["record"].tolist() == [str(pair) for pair in expected.iterrows()]
        else:
            assert issues.shape == (0, 14)

    def test_backticked_names_reach_integer_column_labels(self):
        frame = pd.DataFrame({0: [1.0, 2.0, 3.0, 2.0], 1: ["a", "b", "b", "c"]})
        rule = "not ((2.0 <= `0` <= 3.0)) or ((`1` == \"b\"))"
        _, issues, _ = PandasLogicTest()(dataset=state(frame), rule_logic=rule)
        expected = frame.rename(columns=str).query(f"not ({rule})", engine="python")
        assert issues["record"].tolist() == [str(pair) for pair in frame.loc[expected.index].iterrows()]
        assert len(issues) == 1

    def test_missing_values_follow_the_implication(self):
        # A row whose condition's column is missing never violates the rule, its conclusion
        # false or not; a row that meets the condition and misses its conclusion's value does.
        frame = pd.DataFrame({"a": [np.nan, 1.0, 1.0, np.nan], "b": [5.0, np.nan, 5.0, 7.0]})
        rule = "not ((`a` == 1.0)) or ((`b` == 5.0))"
        _, issues, _ = PandasLogicTest()(dataset=state(frame), rule_logic=rule)
        assert issues["record"].tolist() == [str(pair) for pair in pandas_violations(frame, rule).iterrows()]
        assert len(issues) == 1

    def test_tables_and_log_line(self, caplog):
        caplog.set_level(logging.INFO)
        segments, issues, summary = PandasLogicTest()(dataset=state(LOGIC_FRAME), rule_logic="`age` > 0 or `age` <= 0")
        assert list(segments.columns) == ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
                                          "total_number_of_samples", "raw_business_rule",
                                          "parent_segment_business_rule"]
        assert list(summary.columns) == SUMMARY_COLUMNS
        assert summary.iloc[0]["name"] == "Data Pattern Violation" and summary.iloc[0]["threshold"] == (1.0, 1.0)
        assert issues.shape == (1, 14)  # the missing age
        assert "Found 1 rows which violate data pattern." in caplog.messages

    def test_an_empty_frame_has_nothing_to_violate(self):
        frame = LOGIC_FRAME.iloc[:0]
        segments, issues, summary = PandasLogicTest()(dataset=state(frame), rule_logic="`age` > 1")
        assert issues.shape == (0, 14)
        assert summary[["total_issues_tested", "issues_found"]].values.tolist() == [[0, 0]]
        assert segments["number_of_samples"].tolist() == [0]

    def test_issue_rows_stop_at_the_limit_and_the_summary_counts_all(self):
        frame = pd.DataFrame({"a": np.arange(DEFAULT_ISSUE_LIMIT + 5)})
        _, issues, summary = PandasLogicTest()(dataset=state(frame), rule_logic="`a` < 0")
        assert len(issues) == DEFAULT_ISSUE_LIMIT
        assert summary["issues_found"].tolist() == [DEFAULT_ISSUE_LIMIT + 5]

    @pytest.mark.parametrize("rule", [
        "@limit > 3",
        "`age`.abs() > 1",
        "abs(`age`) > 1",
        "`age`[0] == 1",
        "__import__('os').system('true') == 0",
        "`age` + 1 > 2",
        "`age` in `city`",
        "",
    ])
    def test_rules_outside_the_grammar_are_refused(self, rule):
        with pytest.raises(ValueError, match="Invalid condition"):
            PandasLogicTest()(dataset=state(LOGIC_FRAME), rule_logic=rule)

    def test_rule_logic_is_required_and_unknown_columns_fail(self):
        with pytest.raises(TypeError):
            PandasLogicTest()(dataset=state(LOGIC_FRAME))
        with pytest.raises(KeyError):
            PandasLogicTest()(dataset=state(LOGIC_FRAME), rule_logic="`nothing` > 1")


class TestRegistry:
    def test_the_two_native_tests_by_name(self):
        assert list(PELLAR_TEST_MAPPING) == ["z_score", "pandas_logic_test"]
        assert isinstance(PELLAR_TEST_MAPPING["z_score"], ZScore)
        assert isinstance(PELLAR_TEST_MAPPING["pandas_logic_test"], PandasLogicTest)
        assert all(isinstance(test, PellarV2Test) for test in PELLAR_TEST_MAPPING.values())
        assert ZScore.name == "z_score" and PandasLogicTest.name == "pandas_logic_test"

    @pytest.mark.parametrize("test, options", [(ZScore(), {"threshold": 3.0}),
                                               (PandasLogicTest(), {"rule_logic": "`a` > 0"})])
    @pytest.mark.parametrize("given, named", [(pd.DataFrame({"a": [1.0, 2.0]}), "a pandas DataFrame itself"),
                                              ([1.0, 2.0], "not a list")])
    def test_a_value_without_a_table_is_refused_with_what_the_test_takes(self, test, options, given, named):
        with pytest.raises(TypeError, match=f'"{test.name}" takes a data state') as refused:
            test(dataset=given, **options)
        assert named in str(refused.value)

    def test_a_configuration_finds_its_test_by_alias(self):
        from pellar_navlet.engine.entities.test_config import EntityTest

        def config(name, **extra):
            return EntityTest.model_validate({
                "name": name, "category": "univariate", "parameters": {"dataset": None},
                "number_of_datasets_required": 1, "number_of_models_required": 0, "description": "",
                "feature_type": [], "version": "1.0.0", "active": True, **extra})

        assert config("z_score").test is PELLAR_TEST_MAPPING["z_score"]
        assert config("pandas_logic_test").test is PELLAR_TEST_MAPPING["pandas_logic_test"]
        with pytest.raises(KeyError):
            config("scan_outliers").test


# (kind, share of zeros, the amounts beside them, the fewest seeds of 30 on which a plant is found)
ZERO_INFLATED = [
    ("half zeros beside log-normal amounts", 0.5, lambda rng, n: rng.lognormal(3, 0.3, n), 27),
    ("70% zeros beside gamma amounts", 0.7, lambda rng, n: rng.gamma(8, 5, n), 27),
    ("87% zeros beside gamma amounts", 0.87, lambda rng, n: rng.gamma(8, 5, n), 27),
    # Long tails beside zeros: their largest amounts reach far, and a plant ten times the largest
    # is still found on most seeds (on none before).
    ("70% zeros beside exponential amounts", 0.7, lambda rng, n: rng.exponential(50, n), 27),
    ("half zeros beside a long tail of amounts", 0.5, lambda rng, n: rng.lognormal(3, 0.8, n), 30),
    # Log-normal amounts: their logarithms read as a normal body, whose largest spacings the
    # exponential gap over-reads; a value ten times the largest was found on 21 to 27 seeds of 30
    # (sigma 0.8) and 7 to 16 (sigma 1), now on every one.
    ("30% zeros beside a long tail of amounts", 0.3, lambda rng, n: rng.lognormal(3, 0.8, n), 30),
    ("70% zeros beside a long tail of amounts", 0.7, lambda rng, n: rng.lognormal(3, 0.8, n), 30),
    ("87% zeros beside a long tail of amounts", 0.87, lambda rng, n: rng.lognormal(3, 0.8, n), 30),
    ("half zeros beside log-normal amounts of sigma 1", 0.5, lambda rng, n: rng.lognormal(3, 1.0, n), 30),
    ("70% zeros beside log-normal amounts of sigma 1", 0.7, lambda rng, n: rng.lognormal(3, 1.0, n), 30),
    ("half zeros beside gamma amounts of shape 2", 0.5, lambda rng, n: rng.gamma(2, 5, n), 30),
    ("97% zeros beside exponential amounts", 0.97, lambda rng, n: rng.exponential(50, n), 27),
    ("97% zeros beside Poisson counts", 0.97, lambda rng, n: rng.poisson(4, n).astype(float), 27),
    ("70% zeros beside Poisson counts", 0.7, lambda rng, n: rng.poisson(4, n).astype(float), 27),
    ("87% zeros beside Poisson counts", 0.87, lambda rng, n: rng.poisson(4, n).astype(float), 27),
    ("87% zeros beside normal amounts", 0.87, lambda rng, n: rng.normal(50, 5, n), 27),
]


@pytest.mark.parametrize("kind, share, amounts, fewest", ZERO_INFLATED, ids=[z[0] for z in ZERO_INFLATED])
def test_zeros_beside_amounts_are_a_point_mass_beside_the_body_read(kind, share, amounts, fewest):
    """The zeros are no part of the body whose skew and tail the z-score rule reads: over 30 seeds
    clean columns are flagged no more often than chance at 1% explains (at most 2), and a value ten
    times the largest amount is found on most. Before, the zeros made every such body beside 30%
    to 87% zeros read as skewed, and its plant was found on 0 to 17 of 30 seeds; counts beside 87%
    and 97% zeros were flagged on 30 and 27 of 30 clean seeds."""
    flagged = found = 0
    for seed in range(30):
        rng = np.random.default_rng(seed)
        values = np.where(rng.random(3000) < share, 0.0, amounts(rng, 3000))
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": values})), threshold=3.0)
        flagged += issues.shape != (0, 0) and len(issues) > 0
        planted = values.copy()
        planted[11] = 10 * values.max()
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": planted})), threshold=3.0)
        found += issues.shape != (0, 0) and list(issues["value"].iloc[0]) == [planted[11]]
    assert flagged <= 2, (kind, flagged)
    assert found >= fewest, (kind, found)


def negative_binomial(mean, variance):
    """Counts of a negative binomial law of this mean and variance."""
    r = mean * mean / (variance - mean)
    return lambda rng, n: rng.negative_binomial(r, r / (r + mean), n)


# (kind, counts drawn, rows): counts of events, whose extremes up to their law's tail are excused
COUNT_KINDS = [
    ("Poisson counts of mean 4 at 10^5 rows", lambda rng, n: rng.poisson(4, n), 100_000),
    ("Poisson counts of mean 0.5", lambda rng, n: rng.poisson(0.5, n), 3000),
    ("Poisson counts of mean 20", lambda rng, n: rng.poisson(20, n), 3000),
    ("negative binomial counts of mean 4, variance 7, at 10^5 rows", negative_binomial(4, 7), 100_000),
    ("negative binomial counts of mean 10, variance 19", negative_binomial(10, 19), 3000),
    ("zero-inflated counts, 40% zeros beside Poisson counts of mean 4, at 10^5 rows",
     lambda rng, n: np.where(rng.random(n) < 0.4, 0, rng.poisson(4, n)), 100_000),
]


@pytest.mark.parametrize("kind, counts, rows", COUNT_KINDS, ids=[c[0] for c in COUNT_KINDS])
def test_counts_excuse_their_own_tail_and_not_counts_far_beyond_it(kind, counts, rows):
    """The largest counts of a Poisson or negative binomial column pass the normal bound by chance
    and are no outliers, but five counts ten times the column's largest are, and only they: on
    every one of 30 seeds. Before, the counts' excuse (a variance within twice the mean) took in
    the planted counts too at 10^5 rows, where five of them barely move the variance, and beside
    Poisson counts of mean 20 or negative binomial ones the tail of the others was flagged with
    them; clean columns are flagged on at most 2 seeds of 30 (chance at 1%, one-sided, allows
    fewer than 1 in expectation)."""
    flagged = found = 0
    at = [11, 500, 900, 1500, 2500]
    for seed in range(30):
        values = counts(np.random.default_rng(seed), rows).astype(float)
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": values})), threshold=3.0)
        flagged += issues.shape != (0, 0) and len(issues) > 0
        planted = values.copy()
        planted[at] = 10 * values.max()
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": planted})), threshold=3.0)
        found += issues.shape != (0, 0) and sorted(issues["value"].iloc[0]) == [10 * values.max()] * len(at)
    assert flagged <= 2, (kind, flagged)
    assert found == 30, (kind, found)


def test_the_count_tail_is_the_widest_law_the_counts_excuse_admits():
    """The count at which the counts' excuse ends is the least whose upper tail under the negative
    binomial law of the column's mean and twice that as its variance (the widest the excuse
    admits) lies below the bound's chance per value, as scipy reads the law: a count set into a
    clean column is flagged from just that count on."""
    rng = np.random.default_rng(5)
    for mean, rows in ((4.0, 3000), (0.5, 3000), (12.0, 20000)):
        values = rng.poisson(mean, rows).astype(float)
        chance = stats.norm.sf(stats.norm.isf(0.01 / (2 * rows)))

        def with_top(top):
            column = values.copy()
            column[7] = top
            return column

        # The least count beyond the law of the column that holds it (r = m, p = m / 2m).
        first = next(t for t in range(1, 500) if t >= stats.nbinom.isf(chance, with_top(t).mean(), 0.5) + 1)
        for top in (first - 1, first):
            _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": with_top(top)})), threshold=3.0)
            flags = [] if issues.shape == (0, 0) else list(issues["value"].iloc[0])
            assert flags == ([top] if top == first else []), (mean, top, first)


def with_gaps(values, rng, dtype):
    """The values as a nullable column of `dtype` with a tenth of them missing."""
    column = pd.array(values, dtype=dtype)
    column[rng.random(len(values)) < 0.1] = pd.NA
    return column


# (kind, a clean column of 3,000 rows, on how many of 30 seeds a far value is found): the kinds
# of column a table holds. A long-tailed body alone (gamma of shape 2, log-normal of sigma 0.8)
# is read on the log scale, where a value ten times its largest stands apart; beside log-normal
# amounts of sigma 0.8 that value lies only 2.9 deviations of their logarithms beyond the
# largest, and the tail's gap below all the candidates found it on 29 seeds, the gap below
# those beyond the bound on the log scale on all 30.
CLEAN_KINDS = [
    ("normal", lambda rng: rng.normal(50, 10, 3000), 30),
    ("gamma", lambda rng: rng.gamma(2, 5, 3000), 30),
    ("log-normal", lambda rng: rng.lognormal(3, 0.8, 3000), 30),
    ("Poisson", lambda rng: rng.poisson(4, 3000), 30),
    ("zero-inflated Poisson", lambda rng: np.where(rng.random(3000) < 0.4, 0, rng.poisson(4, 3000)), 30),
    ("zeros beside log-normal amounts",
     lambda rng: np.where(rng.random(3000) < 0.5, 0.0, rng.lognormal(3, 0.8, 3000)), 30),
    ("a tenth zeros in the middle of normal values",
     lambda rng: np.where(rng.random(3000) < 0.1, 0.0, rng.normal(0, 1, 3000)), 30),
    ("whole numbers with gaps", lambda rng: with_gaps(rng.integers(0, 100, 3000), rng, "Int64"), 30),
    ("nullable counts with gaps", lambda rng: with_gaps(rng.poisson(4, 3000), rng, "Int64"), 30),
    ("float32", lambda rng: rng.normal(50, 10, 3000).astype(np.float32), 30),
]


@pytest.mark.parametrize("kind, draw, found_on", CLEAN_KINDS, ids=[k[0] for k in CLEAN_KINDS])
def test_clean_columns_of_each_kind_flag_only_what_chance_allows_and_a_far_value_is_found(kind, draw, found_on):
    """Over 30 seeds a clean column is flagged on at most 2 (the bound holds each column to 1%),
    and a value ten times its largest (its smallest minus ten ranges for a column reaching below 0)
    is found, alone, on the seeds the kind names."""
    flagged = found = 0
    for seed in range(30):
        rng = np.random.default_rng(seed)
        column = pd.Series(draw(rng))
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": column})), threshold=3.0)
        flagged += issues.shape != (0, 0) and len(issues) > 0
        present = column.dropna().astype(float)
        plant = 10 * present.max() if present.min() >= 0 else present.min() - 10 * (present.max() - present.min())
        planted = column.copy()
        at = int(np.flatnonzero(column.notna())[3])
        planted.iloc[at] = int(plant) if isinstance(column.dtype, pd.Int64Dtype) else column.dtype.type(plant)
        _, issues, _ = ZScore()(dataset=state(pd.DataFrame({"x": planted})), threshold=3.0)
        found += issues.shape != (0, 0) and [float(v) for v in issues["value"].iloc[0]] == [float(planted.iloc[at])]
    assert flagged <= 2, (kind, flagged)
    assert found == found_on, (kind, found)
