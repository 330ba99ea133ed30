"""The drift-measure framework: declarations, registries, argument filtering and binning."""

import inspect
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import calculation_handlers as handlers
from pellar_navlet.core import measures
from pellar_navlet.core.measures import drift_measures


@pytest.fixture
def registries():
    """Leaves the registries as they were after the test's declarations."""
    drift = list(measures.DRIFT_MEASURES)
    concept = list(measures.CONCEPT_DRIFT_MEASURES)
    yield
    measures.DRIFT_MEASURES[:] = drift
    measures.CONCEPT_DRIFT_MEASURES[:] = concept


@pytest.fixture
def histogram_handlers():
    saved = dict(handlers.HISTOGRAM_CALCULATION_HANDLERS)
    yield handlers.HISTOGRAM_CALCULATION_HANDLERS
    handlers.HISTOGRAM_CALCULATION_HANDLERS.clear()
    handlers.HISTOGRAM_CALCULATION_HANDLERS.update(saved)


class Recorder:
    """A histogram handler that records its calls and gives fixed share lists."""

    def __init__(self):
        self.calls = []

    def __call__(self, first, second, **options):
        self.calls.append((first, second, options))
        return [0.5, 0.5], [1.0, 0.0]


class TestRegistries:
    def test_built_ins_are_registered_in_declaration_order(self):
        assert [m.__name__ for m in measures.DRIFT_MEASURES][:3] == ["psi", "jensen_shannon", "kolmogorov_smirnov"]
        assert [m.__name__ for m in measures.CONCEPT_DRIFT_MEASURES][:3] == [
            "earth_mover_distance",
            "jensen_shannon_distance",
            "kl_divergence",
        ]

    def test_the_module_name_and_the_registry_entry_are_one_object(self):
        assert measures.DRIFT_MEASURES[0] is measures.psi is drift_measures.psi
        assert measures.CONCEPT_DRIFT_MEASURES[2] is measures.kl_divergence

    @pytest.mark.parametrize(
        "declare",
        [
            lambda f: measures.drift_measure(f),
            lambda f: measures.drift_measure()(f),
            lambda f: measures.drift_measure(autobin=True)(f),
            lambda f: measures.drift_measure(f, autobin=1),
        ],
        ids=["bare", "called", "autobin", "truthy-autobin"],
    )
    def test_a_user_measure_is_appended_once_and_names_its_record(self, registries, declare):
        def mean_shift(expected_dist, new_dist):
            return float(np.mean(new_dist) - np.mean(expected_dist))

        before = len(measures.DRIFT_MEASURES)
        declared = declare(mean_shift)
        assert len(measures.DRIFT_MEASURES) == before + 1
        assert measures.DRIFT_MEASURES[-1] is declared
        result = declared([1.0, 2.0], [3.0, 4.0])
        assert isinstance(result, measures.DriftMeasure)
        assert result.name == "mean_shift"

    def test_declaring_a_function_twice_registers_two_entries_with_one_name(self, registries):
        def twice(expected_dist, new_dist):
            return 0.0

        first = measures.drift_measure(twice)
        second = measures.drift_measure(twice)
        assert first is not second
        assert [m.__name__ for m in measures.DRIFT_MEASURES[-2:]] == ["twice", "twice"]

    def test_a_concept_measure_registered_from_python_is_found_by_name_and_dispatched(self, registries):
        @measures.concept_drift_measure
        def total_variation(expected_dist, new_dist, scale=1.0):
            """Half the L1 distance of two distributions."""
            return scale * 0.5 * float(np.abs(np.subtract(expected_dist, new_dist)).sum())

        chosen = [m for m in measures.CONCEPT_DRIFT_MEASURES if m.__name__ in {"total_variation", "kl_divergence"}]
        results = {m.__name__: m([0.2, 0.8], [0.5, 0.5]).value for m in chosen}
        assert results == {"total_variation": pytest.approx(0.3), "kl_divergence": pytest.approx(0.19274475702175753)}
        assert total_variation([0.2, 0.8], [0.5, 0.5], scale=2.0).value == pytest.approx(0.6)
        assert total_variation.__doc__ == "Half the L1 distance of two distributions."
        assert total_variation.__wrapped__.__name__ == "total_variation"

    @pytest.mark.parametrize("value", [None, 1, np.float64(0.25), "text"], ids=repr)
    def test_records_keep_the_value_unconverted(self, registries, value):
        @measures.drift_measure
        def constant(expected_dist, new_dist):
            return value

        result = constant([1.0], [2.0]).value
        assert result is value or (type(result) is type(value) and result == value)

    def test_wrappers_carry_name_documentation_wrapped_function_and_signature(self):
        assert measures.psi.__name__ == "psi"
        assert "stability" in measures.psi.__doc__
        assert str(inspect.signature(measures.kl_divergence)).startswith("(expected_dist, new_dist)")
        assert "**options" in str(inspect.signature(measures.psi))
        assert inspect.signature(measures.psi).return_annotation is measures.DriftMeasure


