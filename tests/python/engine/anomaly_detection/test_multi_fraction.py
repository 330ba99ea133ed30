import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import MultiFractionRuleEngine, RuleEngine
from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_helpers import consolidate_broader_rules


def frame(rows=4000, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 100, rows)
    return pd.DataFrame({"x": x, "y": x * 2 + rng.normal(0, 1, rows), "grade": np.where(x > 40, "high", "low"),
                         "w": rng.normal(size=rows)})


def signature(rules):
    return [(str(r.antecedent), str(r.consequent), r.fitness) for r in rules]


class TestMultiFraction:
    def test_settings(self):
        engine = MultiFractionRuleEngine(frame(10), extra_algorithm_params={"max_iters": 4, "lam": 9})
        assert engine.algorithm_params == {"population_size": 10, "max_iters": 4, "lam": 9}
        assert (engine.n_runs, engine.frac_rows, engine.metrics, engine.metrics_mode) == (3, 1.0, None, None)

    def test_whole_frame_path_is_one_engine_run(self):
        data = frame()
        multi = MultiFractionRuleEngine(data).generate_aggregated_expectations(
            min_support_threshold=0.05, min_confidence_threshold=0.5, smart_adjustment=False)
        single = RuleEngine(data, metrics_mode=None, population_size=10,
                            algorithm_params={"population_size": 10, "max_iters": 15}, min_support=0.0
                            ).generate_expectations(debugging=True, min_support_threshold=0.05,
                                                    min_confidence_threshold=0.5)
        assert len(multi) == 3
        assert signature(multi[1]) == signature(single[1])

    @pytest.mark.parametrize("frac_rows, frac_columns, rows, columns", [
        (0.5, 1.0, 2, 4), (0.0, 1.0, 1, 4), (1.0, 0.5, 5, 2), (0.5, 0.0, 2, 1)])
    def test_samples(self, frac_rows, frac_columns, rows, columns):
        data = frame(5)
        engine = MultiFractionRuleEngine(data, frac_rows=frac_rows, frac_columns=frac_columns)
        sample = engine._sample_dataframe(np.random.default_rng(42))
        assert sample.shape == (rows, columns)
        assert set(sample.index) <= set(data.index)
        assert sample.equals(engine._sample_dataframe(np.random.default_rng(42)))
        # The rows are drawn first, then the columns, from the one generator given.
        rng = np.random.default_rng(42)
        drawn = data.iloc[rng.choice(len(data), size=rows, replace=False)]
        if columns < drawn.shape[1]:
            drawn = drawn.iloc[:, rng.choice(drawn.shape[1], size=columns, replace=False)]
        assert sample.equals(drawn)

    def test_pooled_runs_are_the_same_on_every_call_and_in_run_order(self):
        engine = MultiFractionRuleEngine(frame(), frac_rows=0.5, n_runs=4)
        first = engine.generate_aggregated_expectations(min_support_threshold=0.05, min_confidence_threshold=0.5,
                                                        smart_adjustment=False)
        second = engine.generate_aggregated_expectations(min_support_threshold=0.05, min_confidence_threshold=0.5,
                                                         smart_adjustment=False)
        assert signature(first[1]) == signature(second[1])
        runs = [engine._run_single(i, False, 0.05, 0.5, None) for i in range(4)]
        assert signature(first[1]) == signature([rule for run in runs for rule in run])
        fitness = [rule.fitness for rule in first[2]]
        assert fitness == sorted(fitness, reverse=True)
        assert all(r.support >= 0.05 and r.confidence >= 0.5 for r in first[2])
        assert engine.generate_aggregated_expectations(min_support_threshold=0.05, min_confidence_threshold=0.5,
                                                       smart_adjustment=False, top_k=0, debugging=False) == []

    @pytest.mark.parametrize("top_k", [None, 3, -2, 0, 100, np.int64(2)])
    def test_pooled_selection_matches_filtering_sorting_and_slicing(self, top_k):
        engine = MultiFractionRuleEngine(frame(1500), frac_rows=0.5, n_runs=2)
        _, pooled, selected = engine.generate_aggregated_expectations(
            min_support_threshold=0.05, min_confidence_threshold=0.6, smart_adjustment=False, top_k=top_k)
        expected = [r for r in consolidate_broader_rules(pooled) if r.support >= 0.05 and r.confidence >= 0.6]
        expected = sorted(expected, key=lambda r: r.fitness, reverse=True)[:top_k]
        assert [id(r) for r in selected] == [id(r) for r in expected]

    def test_a_top_k_that_is_no_integer_is_refused_as_a_slice_refuses_it(self):
        engine = MultiFractionRuleEngine(frame(400), frac_rows=0.5, n_runs=1)
        with pytest.raises(TypeError):
            engine.generate_aggregated_expectations(min_support_threshold=0.0, min_confidence_threshold=0.0,
                                                    smart_adjustment=False, top_k=1.5)

    def test_an_early_exit_names_the_run_and_the_threshold(self):
        engine = MultiFractionRuleEngine(frame(200), frac_rows=0.5, n_runs=2)
        with pytest.warns(RuntimeWarning):
            with pytest.raises(ValueError, match="^Sampled run 0 ended early: .* time threshold of -1.0 seconds"):
                engine.generate_aggregated_expectations(min_support_threshold=0.0, min_confidence_threshold=0.0,
                                                        smart_adjustment=False, time_threshold=-1.0)

    def test_the_lowest_failing_run_is_raised(self):
        engine = MultiFractionRuleEngine(frame(200), frac_rows=0.5, n_runs=3, algorithm_name="Foo")
        with pytest.raises(ValueError, match="^Algorithm 'Foo' not supported.$"):
            engine.generate_aggregated_expectations(min_support_threshold=0.0, min_confidence_threshold=0.0)
