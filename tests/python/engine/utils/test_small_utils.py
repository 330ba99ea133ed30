"""The LRU cache, column kinds, identifier and date detectors, and packaged data folders."""

import collections.abc
import datetime
import sys
import uuid

import numpy as np
import pandas as pd
import pytest

import pellar_navlet
from pellar_navlet.engine.utils import LRUCache
from pellar_navlet.engine.utils.data_utils import guess_num_cat_col
from pellar_navlet.engine.utils.feature_types_identifiers import (
    is_datetime,
    is_id,
    is_integer_id,
    is_sha_256,
    is_sha_512,
    is_uuid,
)
from pellar_navlet.engine.utils.get_sample_data_path import _get_sample_data_path


def test_the_cache_forgets_the_least_recently_used():
    cache = LRUCache(3)
    assert isinstance(cache, collections.abc.MutableMapping) and LRUCache().maxlen == 32
    for key in "ABC":
        cache[key] = key.lower()
    assert cache["A"] == "a" and list(cache) == ["B", "C", "A"]
    cache["D"] = "d"
    assert list(cache) == ["C", "A", "D"]
    cache["C"] = "c2"
    assert list(cache) == ["A", "D", "C"] and len(cache) == 3
    assert cache.get("missing") is None and list(cache) == ["A", "D", "C"]
    assert cache.get("A") == "a" and list(cache) == ["D", "C", "A"]
    assert cache.peek("D") == "d" and list(cache) == ["D", "C", "A"]
    with pytest.raises(KeyError):
        del cache["missing"]
    cache.clear()
    assert len(cache) == 0 and cache.maxlen == 3


def test_cache_construction_rules():
    with pytest.raises(ValueError, match=r"^maxlen must be at least 1\.$"):
        LRUCache(0)
    with pytest.raises(ValueError, match=r"^items must not exceed maxlen\.$"):
        LRUCache(1, {"a": 1, "b": 2})
    assert list(LRUCache(2, {"a": 1, "b": 2}).items()) == [("a", 1), ("b", 2)]
    one = LRUCache(1)
    one["a"] = 1
    one["b"] = 2
    assert list(one) == ["b"]


@pytest.mark.parametrize(("rows", "categorical", "numerical"), [(1001, ["c"], []), (1000, [], ["c"])])
def test_a_constant_column_is_categorical_past_a_thousand_rows(rows, categorical, numerical):
    assert guess_num_cat_col(pd.DataFrame({"c": np.zeros(rows, dtype="int64")})) == (categorical, numerical)


def test_column_kinds_of_frames_and_arrays():
    frame = pd.DataFrame({"f": np.arange(10.0), "u": np.arange(10, dtype="uint8"), "s": list("abcdefghij")})
    assert guess_num_cat_col(frame) == ([], ["f"])
    array = np.column_stack([np.arange(2000.0), np.ones(2000)])
    assert guess_num_cat_col(array, ["x", "y"]) == (["y"], ["x"])
    with pytest.raises(ValueError, match=r"^No name columns specified\.$"):
        guess_num_cat_col(array)
    assert guess_num_cat_col() == ([], []) and guess_num_cat_col(pd.Series([1])) == ([], [])


def test_nullable_dtypes_are_judged_as_their_plain_kinds():
    values = [1, 2, None, 4, 5, 6, 7, 8, 9, 10]
    frame = pd.DataFrame({"i": pd.array(values, dtype="Int64"), "f": pd.array(values, dtype="Float64"),
                          "u": pd.array(values, dtype="UInt8"), "b": pd.array([True, None] * 5, dtype="boolean"),
                          "s": pd.array(list("abcdefghi") + [None], dtype="string")})
    plain = pd.DataFrame({"i": np.arange(10), "f": np.arange(10.0), "u": np.arange(10, dtype="uint8"),
                          "b": np.ones(10, dtype=bool), "s": list("abcdefghij")})
    assert guess_num_cat_col(frame) == guess_num_cat_col(plain) == ([], ["i", "f"])


SHA256 = "ab" * 32
SHA512 = "cd" * 64


