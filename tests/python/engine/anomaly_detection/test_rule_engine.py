import logging
import re
import sys
import types

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.core.rule_utils import rule_to_logical_expression
from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import (
    EvolutionStrategyMpL,
    RuleEngine,
    algorithm_mapping,
)
from pellar_navlet.engine.entities.test_config import EntityTest
from pellar_navlet.engine.implementations.pellar_tests.native.data_patterns_logic import PandasLogicTest
from text_columns import is_text

LOGGER = "pellar_navlet.engine.anomaly_detection.core.wrapper_classes"
CUSTOM = {"support": 0.16129, "confidence": 0.16129, "amplitude": 0.16129, "comprehensibility": 0.51613}


def related_frame(rows=3000, seed=0):
    """Numbers, a text that follows one of them, a text of noise and a small code column."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 100, rows)
    return pd.DataFrame({
        "x": x,
        "y": x * 0.5 + rng.normal(0, 1, rows),
        "grade": np.where(x > 50, "high", "low"),
        "city": rng.choice(["Paris", "Rome", "Oslo"], rows),
        "code": rng.integers(0, 6, rows),
    })


class TestConstruction:
    def test_defaults(self):
        frame = related_frame(10)
        engine = RuleEngine(frame)
        assert engine.dataframe is frame
        assert engine.metrics == CUSTOM and engine.metrics_mode == "custom"
        assert list(engine.algorithm_params.items()) == [
            ("population_size", 40), ("differential_weight", 0.5), ("crossover_probability", 0.9),
            ("max_iters", 15), ("lam", 40), ("mu", 30), ("k", 10), ("c_r", 0.85), ("c_a", 1.2)]
        assert (engine.min_support, engine.min_fitness, engine.population, engine.max_iters) == (0, 0.25, 40, 15)
        assert (engine.random_seed, engine.decimal_places, engine.algorithm_name) == (42, 2, "EvolutionStrategyMpL")
        assert engine.rules is None and engine.expectations is None
        assert engine.exception_rules == [] and engine.cat_col_mappings == {}
        assert engine.logger.name == LOGGER
        assert RuleEngine.METRIC_PRESETS["custom"] == CUSTOM

    @pytest.mark.parametrize("arguments, metrics", [
        ({"metrics": {"support": 2, "confidence": 2}}, CUSTOM),
        ({"metrics": {"support": 2, "confidence": 2}, "metrics_mode": None}, {"support": 0.5, "confidence": 0.5}),
        ({"metrics_mode": None}, {"support": 0.7, "comprehensibility": 0.15, "amplitude": 0.15}),
        ({"metrics_mode": ""}, {"support": 0.7, "comprehensibility": 0.15, "amplitude": 0.15}),
        ({"metrics": {"support": 0, "confidence": 0}, "metrics_mode": None}, {"support": 0, "confidence": 0}),
        ({"metrics_mode": "balanced"}, {"support": 0.25, "confidence": 0.25, "amplitude": 0.25,
                                        "comprehensibility": 0.25}),
    ])
    def test_weights(self, arguments, metrics):
        assert RuleEngine(related_frame(5), **arguments).metrics == metrics

    def test_parameters_are_copied_and_not_merged(self):
        params = {"lam": 5}
        engine = RuleEngine(related_frame(5), population_size=10, algorithm_params=params)
        params["lam"] = 6
        assert engine.algorithm_params == {"lam": 5} and engine.population == 10
        assert RuleEngine(related_frame(5), algorithm_params={}).algorithm_params["lam"] == 40

    def test_unknown_preset_and_strategy(self):
        with pytest.raises(ValueError, match="^Unknown metrics_mode 'fast'$"):
            RuleEngine(related_frame(5), metrics_mode="fast")
        engine = RuleEngine(related_frame(5), algorithm_name="Foo")
        with pytest.raises(ValueError, match="^Algorithm 'Foo' not supported.$"):
            engine.generate_expectations()

    def test_algorithm_table(self):
        names = list(algorithm_mapping)
        assert len(names) == 53 and names[0] == "ArtificialBeeColonyAlgorithm"
        assert names[-1] == "ClonalSelectionAlgorithm" and names[15] == "EvolutionStrategyMpL"
        assert all(isinstance(cls, type) for cls in algorithm_mapping.values())
        assert algorithm_mapping["EvolutionStrategyMpL"] is EvolutionStrategyMpL

    @pytest.mark.parametrize("params, seconds", [
        ({}, 0.1),
        ({"population_size": 40, "max_iters": 15, "lam": 40, "mu": 30, "k": 10, "c_r": 0.85, "c_a": 1.2}, 0.1),
        ({"num_samples": 100000, "mu": 30, "max_iters": 15, "num_features": 20, "lam": 40, "k": 10, "c_r": 0.85,
          "c_a": 1.2}, 1.7569203504032274),
    ])
    def test_predicted_execution_time(self, params, seconds):
        engine = RuleEngine(related_frame(5))
        assert not hasattr(engine, "intercept")
        assert engine.predict_execution_time(params) == pytest.approx(seconds, rel=1e-12)
        assert engine.intercept == -4.591155824247615 and engine.n_samples_coefficient == 8.964049515011809e-06


class TestFaults:
    def test_weights_summing_to_zero_fail_the_run(self):
        engine = RuleEngine(related_frame(50), metrics={"support": 0.0}, metrics_mode=None)
        with pytest.raises(ValueError, match="must sum to a positive number"):
            engine.generate_expectations()

    def test_columns_a_rule_cannot_name_are_left_out_with_a_warning(self, caplog):
        frame = related_frame(1500)
        frame["when"] = pd.date_range("2020-01-01", periods=len(frame), freq="h")
        frame["took"] = pd.to_timedelta(np.arange(len(frame)), unit="s")
        frame["a`b"] = frame["x"]
        # A text with a lone surrogate (bytes decoded with "surrogateescape") cannot be written in
        # a rule, nor can a name holding one; the warning shows that name escaped.
        frame["band"] = np.where(frame["x"] > 50, "hi\udcffgh", "low")
        frame["co\udcfede"] = frame["code"]
        caplog.set_level(logging.WARNING, logger=LOGGER)
        _, cleaned, _ = RuleEngine(frame).generate_expectations(debugging=True)
        left_out = [m for m in caplog.messages if "left out of rule mining" in m]
        assert [m.split("'")[1] for m in left_out] == ["when", "took", "a`b", "band", "co\\udcfede"]
        named = {str(f.name) for rule in cleaned for f in rule.antecedent + rule.consequent}
        assert named and not named & {"when", "took", "a`b", "band", "co\udcfede"}

    def test_a_frame_without_rows_is_not_remapped(self):
        frame = pd.DataFrame({"n": pd.Series([], dtype="int64")})
        engine = RuleEngine(frame)
        remapped = engine.remap_categorical_columns(frame)
        assert engine.cat_col_mappings == {} and str(remapped["n"].dtype) == "int64"

    def test_simplified_rules_keep_their_real_metrics_on_remapped_columns(self):
        rng = np.random.default_rng(3)
        code = rng.integers(0, 3, 5000)
        frame = pd.DataFrame({"code": code, "v": code * 10.0 + rng.uniform(0, 1, 5000),
                              "w": rng.uniform(0, 1, 5000)})
        engine = RuleEngine(frame, random_seed=1)
        engine.generate_expectations()
        assert "code" in engine.cat_col_mappings
        on_code = [r for r in engine.rules if any(f.name == "code" for f in r.antecedent + r.consequent)]
        assert on_code, "a rule on the remapped column"
        for rule in on_code:
            mask_a = np.ones(len(frame), bool)
            for feature in rule.antecedent:
                mask_a &= feature_mask(frame, feature)
            mask_c = np.ones(len(frame), bool)
            for feature in rule.consequent:
                mask_c &= feature_mask(frame, feature)
            assert rule.support == pytest.approx((mask_a & mask_c).mean())
            assert rule.support > 0.0
            assert all(isinstance(c, int) for f in rule.antecedent + rule.consequent if f.dtype == "cat"
                       for c in f.categories)


def feature_mask(frame, feature):
    """The rows a condition admits, as pandas compares: a missing cell holds no condition."""
    column = frame[feature.name]
    if feature.dtype == "cat":
        return column.isin(feature.categories).to_numpy(dtype=bool) & column.notna().to_numpy()
    return ((column >= feature.min_val) & (column <= feature.max_val)).fillna(False).to_numpy(dtype=bool)


def side_mask(frame, features):
    mask = np.ones(len(frame), bool)
    for feature in features:
        mask &= feature_mask(frame, feature)
    return mask


def pandas_metrics(frame, rule):
    """Support, coverage, support of the consequent, confidence and interestingness of a rule
    counted over the frame's rows with pandas masks."""
    a, c = side_mask(frame, rule.antecedent), side_mask(frame, rule.consequent)
    support, coverage, rhs = (a & c).mean(), a.mean(), c.mean()
    confidence = (a & c).sum() / a.sum() if a.sum() else 0.0
    return {"support": support, "coverage": coverage, "rhs_support": rhs, "confidence": confidence,
            "interestingness": confidence * (support / rhs) * (1 - support) if rhs else 0.0}


