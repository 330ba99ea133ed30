"""Operations whose left-out arguments come from the current configuration, and what they record."""

import inspect
import json

import pytest

from pellar_navlet.core import config
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.config import (
    DataclassEnhancedJSONEncoder,
    PipelineDetails,
    get_function_config,
    load_config,
    use_config_for_missing_args,
    use_config_section_for_missing_args,
)


@use_config_section_for_missing_args("s")
def f(a, b=2, c=None):
    """Adds things."""
    return {"a": a, "b": b, "c": c, "recorded": get_function_config()}


@use_config_for_missing_args
def h(a, **kwargs):
    return {"a": a, **kwargs}


@use_config_section_for_missing_args("h")
def h_by_section(a, **kwargs):
    return {"a": a, **kwargs}


def recorded(section):
    return config._current_overriden_config[section]


def test_without_configuration_the_call_runs_with_the_declared_defaults():
    result = f(1)
    assert (result["a"], result["b"], result["c"]) == (1, 2, None)
    assert result["recorded"] == {"s": {"a": 1, "b": 2, "c": None}}
    assert get_function_config() is None


def test_the_section_fills_left_out_arguments_and_nulls_it_does_not_name_are_not_recorded(write_config):
    load_config(write_config("c.json", {"s": {"b": 5}}))
    result = f(1)
    assert result["b"] == 5
    assert recorded("s") == {"a": 1, "b": 5}


@pytest.mark.parametrize(("args", "kwargs"), [((1, 7), {}), ((1,), {"b": 7})])
def test_arguments_given_by_the_caller_win_over_the_section(write_config, args, kwargs):
    load_config(write_config("c.json", {"s": {"b": 5}}))
    assert f(*args, **kwargs)["b"] == 7


def test_a_null_given_by_the_caller_is_kept_and_recorded(write_config):
    load_config(write_config("c.json", {"s": {"b": 5}}))
    assert f(1, b=None)["b"] is None
    assert recorded("s") == {"a": 1, "b": None}


def test_a_section_entry_for_a_defaulted_null_is_used(write_config):
    load_config(write_config("c.json", {"s": {"c": 3}}))
    assert f(1)["c"] == 3
    assert recorded("s") == {"a": 1, "b": 2, "c": 3}


def test_undeclared_named_arguments_are_recorded_as_extras_before_the_call_fails():
    with pytest.raises(TypeError):
        f(1, z=4)
    assert recorded("s") == {"a": 1, "b": 2, "c": None, "extras": {"z": 4}}
    assert config._current_scan_names == []


def test_surplus_positional_arguments_are_refused():
    with pytest.raises(TypeError, match="takes 3 positional arguments but 4 were given"):
        f(1, 2, 3, 4)


def test_extras_are_spread_only_by_the_wrapper_named_after_the_operation(write_config):
    load_config(write_config("c.json", {"h": {"extras": {"k": 3}}}))
    assert h(1) == {"a": 1, "k": 3}
    assert recorded("h") == {"a": 1, "extras": {"k": 3}}
    assert h(1, k=9) == {"a": 1, "k": 9}
    assert h_by_section(1) == {"a": 1}


def test_a_bias_params_entry_becomes_the_record(write_config):
    @use_config_section_for_missing_args("bias")
    def uses(bias_params=None):
        return bias_params

    entry = {
        "protected": "sex",
        "privileged": "M",
        "unprivileged": "F",
        "positive_outcome_label": 1,
        "negative_outcome_label": 0,
    }
    load_config(write_config("c.json", {"bias": {"bias_params": entry}}))
    assert uses() == BiasParams("sex", "M", "F", 1, 0)
    assert recorded("bias") == {"bias_params": BiasParams("sex", "M", "F", 1, 0)}
    load_config(write_config("d.json", {"bias": {"bias_params": {"protected": "sex"}}}))
    with pytest.raises(TypeError, match="privileged"):
        uses()


def test_values_that_cannot_be_written_as_json_reach_the_operation_but_not_the_record():
    marker = object()
    circular = []
    circular.append(circular)
    assert f(marker)["a"] is marker
    assert recorded("s") == {"b": 2, "c": None}
    assert f(circular)["a"] is circular
    assert "a" not in recorded("s")


def test_methods_never_record_self_or_cls():
    class Scanner:
        @use_config_section_for_missing_args("scan")
        def execute(self, threshold=0.5):
            return get_function_config()

    assert Scanner().execute() == {"scan": {"threshold": 0.5}}


def test_nested_calls_show_their_own_record_while_they_run():
    @use_config_section_for_missing_args("inner")
    def inner(x=1):
        return get_function_config()

    @use_config_section_for_missing_args("outer")
    def outer(y=2):
        during = inner()
        return during, get_function_config()

    during, after = outer()
    assert during == {"inner": {"x": 1}}
    assert after == {"outer": {"y": 2}}


def test_the_wrapped_operation_shows_the_operations_name_documentation_and_signature():
    assert f.__name__ == "f"
    assert f.__doc__ == "Adds things."
    assert str(inspect.signature(f)) == "(a, b=2, c=None)"
    assert f.__wrapped__.__name__ == "f"


def test_the_encoder_writes_records_as_objects_and_refuses_other_values():
    text = json.dumps({"details": PipelineDetails("p", "r")}, cls=DataclassEnhancedJSONEncoder)
    assert json.loads(text) == {"details": {"name": "p", "run_id": "r"}}
    with pytest.raises(TypeError, match="object"):
        json.dumps(object(), cls=DataclassEnhancedJSONEncoder)


def test_build_actual_config_drops_self_and_adds_defaults():
    def operation(self, a, b=3):
        pass

    signature = inspect.signature(operation)
    result = config._build_actual_config(signature, ["self", "a", "b"], {"self": 1, "a": 2, "q": 5})
    assert result == {"a": 2, "b": 3, "extras": {"q": 5}}


def test_two_threads_in_wrapped_calls_keep_their_own_sections_and_arguments():
    import threading

    barrier = threading.Barrier(2)
    seen = {}

    def wrapped_for(section):
        @use_config_section_for_missing_args(section)
        def operation(a):
            barrier.wait(timeout=10)  # both calls are running now
            seen[section] = get_function_config()
            barrier.wait(timeout=10)
            return a

        return operation

    threads = [threading.Thread(target=wrapped_for(name), args=(value,)) for name, value in [("one", 1), ("two", 2)]]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {"one": {"one": {"a": 1}}, "two": {"two": {"a": 2}}}
    assert config._current_scan_names == [] and "one" not in config._current_overriden_config