@pytest.mark.parametrize(
    ("detector", "values", "expected"),
    [
        (is_integer_id, [3, 1, 2], True),
        (is_integer_id, [1, 2, 2], False),
        (is_integer_id, [1, 1.0], False),
        (is_integer_id, [1.0, 2.0], False),
        (is_integer_id, pd.Series([5, 3], dtype="int64"), True),
        (is_integer_id, [], False),
        (is_uuid, [str(uuid.uuid4()), uuid.uuid4()], True),
        (is_uuid, [str(uuid.uuid4()), "nope"], False),
        (is_uuid, [str(uuid.uuid4()), 5], False),
        (is_sha_256, [SHA256, "ef" * 32], True),
        (is_sha_512, [SHA256, "ef" * 32], False),
        # Only the start of each text is matched: a longer digest, or digits followed by more
        # characters, still begins with a SHA-256 digest.
        (is_sha_256, [SHA512, "ef" * 64], True),
        (is_sha_512, [SHA512], True),
        (is_sha_256, [SHA256.upper()], False),
        (is_sha_512, [SHA512.upper()], False),
        (is_sha_256, [SHA256 + "xyz"], True),
        (is_sha_256, ["xyz" + SHA256], False),
        (is_sha_256, [SHA256[:-1]], False),
        (is_id, [SHA512], True),
        (is_id, [1.0, 2.0], False),
        (is_id, [], False),
    ],
)
def test_identifier_detectors(detector, values, expected):
    assert detector(values) is expected


def _python_reads_uuid(text):
    try:
        uuid.UUID(text)
    except ValueError:
        return False
    return True


@pytest.mark.parametrize(
    "text",
    [
        "12345678-9abc-4def-8001-020304050607",
        "{12345678-9ABC-4DEF-8001-020304050607}",
        "urn:uuid:12345678-9abc-4def-8001-020304050607",
        "123456789abc4def8001020304050607",
        "0x3456789abc4def8001020304050607",
        "0x_456789abc4def8001020304050607",
        "  3456789abc4def8001020304050607",
        "+23456789abc4def8001020304050607",
        "1_3456789abc4def8001020304050607",
        "1__456789abc4def8001020304050607",
        "_23456789abc4def8001020304050607",
        "12345678-9abc-4def-8001-02030405060",
        "g2345678-9abc-4def-8001-020304050607",
        "12345678-9abc-4def-8001-0203040506\u00e9",
        "",
    ],
)
def test_uuid_texts_are_read_as_pythons_uuid_reads_them(text):
    assert is_uuid([text]) is _python_reads_uuid(text)


@pytest.mark.parametrize(
    ("values", "expected"),
    [
        (np.array(["2024-01-01"], dtype="datetime64[D]"), True),
        (pd.Series(pd.to_datetime(["2024-01-01", "2024-02-01"])), True),
        (pd.Series([1, 2]), False),
        # A series or an array is judged by its element type: generic objects can hold dates,
        # whatever these ones hold.
        (pd.Series(["2024-01-01", "Jan 2 2024"]), True),
        (pd.Series(["a", "b"]), True),
        (np.array(["2024-01-01", object()], dtype=object), True),
        (np.array([1, 2], dtype=object), True),
        (np.array(["2024-01-01"]), False),
        (np.array([1.5]), False),
        # Other collections: only texts are parsed, so date objects do not count.
        ([datetime.date(2024, 1, 1)], False),
        ([datetime.datetime(2024, 1, 1)], False),
        (["2024-01-01", "2024-01-01"], True),
        (["2024-01-01", "not a date"], False),
        ([20240101], False),
        ([], False),
    ],
)
def test_date_detection_by_element_type_or_parsed_texts(values, expected):
    assert is_datetime(values) is expected


def test_packaged_data_folders_lie_inside_the_package(monkeypatch):
    package = pellar_navlet.__file__.rsplit("/", 1)[0]
    assert str(_get_sample_data_path()) == f"{package}/sample_data"
    assert str(_get_sample_data_path("engine/db/migrations")) == f"{package}/engine/db/migrations"
    assert (_get_sample_data_path("engine/db/migrations") / "0001_engine_tables.sql").is_file()
    fake = type(sys)("pellar_navlet")
    fake.__file__ = "/opt/lib/_native.so"
    monkeypatch.setitem(sys.modules, "pellar_navlet", fake)
    assert str(_get_sample_data_path()) == "/opt/lib/pellar_navlet/sample_data"
    fake.__file__ = None
    with pytest.raises(ValueError, match='^Unable to find source for module "pellar_navlet".$'):
        _get_sample_data_path()