def conditions(frame, features):
    """A side's conditions that leave out some row (those that hold on every row say nothing)."""
    return sorted((f.name, tuple(map(str, f.categories)) if f.dtype == "cat" else (f.min_val, f.max_val))
                  for f in features if not feature_mask(frame, f).all())


def gappy_frame(rows=3000, seed=0):
    """Numbers, texts, a nullable count and truth values, with missing cells in three of them."""
    rng = np.random.default_rng(seed)
    frame = related_frame(rows, seed).assign(
        flag=rng.random(rows) < 0.3,
        visits=pd.array(np.where(rng.random(rows) < 0.1, None, rng.integers(0, 50, rows)), dtype="Int64"))
    frame.loc[rng.random(rows) < 0.1, "y"] = np.nan
    frame.loc[rng.random(rows) < 0.1, "city"] = None
    return frame


class TestAgainstPandas:
    @pytest.mark.parametrize("seed", [0, 1])
    @pytest.mark.parametrize("confidence, support", [(0.0, 0.0), (0.9, 0.05), (0.5, 0.2)])
    def test_metrics_and_kept_rules_are_those_pandas_counts(self, seed, confidence, support):
        """Every rule's metrics equal the counts of pandas masks over a frame with missing
        cells; the rules kept are exactly the pruned rules that pass the final filters on those
        counts (support and confidence at least the thresholds, at most four conditions, the
        consequent's support and the coverage below 0.9), each without its conditions that hold
        on every row."""
        frame = gappy_frame(seed=seed)
        engine = RuleEngine(frame, random_seed=seed)
        _, cleaned, pruned = engine.generate_expectations(debugging=True, min_confidence_threshold=confidence,
                                                          min_support_threshold=support)
        assert cleaned and engine.cat_col_mappings == {}
        for rule in list(cleaned) + list(engine.rules):
            expected = pandas_metrics(frame, rule)
            assert {name: getattr(rule, name) for name in expected} == pytest.approx(expected, abs=1e-12)
        kept = []
        for rule in pruned:
            counted = pandas_metrics(frame, rule)
            if (counted["support"] >= support and counted["confidence"] >= confidence
                    and len(rule.antecedent) + len(rule.consequent) <= 4
                    and counted["rhs_support"] < 0.9 and counted["coverage"] < 0.9):
                kept.append((conditions(frame, rule.antecedent), conditions(frame, rule.consequent)))
        got = [(conditions(frame, r.antecedent), conditions(frame, r.consequent)) for r in engine.rules]
        assert sorted(got) == sorted(kept)
        if confidence == 0.0:
            assert got


