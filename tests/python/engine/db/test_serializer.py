import dataclasses
import math

import numpy as np
import pytest

from pellar_navlet.engine.db.serializer import NumpyJsonEncoder, json_serializer, substitute_named_floats

NAN = float("nan")


@dataclasses.dataclass
class Record:
    a: object
    b: object


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (12, "12"),
        (NAN, '"nan"'),
        ([1, 2, 3, NAN, -math.inf, math.inf], '[1, 2, 3, "nan", "-inf", "inf"]'),
        ([1, 2, 3, (NAN, NAN, 6), 4], '[1, 2, 3, ["nan", "nan", 6], 4]'),
        ({1: "a", 2: NAN, 3: "b"}, '{"1": "a", "2": "nan", "3": "b"}'),
        ({"results": [1, NAN, NAN, 9]}, '{"results": [1, "nan", "nan", 9]}'),
        ((1, 2, 3, NAN), '[1, 2, 3, "nan"]'),
        (np.int64(7), "7"),
        (np.float32(0.5), "0.5"),
        (np.float64("nan"), '"nan"'),
        (Record(1, "x"), '{"a": 1, "b": "x"}'),
        ([True, False, None, "nan"], '[true, false, null, "nan"]'),
        ({"b": 1, "a": "é"}, '{"b": 1, "a": "\\u00e9"}'),
    ],
)
def test_writes_the_documented_text(value, text):
    assert json_serializer(value) == text


@pytest.mark.parametrize(
    ("value", "error"),
    [
        (np.float32("nan"), ValueError),
        (Record(NAN, "x"), ValueError),
        ({1, 2}, TypeError),
        (np.array([1, 2]), TypeError),
        (np.bool_(True), TypeError),
    ],
)
def test_refuses_values_without_a_strict_json_form(value, error):
    with pytest.raises(error):
        json_serializer(value)


def test_leaves_the_callers_value_unchanged():
    value = [1, {"x": NAN}]
    assert substitute_named_floats(value) == [1, {"x": "nan"}]
    assert math.isnan(value[0 + 1]["x"])


def test_a_value_that_contains_itself_is_refused():
    value = [1]
    value.append(value)
    with pytest.raises(ValueError, match="Circular reference"):
        json_serializer(value)


def test_the_encoder_is_a_json_encoder():
    import json

    assert issubclass(NumpyJsonEncoder, json.JSONEncoder)
    assert json.dumps({"n": np.int32(3)}, cls=NumpyJsonEncoder) == '{"n": 3}'
