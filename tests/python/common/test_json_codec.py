"""The native JSON reader and writer against the json module, which they stand in for."""

import collections
import enum
import json
import math

import numpy as np
import pytest

from pellar_navlet._native import json_dumps, json_loads


class Level(enum.IntEnum):
    HIGH = 3


class Ordered(collections.OrderedDict):
    pass


VALUES = [
    None, True, False, 0, -1, 2**70, -(2**64), Level.HIGH, 1.5, -0.0, 1e300, 1e-7, 0.1 + 0.2, float("nan"),
    float("inf"), float("-inf"), np.float64(2.5), "", "plain", 'q"uote\\slash/', "\b\f\n\r\t\x00\x1f\x7f",
    "caf\u00e9 \u4e2d \U0001f600", "\ud800 lone \udfff", [], (), {}, [1, [2, [3, (4, 5)]]],
    {"b": 1, "a": {"c": [None, {"d": "e"}]}}, {1: "int", 2.5: "float", True: "bool", None: "none"},
    {float("nan"): 1, float("inf"): 2}, Ordered([("z", 1), ("y", 2)]),
]


@pytest.mark.parametrize("value", VALUES, ids=[repr(v)[:30] for v in VALUES])
def test_values_are_written_as_json_dumps_writes_them(value):
    assert json_dumps(value) == json.dumps(value)


@pytest.mark.parametrize("value, error", [
    (object(), TypeError), ({(1, 2): 3}, TypeError), ({1, 2}, TypeError), (b"bytes", TypeError),
])
def test_values_without_a_json_form_fail_as_in_json_dumps(value, error):
    with pytest.raises(error) as reference:
        json.dumps(value)
    with pytest.raises(error, match=str(reference.value).replace("(", r"\(").replace(")", r"\)")):
        json_dumps(value)


def test_circular_and_deep_values_fail_instead_of_crashing():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="Circular reference detected"):
        json_dumps(loop)
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        json_dumps(deep)
    shared = [1]
    assert json_dumps([shared, shared]) == "[[1], [1]]"


DOCUMENTS = [
    '{"action": "ping"}', ' [1, 2.5, -3e2, 1E-3, 0, -0] ', '123456789012345678901234567890', '"\\u00e9\\ud83d\\ude00"',
    '"\\ud800"', '"\\udc00\\ud800x"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '[NaN, Infinity, -Infinity]', '{"a": 1, "a": 2}',
    '{}', '[]', '[[[[]]]]', 'null', 'true', 'false', '"caf\u00e9"', '\ufeff{"bom": 1}', '-1.5e-300', '1e400',
]


@pytest.mark.parametrize("document", DOCUMENTS)
def test_documents_are_read_as_json_loads_reads_them(document):
    data = document.encode("utf-8")
    expected, got = json.loads(data), json_loads(data)
    assert repr(got) == repr(expected)
    assert type(got) is type(expected)


@pytest.mark.parametrize("document", [
    b"", b" ", b"{", b"[1,]", b'{"a" 1}', b'{"a": 1,}', b'{1: 2}', b"[1 2]", b'"abc', b'"a\\q"', b'"\\u12"',
    b'"\\u12g4"', b'"tab\there"', b"01", b"-", b"1.", b".5", b"+1", b"nan", b"tru", b'{"a": 1} x', b"[1] [2]",
])
def test_malformed_documents_fail_with_the_json_modules_message(document):
    with pytest.raises(json.JSONDecodeError) as reference:
        json.loads(document)
    with pytest.raises(json.JSONDecodeError) as native:
        json_loads(document)
    assert str(native.value) == str(reference.value)
    assert (native.value.pos, native.value.lineno, native.value.colno) == (
        reference.value.pos, reference.value.lineno, reference.value.colno)


def test_bytes_that_are_not_utf8_fail_as_in_json_loads():
    with pytest.raises(UnicodeDecodeError):
        json.loads(b"\xff{}")
    with pytest.raises(UnicodeDecodeError):
        json_loads(b"\xff{}")
    # Surrogates encoded in the bytes pass, as the json module lets them.
    assert json_loads(b'"\xed\xa0\x80"') == json.loads(b'"\xed\xa0\x80"') == "\ud800"


def test_round_trip_of_a_large_document():
    rng = np.random.default_rng(5)
    value = {f"k{i}": [float(x) for x in rng.normal(size=20)] + [int(i), str(i) * 3, None] for i in range(2000)}
    text = json_dumps(value)
    assert text == json.dumps(value)
    assert json_loads(text.encode()) == value
    assert all(math.isfinite(x) for row in json_loads(text.encode()).values() for x in row[:20])