class TestFiltering:
    def test_undeclared_named_values_are_dropped(self):
        calls = []

        def spy(expected_dist, new_dist):
            calls.append((expected_dist, new_dist))
            return 1.0

        wrapped = measures.drift_measure(spy)
        try:
            assert wrapped("a", "b", is_categorical=True, breakpoints=[1, 2]).value == 1.0
            assert wrapped("a", "b", new_dist="c").value == 1.0
            assert wrapped("a", "b", "extra").value == 1.0
        finally:
            measures.DRIFT_MEASURES.remove(wrapped)
        assert calls == [("a", "b"), ("a", "c"), ("a", "b")]

    def test_kolmogorov_smirnov_runs_with_only_its_two_samples(self):
        a = [1.0, 2.0, 3.0]
        assert measures.kolmogorov_smirnov(a, a, is_categorical=True, breakpoints=[0, 5]).value == 1.0

    def test_a_variadic_function_receives_every_value(self, registries):
        @measures.drift_measure
        def everything(*args, **kwargs):
            return (args, kwargs)

        assert everything(1, 2, 3, flag=True).value == ((1, 2, 3), {"flag": True})

    def test_a_function_collecting_named_values_still_loses_undeclared_names(self, registries):
        @measures.drift_measure
        def collecting(expected_dist, new_dist, **kwargs):
            return kwargs

        assert collecting(1, 2, is_categorical=True, kwargs=5).value == {"kwargs": 5}

    def test_a_missing_parameter_fails_as_a_call_would(self):
        with pytest.raises(TypeError):
            measures.kolmogorov_smirnov([1.0, 2.0])

    def test_a_concept_measure_passes_extra_named_values_on(self, registries):
        @measures.concept_drift_measure
        def extra(expected_dist, new_dist, weight):
            return weight

        assert extra([1], [2], weight=3).value == 3


class TestBinning:
    def test_two_positional_samples_go_to_the_handler_of_the_first_samples_type(self, histogram_handlers):
        recorder = Recorder()
        handlers.register_histogram_handler(tuple, recorder)
        result = measures.psi((1, 2), [3, 4], is_categorical=True)
        assert recorder.calls == [((1, 2), [3, 4], {"is_categorical": True})]
        assert result.value == pytest.approx(4.604318, abs=1e-6)

    def test_samples_given_by_name_are_taken_by_name_and_other_values_are_options(self, histogram_handlers):
        recorder = Recorder()
        handlers.register_histogram_handler(tuple, recorder)
        measures.psi(new_dist=[3, 4], expected_dist=(1, 2), is_categorical=True)
        measures.psi((1, 2), new_dist=[3, 4], is_categorical=True)
        assert recorder.calls == [((1, 2), [3, 4], {"is_categorical": True})] * 2

    def test_a_subclass_of_a_registered_type_gets_the_default_handler(self, histogram_handlers):
        class Sample(tuple):
            pass

        recorder = Recorder()
        handlers.register_histogram_handler(tuple, recorder)
        value = measures.psi(Sample((1.0, 2.0)), (1.0, 2.0)).value
        assert recorder.calls == []
        assert value == 0.0

    def test_a_handler_registered_after_load_takes_effect_at_the_next_call(self, histogram_handlers):
        assert measures.jensen_shannon(np.zeros(3), np.ones(3), is_categorical=True).value == pytest.approx(
            math.sqrt(math.log(2))
        )
        handlers.register_histogram_handler(np.ndarray, lambda a, b, **_: ([1.0], [1.0]))
        assert measures.jensen_shannon(np.zeros(3), np.ones(3)).value == 0.0

    @pytest.mark.parametrize(
        "call",
        [lambda: measures.psi([1.0, 2.0]), lambda: measures.psi(expected_dist=[1.0, 2.0])],
        ids=["one-positional", "one-named"],
    )
    def test_a_single_sample_is_not_binned_and_fails_for_the_missing_one(self, call):
        with pytest.raises(TypeError, match="new_dist"):
            call()

    def test_a_handler_giving_other_than_two_results_fails(self, histogram_handlers):
        handlers.register_histogram_handler(tuple, lambda a, b, **_: ([1.0],))
        with pytest.raises(ValueError, match="two share lists"):
            measures.psi((1.0,), (2.0,))

    def test_binarguments_wraps_any_callable_without_registering_it(self):
        before = len(measures.DRIFT_MEASURES)
        binned = measures.binarguments(lambda e, n, **options: (list(e), list(n), options))
        expected, actual, options = binned([1.0, 2.0, 3.0, 4.0], [3.0, 4.0, 5.0, 6.0], number_of_bins=2)
        assert len(measures.DRIFT_MEASURES) == before
        assert (expected, actual, options) == ([0.75, 0.25], [0.25, 0.75], {"number_of_bins": 2})

    def test_the_callers_collections_are_not_changed(self):
        options = {"is_categorical": True}
        measures.psi(["a", "b"], ["b", "c"], **options)
        assert options == {"is_categorical": True}

    def test_empty_samples_give_no_value(self):
        assert measures.psi([], [1.0, 2.0]).value is None
        assert measures.jensen_shannon([], []).value is None

    def test_pandas_series_are_binned_like_lists(self):
        rng = np.random.default_rng(5)
        a, b = rng.normal(size=500), rng.normal(0.3, size=700)
        assert measures.psi(pd.Series(a), pd.Series(b)).value == pytest.approx(measures.psi(list(a), list(b)).value)
