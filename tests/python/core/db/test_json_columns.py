"""The JSON column writer against the standard library's json.dumps on the values it should
write the same, and its refusals."""

import collections
import dataclasses
import json
import math

import numpy as np
import pytest

from pellar_navlet.core.db.serializer import NumpyJsonEncoder, json_serializer, substitute_named_floats

nan, inf = math.nan, math.inf
Point = collections.namedtuple("Point", "x y")


@dataclasses.dataclass
class Record:
    a: object
    b: object


# (value, what json.dumps must be given to write the same text)
CASES = [
    (12, 12),
    (0.5, 0.5),
    (-0.0, -0.0),
    (nan, "nan"),
    ([1, 2, 3, nan, -inf, inf], [1, 2, 3, "nan", "-inf", "inf"]),
    ([1, 2, 3, [nan, nan, 6], 4], [1, 2, 3, ["nan", "nan", 6], 4]),
    ({1: "a", 2: nan, 3: "b"}, {"1": "a", "2": "nan", "3": "b"}),
    ({"results": [1, nan, nan, 9]}, {"results": [1, "nan", "nan", 9]}),
    ((1, 2, 3, nan), [1, 2, 3, "nan"]),
    (Point(1, nan), [1, "nan"]),
    (collections.OrderedDict([("z", 1), ("a", (inf,))]), {"z": 1, "a": ["inf"]}),
    (np.float64(nan), "nan"),
    (np.float32(0.5), 0.5),
    (np.float32(0.1), float(np.float32(0.1))),
    (np.int64(5), 5),
    (np.uint8(200), 200),
    ({"n": [np.int32(-3), np.float16(1.5)]}, {"n": [-3, 1.5]}),
    (Record(1, "x"), {"a": 1, "b": "x"}),
    ("é/\u2603 \U0001f600\n\t\"", "é/\u2603 \U0001f600\n\t\""),
    (2**80, 2**80),
    (1e16, 1e16),
    (1e-05, 1e-05),
    ([], []),
    ({}, {}),
    ({True: None, None: 1.5, 2.5: "x"}, {"true": None, "null": 1.5, "2.5": "x"}),
]


@pytest.mark.parametrize("value, plain", CASES)
def test_the_writer_writes_what_json_dumps_writes_for_the_substituted_value(value, plain):
    assert json_serializer(value) == json.dumps(plain, allow_nan=False)


@pytest.mark.parametrize(
    "value, error",
    [
        ({1, 2}, TypeError),
        (np.array([1, 2]), TypeError),
        (np.bool_(True), TypeError),
        (b"bytes", TypeError),
        ({np.int64(1): "a"}, TypeError),
        (np.float32(nan), ValueError),
        (Record(1, nan), ValueError),
        ({inf: 1}, ValueError),
    ],
)
def test_refused_kinds_and_unreachable_non_finite_numbers_fail(value, error):
    with pytest.raises(error):
        json_serializer(value)


def test_the_value_given_is_left_unchanged_and_the_encoder_is_a_json_encoder():
    value = {"t": (1, nan), "l": [inf]}
    copy = substitute_named_floats(value)
    assert copy == {"t": [1, "nan"], "l": ["inf"]}
    assert isinstance(value["t"], tuple) and math.isnan(value["t"][1]) and value["l"][0] == inf
    assert issubclass(NumpyJsonEncoder, json.JSONEncoder)
    assert json.dumps(np.int64(7), cls=NumpyJsonEncoder) == "7"
    assert json.loads(json_serializer(nan)) == "nan"