class TestTimeGuard:
    def test_estimate_above_the_threshold_returns_an_empty_mapping(self):
        engine = RuleEngine(related_frame(50), estimated_time=300.5)
        engine.rules = ["earlier"]
        with pytest.warns(RuntimeWarning, match="^Time threshold exceeded; returning empty.$"):
            assert engine.generate_expectations(debugging=True) == {}
        assert engine.rules == ["earlier"] and engine.expectations is None

    def test_estimate_at_the_threshold_mines(self):
        assert isinstance(RuleEngine(related_frame(50), estimated_time=300.0).generate_expectations(), list)

    def test_an_empty_recommendation_returns_an_empty_mapping(self):
        calls = []
        optimizer = types.SimpleNamespace(time_threshold=300.0,
                                          recommend_parameters=lambda data: calls.append(data) or {})
        engine = RuleEngine(related_frame(50), optimizer=optimizer)
        with pytest.warns(RuntimeWarning, match="Time threshold exceeded"):
            assert engine.generate_expectations(optimize=True, time_threshold=12.0) == {}
        assert optimizer.time_threshold == 12.0 and len(calls) == 1

    def test_the_default_call_never_consults_the_optimizer(self):
        def refuse(data):
            raise AssertionError("consulted")
        optimizer = types.SimpleNamespace(time_threshold=300.0, recommend_parameters=refuse)
        assert isinstance(RuleEngine(related_frame(50), optimizer=optimizer).generate_expectations(), list)

    def test_a_recommendation_drives_the_run(self):
        best = {"lam": 8, "mu": 4, "k": 2, "c_r": 0.8, "c_a": 1.1, "max_iters": 3, "frac_rows": 0.5,
                "frac_columns": 1.0, "_predicted_time": 1.5}
        optimizer = types.SimpleNamespace(time_threshold=300.0, recommend_parameters=lambda data: best)
        engine = RuleEngine(related_frame(200), optimizer=optimizer)
        assert isinstance(engine.generate_expectations(optimize=True), list)
        assert engine.algorithm_params is best and engine.estimated_time == 1.5


