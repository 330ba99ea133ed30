"""The expectations bridge: plain-data expectations from profiles and their bounds, the
library-missing path (in a subprocess where the import fails), and with Great Expectations
installed, validators over real datasets, JSON suites and flattened validation results."""

import gc
import math
import os
import subprocess
import sys
import textwrap
import types

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.dataprofile import FeatureDataProfile, FeatureType
from pellar_navlet.core.datasets.pandas import SimplePandasDataset


def people(ages=(25.0, 31.0, np.nan, 47.0, 150.0, 38.0), cities=("a", "b", "a", "c", "b", "a")):
    frame = pd.DataFrame({"age": list(ages), "city": list(cities)})
    target = pd.Series([0, 1, 0, 1, 1, 0], name="label")
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=["age", "city"],
                               categorical_features=["city"], continuous_features=["age"], target_name="label",
                               target_categorical=True, name="people")


@pytest.fixture(scope="module")
def bridge():
    """The expectations bridge, imported by the tests that use it: its import loads Great
    Expectations, seconds that every worker of a parallel run would spend on its collection."""
    from pellar_navlet.core import expectations

    return expectations


class TestProfilesAndBounds:
    @pytest.mark.parametrize(
        "profile, margin, expected",
        [
            (dict(type=FeatureType.Continuous, minimum=0.0, maximum=9.0), 0.1,
             [{"expect_column_values_to_be_between": {"column": "f", "min_value": 0.0, "max_value": 9.0, "mostly": 0.9,
                                                      "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0.9}}]),
            (dict(type=FeatureType.Continuous, minimum=0.0, maximum=9.0, missing_values_percentage=0.25), 0.1,
             [{"expect_column_values_to_be_between": {"column": "f", "min_value": 0.0, "max_value": 9.0, "mostly": 0.9,
                                                      "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0.75}}]),
            (dict(type=FeatureType.Categorical, distinct_values=10), 0.1,
             [{"expect_column_unique_value_count_to_be_between": {"column": "f", "min_value": 9.0, "max_value": 11.0,
                                                                  "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0.9}}]),
            (dict(type=FeatureType.ID, distinct_values=0), 0.1,
             [{"expect_column_unique_value_count_to_be_between": {"column": "f", "min_value": 0, "max_value": 0,
                                                                  "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0.9}}]),
            (dict(type=FeatureType.Date, distinct_values=10), 1,
             [{"expect_column_unique_value_count_to_be_between": {"column": "f", "min_value": 0, "max_value": 20,
                                                                  "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0}}]),
            (dict(type=FeatureType.Continuous, minimum=1.0, maximum=2.0), 0,
             [{"expect_column_values_to_be_between": {"column": "f", "min_value": 1.0, "max_value": 2.0, "mostly": 1,
                                                      "row_condition": None, "result_format": "COMPLETE"}},
              {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 1}}]),
        ],
    )
    def test_expectations_follow_the_profile_and_the_margin(self, profile, margin, expected, bridge):
        assert bridge.expectations_from_data_profile(FeatureDataProfile(feature="f", **profile), margin) == expected

    def test_a_row_condition_comes_with_the_pandas_parser(self, bridge):
        record = FeatureDataProfile(feature="f", type=FeatureType.Categorical, distinct_values=2,
                                    condition='`city` == "a"')
        first, second = bridge.expectations_from_data_profile(record)
        assert list(first["expect_column_unique_value_count_to_be_between"].items())[3:] == [
            ("row_condition", '`city` == "a"'), ("condition_parser", "pandas"), ("result_format", "COMPLETE")]
        assert second == {"expect_column_values_to_not_be_null": {"column": "f", "mostly": 0.9}}

    @pytest.mark.parametrize("margin", [1.5, -0.1, float("nan")])
    def test_a_margin_outside_zero_to_one_is_refused(self, margin, bridge):
        with pytest.raises(ValueError, match="^The margin must be a fraction from 0.0 to 1.0"):
            bridge.expectations_from_data_profile(FeatureDataProfile(feature="f"), margin)

    def test_bounds_are_read_from_min_and_max_arguments(self, bridge):
        low, high = bridge.get_min_max_threshold({})
        assert math.isnan(low) and math.isnan(high)
        assert bridge.get_min_max_threshold({"min_value": 0, "max_value": 120}) == (0, 120)
        assert bridge.get_min_max_threshold({"max_value": 5, "column_min_x": 3})[1] == 5
        assert math.isnan(bridge.get_min_max_threshold({"max_value": 5, "column_min_x": 3})[0])
        assert bridge.get_min_max_threshold({"min_value": 1, "min_x": 2})[0] == 2
        assert bridge.get_min_max_threshold({"min_value": None})[0] is None

    def test_every_validation_result_of_a_run_is_flattened_in_order(self, bridge):
        def outcome(success, kind, kwargs, result):
            config = types.SimpleNamespace(kwargs=kwargs, expectation_type=kind)
            return types.SimpleNamespace(success=success, expectation_config=config, result=result)

        first = types.SimpleNamespace(results=[
            outcome(True, "expect_a", {"column": "x", "min_value": 1}, {"element_count": 4, "unexpected_count": 0}),
            outcome(False, "expect_b", {"column_list": ["x", "y"]}, {}),
        ])
        second = types.SimpleNamespace(results=[outcome(False, "expect_c", {"max_value": 2}, {"element_count": 3})])
        run = types.SimpleNamespace(list_validation_results=lambda: [first, second])
        flattened = bridge.get_expectation_results(run)
        assert [(r.success, r.name, r.column, r.count, r.failed) for r in flattened] == [
            (True, "expect_a", "x", 4, 0), (False, "expect_b", "x, y", None, None), (False, "expect_c", None, 3, None)]
        assert flattened[0].threshold[0] == 1 and flattened[2].threshold[1] == 2
        assert bridge.get_expectation_results(types.SimpleNamespace(list_validation_results=lambda: [])) == []
        assert type(flattened[0]) is bridge.ExpectationResult
        assert bridge.ExpectationResult.__module__ == "pellar_navlet.core.expectations"


def test_without_the_library_the_bridge_loads_and_refuses_validators():
    script = textwrap.dedent("""
        import sys
        sys.modules["great_expectations"] = None
        from pellar_navlet.core import expectations as bridge
        from pellar_navlet.core.datasets.dataprofile import FeatureDataProfile
        assert bridge.gx is bridge.NO_GE_MODULE
        for call in (lambda: bridge.get_validator(object()), lambda: bridge.get_context(object())):
            try:
                call()
            except ImportError as error:
                assert str(error) == ("Great Expectations module must be installed to use this functionality: "
                                      "install the package's extra with pip install 'pellar_navlet[expectations]' "
                                      "(great_expectations==0.18.8).")
            else:
                raise AssertionError("no import error")
        assert len(bridge.expectations_from_data_profile(FeatureDataProfile(feature="f"))) == 2
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-W", "error", "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def test_scan_expectations_without_the_library_names_the_extra_and_its_version(tmp_path):
    script = textwrap.dedent("""
        import sys
        sys.modules["great_expectations"] = None
        import pandas as pd
        from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
        from pellar_navlet.core.projects import open as open_project
        frame = pd.DataFrame({"a": [1.0, 2.0, None, 4.0] * 5, "y": [0, 1] * 10})
        snapshot = open_project("ge", create_if_missing=True).snapshots.create(
            name="s", dataset=SimpleDatasetBuilder.dataset(features=frame, label="y"), model=None)
        try:
            snapshot.scan_expectations(json_suite=[{"expect_column_values_to_not_be_null": {"column": "a"}}])
        except ImportError as error:
            print(error)
    """)
    environment = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{tmp_path / 'library.db'}"}
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=environment, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == ("Great Expectations module must be installed to use this functionality: install "
                                   "the package's extra with pip install 'pellar_navlet[expectations]' "
                                   "(great_expectations==0.18.8).")


@pytest.fixture
def library(bridge):
    if bridge.gx is bridge.NO_GE_MODULE:
        pytest.skip("Great Expectations is not installed")
    return bridge.gx


class TestWithGreatExpectations:
    def test_one_validator_and_one_context_per_dataset(self, library, bridge):
        dataset, twin = people(), people()
        validator = bridge.get_validator(dataset)
        assert bridge.get_validator(dataset) is validator and bridge.get_context(dataset) is validator.data_context
        assert validator.interactive_evaluation is False
        assert validator.expectation_suite_name == "pellar-expectations"
        assert bridge.get_validator(twin) is not validator
        # A caller's other context gets a validator of its own.
        other = bridge.get_validator(twin).data_context
        mine = bridge.get_validator(dataset, other)
        assert mine is not validator and mine.data_context is other
        assert list(other.datasources) == ["PELLAR Dataset"]
        assert set(other.datasources["PELLAR Dataset"].get_asset_names()) == {"PELLAR Dataset"}

    def test_the_context_outlives_a_dropped_validator(self, library, bridge):
        dataset = people()
        context = bridge.get_context(dataset)
        gc.collect()
        assert bridge.get_validator(dataset).data_context is context

    def test_a_non_pandas_dataset_is_refused(self, library, bridge):
        with pytest.raises(TypeError, match="^We can only operate on PELLAR Pandas datasets$"):
            bridge.get_validator(object())

    def test_a_json_suite_and_profile_expectations_validate_on_a_real_dataset(self, library, bridge):
        dataset = people()
        validator = bridge.get_validator(dataset)
        suite = [
            {"expect_column_values_to_not_be_null": "age"},
            {"expect_column_values_to_be_between": {"column": "age", "min_value": 0, "max_value": 120,
                                                    "row_condition": 'city=="b"', "condition_parser": "pandas"},
             "expect_column_values_to_be_in_set": {"column": "city", "value_set": ["a", "b"]}},
        ]
        profiles = dataset.generate_data_profile().feature_profiles
        for profile in profiles[1:]:
            suite.extend(bridge.expectations_from_data_profile(profile, 0.0))
        conditioned = FeatureDataProfile(feature="age", type=FeatureType.Continuous, minimum=0.0, maximum=40.0,
                                         condition='city == "a"')
        suite.extend(bridge.expectations_from_data_profile(conditioned, 0.0))
        bridge.add_json_suite_to_validator(validator, suite)
        validator.save_expectation_suite(discard_failed_expectations=False)
        context = validator.data_context
        checkpoint = context.add_or_update_checkpoint(name="people", validations=[{
            "batch_request": bridge._get_batch_request(dataset, context),
            "expectation_suite_name": bridge.EXPECTATION_SUITE_NAME}])
        results = bridge.get_expectation_results(checkpoint.run())
        outcome = {(r.name, r.column, r.threshold[0] if r.threshold[0] == r.threshold[0] else None): bool(r.success)
                   for r in results}
        assert outcome[("expect_column_values_to_not_be_null", "age", None)] is False
        # Only the row of city b with age 150 breaks the conditional range.
        between = [r for r in results if r.name == "expect_column_values_to_be_between" and r.threshold == (0, 120)]
        assert [(bool(b.success), b.count, b.failed) for b in between] == [(False, 2, 1)]
        assert outcome[("expect_column_values_to_be_in_set", "city", None)] is False
        # The profile's own range and counts hold on the data they were taken from.
        assert all(bool(r.success) for r in results if r.name == "expect_column_unique_value_count_to_be_between")
        conditional = [r for r in results if r.threshold == (0.0, 40.0)]
        assert [(bool(r.success), r.count) for r in conditional] == [(True, 3)]

    @pytest.mark.parametrize("name", ["save_expectation_suite", "expectation", "expect_nothing_real", 3])
    def test_a_suite_naming_anything_but_a_registered_expectation_is_refused_before_any_call(self, library, bridge,
                                                                                             name):
        validator = bridge.get_validator(people())
        before = len(validator.get_expectation_suite().expectations)
        with pytest.raises(ValueError, match="is not an expectation of the validator.$"):
            bridge.add_json_suite_to_validator(validator, [{"expect_column_values_to_not_be_null": "age"},
                                                           {name: {"filepath": "/tmp/elsewhere.json"}}])
        assert len(validator.get_expectation_suite().expectations) == before
