"""What a configured call records of its arguments: exactly the values the library's JSON
encoder can write, decided natively for plain values and by the encoder for the rest."""

import dataclasses
import json
import math

import numpy as np
import pytest

from pellar_navlet.core import config
from pellar_navlet.core.config import DataclassEnhancedJSONEncoder, use_config_section_for_missing_args


@use_config_section_for_missing_args("recorded_arguments")
def operation(a, b=1):
    return a


@dataclasses.dataclass
class Point:
    x: float
    y: float


def circular():
    values = []
    values.append(values)
    return values


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


class Listed(list):
    pass


CASES = {
    "none": None, "truth": True, "integer": 3, "big integer": 2**80, "float": 2.5, "nan": math.nan,
    "text": "north", "list": [1, "a", None, 2.5], "tuple": (1, (2, 3)), "dict": {"k": [1, {"n": 2.0}]},
    "number keys": {1: "one", 2.5: "x", None: 0, True: 1}, "tuple key": {(1, 2): 3},
    "numpy float": np.float64(0.3), "numpy integer": np.int64(3), "numpy array": np.arange(3),
    "list subclass": Listed([1, 2]), "data class": Point(1.0, 2.0), "data classes listed": [Point(1.0, 2.0)],
    "object": object(), "object listed": [1, object()], "class": Point, "circular": circular(),
    "deep": nested(40), "function": len,
}


def writable(value):
    try:
        json.dumps(value, cls=DataclassEnhancedJSONEncoder)
    except (TypeError, ValueError, RecursionError):
        return False
    return True


@pytest.mark.parametrize("value", list(CASES.values()), ids=list(CASES))
def test_an_argument_is_recorded_exactly_when_the_encoder_writes_it(value):
    assert operation(value) is value
    record = config._current_overriden_config["recorded_arguments"]
    assert ("a" in record) == writable(value)
    if "a" in record:
        assert record["a"] is value
    assert record["b"] == 1