class TestMining:
    def test_progress_lines(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        RuleEngine(related_frame(2000)).generate_expectations()
        assert any(m.startswith("Execution time: ") and m.endswith("s") for m in caplog.messages)

    def test_skew_line_against_the_preset(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        engine = RuleEngine(related_frame())
        engine.generate_expectations()
        skew = [m for m in caplog.messages if m.startswith("Preset 'custom' skewed: avg_")]
        assert engine.rules and len(skew) == 1
        assert re.fullmatch(r"Preset 'custom' skewed: avg_\w+=\d+\.\d\d, target=\d+\.\d\d", skew[0])
        caplog.clear()
        engine.generate_expectations(top_k=0)
        assert not [m for m in caplog.messages if "skewed" in m]

    def test_integer_column_labels_reach_the_logic_test(self):
        frame = related_frame(3000).set_axis(range(5), axis=1)
        _, cleaned, _ = RuleEngine(frame).generate_expectations(debugging=True)
        assert cleaned
        for rule in cleaned[:5]:
            text = rule_to_logical_expression(rule)
            _, _, summary = PandasLogicTest()(dataset=types.SimpleNamespace(dataframe=frame), rule_logic=text)
            assert summary["issues_found"].tolist() == [len(frame.rename(columns=str).query(f"not ({text})"))]

    def test_fitness_lines_go_to_the_logger_at_debug(self, caplog, capfd):
        caplog.set_level(logging.DEBUG, logger=LOGGER)
        RuleEngine(related_frame(500)).generate_expectations()
        assert any(m.startswith("Fitness: ") for m in caplog.messages)
        assert "Fitness" not in capfd.readouterr().out

    def test_same_tests_for_a_seed(self):
        frame = related_frame()
        first = RuleEngine(frame, random_seed=7).generate_expectations(debugging=True)
        second = RuleEngine(frame, random_seed=7).generate_expectations(debugging=True)
        assert [t.parameters for t in first[0]] == [t.parameters for t in second[0]]
        assert [(str(r.antecedent), str(r.consequent), r.fitness) for r in first[1]] == [
            (str(r.antecedent), str(r.consequent), r.fitness) for r in second[1]]

    def test_debugging_triple_and_final_filters(self):
        engine = RuleEngine(related_frame())
        tests, cleaned, pruned = engine.generate_expectations(debugging=True, min_confidence_threshold=0.5,
                                                              min_support_threshold=0.05)
        assert all(rule in cleaned for rule in pruned)
        assert len(tests) <= 9 and engine.expectations == tests
        for rule in engine.rules:
            assert rule.confidence >= 0.5 and rule.support >= 0.05
            assert len(rule.antecedent) + len(rule.consequent) <= 4
        fitness = [rule.fitness for rule in engine.rules]
        assert fitness == sorted(fitness, reverse=True)
        assert engine.generate_expectations(top_k=0) == []

    def test_every_native_strategy_runs(self):
        for name in ["EvolutionStrategy1p1", "EvolutionStrategyMp1", "EvolutionStrategyMpL", "EvolutionStrategyML"]:
            engine = RuleEngine(related_frame(500), algorithm_name=name)
            assert isinstance(engine.generate_expectations(), list)

    @pytest.mark.parametrize("name, positional, settings", [
        ("EvolutionStrategy1p1", (), (1, 1, 10, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategy1p1", (5, 3, 1.5, 0.25), (1, 5, 3, 1.5, 0.25, 1e-20)),
        ("EvolutionStrategyMp1", (), (1, 40, 10, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategyMp1", (7,), (1, 7, 10, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategyMpL", (), (45, 40, 10, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategyMpL", (30, 12, 4), (30, 12, 4, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategyML", (), (45, 40, 10, 1.1, 0.5, 1e-20)),
        ("EvolutionStrategyML", (20, 10, 5, 2.0, 0.75, 1e-9), (20, 10, 5, 2.0, 0.75, 1e-9)),
    ])
    def test_native_strategies_take_their_settings_in_order(self, name, positional, settings):
        cls = algorithm_mapping[name]
        strategy = cls(*positional, seed=7, unused=1)
        assert (strategy.lam, strategy.mu, strategy.k, strategy.c_a, strategy.c_r, strategy.epsilon) == settings
        assert strategy.seed == 7 and type(strategy).__name__ == name
        assert type(strategy).__module__ == "pellar_navlet.engine.anomaly_detection.core.wrapper_classes"
        assert isinstance(strategy, algorithm_mapping["EvolutionStrategy1p1"])

    def test_parameters_the_strategy_does_not_take_are_dropped_and_a_seed_entry_fails(self):
        params = {"lam": 8, "mu": 4, "k": 2, "max_iters": 2, "differential_weight": 0.5}
        assert isinstance(RuleEngine(related_frame(300), algorithm_params=params).generate_expectations(), list)
        engine = RuleEngine(related_frame(300), algorithm_name="EvolutionStrategy1p1",
                            algorithm_params={"seed": 3, "max_iters": 2})
        with pytest.raises(TypeError, match="multiple values for keyword argument 'seed'"):
            engine.generate_expectations()
        # The (mu+lambda) strategy takes no seed entry from the parameters: it is filtered out.
        seeded = RuleEngine(related_frame(300), algorithm_params={"seed": 3, "max_iters": 2})
        assert isinstance(seeded.generate_expectations(), list)

    @pytest.mark.parametrize("name", ["DifferentialEvolution", "GreyWolfOptimizer", "ParticleSwarmAlgorithm"])
    def test_strategies_of_the_optional_package_run_on_the_native_problem(self, name):
        pytest.importorskip("niapy")
        first = RuleEngine(related_frame(1000), algorithm_name=name).generate_expectations(debugging=True)
        second = RuleEngine(related_frame(1000), algorithm_name=name).generate_expectations(debugging=True)
        assert first[1] and [str(r.antecedent) for r in first[1]] == [str(r.antecedent) for r in second[1]]

    def test_strategies_of_the_optional_package_name_the_extra_when_it_is_missing(self, monkeypatch):
        monkeypatch.setitem(sys.modules, "niapy.algorithms.basic", None)
        with pytest.raises(ImportError, match=r"pellar_navlet\[niapy\]"):
            RuleEngine(related_frame(50), algorithm_name="GreyWolfOptimizer").generate_expectations()


@pytest.fixture(scope="module")
def user_frame():
    """A frame as a user brings it: numbers, texts, an integer code of six values and a date."""
    rng = np.random.default_rng(0)
    rows = 100_000
    x = rng.uniform(0, 100, rows)
    return pd.DataFrame({
        "x": x, "y": x * 0.5 + rng.normal(0, 1, rows), "z": rng.normal(size=rows),
        "city": rng.choice(["Paris", "Rome", "Oslo"], rows), "grade": np.where(x > 50, "high", "low"),
        "code": rng.integers(0, 6, rows), "when": pd.date_range("2020-01-01", periods=rows, freq="min"),
    })


class TestNewUser:
    """The recommender's call on a frame as a user brings it."""

    def test_mined_tests_find_the_rows_that_break_them(self, user_frame):
        frame = user_frame
        tests = RuleEngine(frame).generate_expectations(min_confidence_threshold=0.9, min_support_threshold=0.05)
        assert 0 < len(tests) <= 9
        again = RuleEngine(frame).generate_expectations(min_confidence_threshold=0.9, min_support_threshold=0.05)
        assert [t.parameters for t in again] == [t.parameters for t in tests]
        for test in tests:
            assert isinstance(test, EntityTest) and test.alias == "pandas_logic_test"
            rule = test.parameters["rule_logic"]
            _, _, summary = PandasLogicTest()(dataset=types.SimpleNamespace(dataframe=frame), rule_logic=rule)
            assert summary["issues_found"].tolist() == [len(frame.query(f"not ({rule})"))]
        # A copy where 50 rows that hold the first rule's antecedent break its consequent.
        rule = tests[0].parameters["rule_logic"]
        antecedent, consequent = rule.removeprefix("not ").split(" or ", 1)
        rows = frame.query(f"{antecedent} and {consequent}").index[:50]
        broken = frame.copy()
        self._break(broken, consequent, rows)
        expected = broken.query(f"not ({rule})")
        assert set(rows) <= set(expected.index)
        _, issues, summary = PandasLogicTest()(dataset=types.SimpleNamespace(dataframe=broken), rule_logic=rule)
        assert summary["issues_found"].tolist() == [len(expected)]
        assert len(expected) == len(frame.query(f"not ({rule})")) + 50

    @staticmethod
    def _break(frame, consequent, rows):
        """Moves the consequent's first column out of its admitted values on `rows`."""
        column = consequent.split("`")[1]
        if is_text(frame[column]):
            frame.loc[rows, column] = "broken"
        else:
            frame.loc[rows, column] = frame[column].max() + 1000.0
