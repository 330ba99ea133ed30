"""Row-hash checksums of frames, against a row-by-row reference computed with pandas and hashlib."""

import datetime
import hashlib

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.utils import hash_columns, hash_pandas_df, named_frame_checksum
from text_columns import DEFAULT_TEXT

MASK = (1 << 128) - 1


def reference_checksum(frame: pd.DataFrame) -> int:
    total = 0
    for position in range(len(frame)):
        text = "|".join(str(value) for value in frame.iloc[position].tolist())
        total += int(hashlib.md5(text.encode()).hexdigest(), 16)
    return total & MASK


def md5_number(text: str) -> int:
    return int(hashlib.md5(text.encode()).hexdigest(), 16)


FRAMES = {
    "integers": pd.DataFrame({"a": [1, -7, 42], "b": np.array([3, 4, 5], dtype=np.int8)}),
    "integers and floats": pd.DataFrame({"a": [1, 2, 3], "b": [2.5, np.nan, 1e16]}),
    "floats of every size": pd.DataFrame(
        {"a": np.array([0.1, 2.0], dtype=np.float32), "b": np.array([1.5, -0.0], dtype=np.float16), "c": [1e-05, np.inf]}
    ),
    "unsigned beside signed": pd.DataFrame({"a": np.array([1, 2], dtype=np.uint64), "b": [-1, 3]}),
    "unsigned at and above 2^63": pd.DataFrame({"a": np.array([2**63, 2**64 - 1, 5], dtype=np.uint64)}),
    "booleans": pd.DataFrame({"a": [True, False], "b": [False, False]}),
    "booleans beside numbers": pd.DataFrame({"a": [True, False], "b": [1, 2], "c": [0.5, 1.0]}),
    "text and numbers": pd.DataFrame({"a": [1, 2], "b": [2.5, 3.0], "c": ["x", "a|b"]}),
    "objects": pd.DataFrame({"a": [None, "é", 3], "b": [1.0, np.nan, 2.0]}),
    "timestamps": pd.DataFrame(
        {
            "a": pd.to_datetime(["2021-03-04 05:06:07", "2021-03-04 05:06:07.25", None], format="ISO8601"),
            "b": pd.to_datetime(["1969-12-31 23:59:59.000000001", "2262-04-11", "1999-01-01"], format="ISO8601"),
        }
    ),
    "second timestamps": pd.DataFrame({"a": np.array(["2021-03-04T05:06:07", "1700-01-01"], dtype="datetime64[s]")}),
    "zoned timestamps and spans": pd.DataFrame(
        {
            "a": pd.to_datetime(["2021-03-04 05:06:07"]).tz_localize("Europe/Paris"),
            "b": pd.to_timedelta(["1 days 02:00:00"]),
            "c": [1],
        }
    ),
    "categories and nullable integers": pd.DataFrame(
        {"a": pd.Categorical(["u", "v", "u"]), "b": pd.array([1, None, 3], dtype="Int64")}
    ),
    "nullable integers alone": pd.DataFrame({"a": pd.array([1, None], dtype="Int64")}),
    # Python dates and date-times are written as their str() (the native writer must agree
    # with it to the byte), subclasses and zoned values included.
    "Python dates": pd.DataFrame(
        {
            "a": pd.Series([datetime.date(2021, 3, 4), datetime.date(1, 1, 1), datetime.date(9999, 12, 31),
                            datetime.date(99, 10, 2), None, np.nan], dtype=object),
            "b": pd.Series([datetime.datetime(2021, 3, 4, 5, 6, 7), datetime.datetime(2021, 3, 4, 5, 6, 7, 250),
                            datetime.datetime(1969, 12, 31, 23, 59, 59, 999999), datetime.datetime(2000, 1, 1),
                            pd.NaT, datetime.datetime(2021, 3, 4, tzinfo=datetime.timezone(-datetime.timedelta(hours=5)))],
                           dtype=object),
            "c": pd.Series([pd.Timestamp("2021-03-04 05:06:07.5"), datetime.date(2020, 2, 29), "2020-02-29", 3,
                            datetime.datetime(1500, 6, 7, 8, 9, 10), datetime.datetime(2021, 1, 1, fold=1)],
                           dtype=object),
        }
    ),
    # A day repeated, as a date and as a midnight date-time (each writes its own text).
    "Python dates repeated": pd.DataFrame(
        {"a": pd.Series([datetime.date(2020, 2, 29), datetime.datetime(2020, 2, 29), datetime.date(2020, 2, 29),
                         datetime.datetime(2020, 2, 29, 0, 0, 0, 1), datetime.datetime(2020, 2, 29)], dtype=object)}
    ),
}


@pytest.mark.parametrize("name", FRAMES)
def test_frame_checksum_matches_the_row_by_row_reference(name):
    frame = FRAMES[name]
    assert hash_pandas_df(frame) == reference_checksum(frame)


@pytest.mark.parametrize("name", ["integers", "text and numbers", "timestamps", "objects", "Python dates"])
def test_row_hashes_sum_to_the_frame_checksum(name):
    frame = FRAMES[name]
    assert sum(hash_columns(frame.iloc[i]) for i in range(len(frame))) & MASK == hash_pandas_df(frame)


@pytest.mark.parametrize(
    ("frame", "row_text"),
    [
        (pd.DataFrame({"a": [1], "b": [2.5]}), "1.0|2.5"),
        (pd.DataFrame({"a": [1], "b": [2.5], "c": ["x"]}), "1|2.5|x"),
        (pd.DataFrame({"a": np.array([0.1], dtype=np.float32)}), "0.10000000149011612"),
        (pd.DataFrame({"a": [np.nan], "b": [None]}), "nan|None"),
        (pd.DataFrame({"a": pd.to_datetime([None])}), "NaT"),
        (pd.DataFrame({"a": pd.array([None], dtype="Int64"), "b": ["x"]}), "<NA>|x"),
        # pandas' default text type holds every missing text as NaN: it is written as the None
        # an object column of the same texts holds, so that both versions hash a frame alike.
        (pd.DataFrame({"a": pd.Series([None], dtype=DEFAULT_TEXT), "b": ["x"]}), "None|x"),
        (pd.DataFrame({"a": [1e16, 1e15, 0.0001]}).T, "1e+16|1000000000000000.0|0.0001"),
        (pd.DataFrame({"a": [1.2345678901234568e17]}), "1.2345678901234568e+17"),
        (pd.DataFrame({"a": pd.to_datetime(["2021-03-04 05:06:07.25"])}), "2021-03-04 05:06:07.250000"),
        (pd.DataFrame({"a": pd.to_datetime(["2021-03-04 05:06:07"]).tz_localize("+01:00")}), "2021-03-04 05:06:07+01:00"),
        (pd.DataFrame({"a": pd.to_timedelta(["1 days 02:00:00"])}), "1 days 02:00:00"),
        (pd.DataFrame({"a": [True], "b": ["x"]}), "True|x"),
    ],
)
def test_rows_are_hashed_from_the_documented_texts(frame, row_text):
    assert hash_pandas_df(frame) == md5_number(row_text)


def test_checksum_ignores_row_order_index_and_names_but_not_column_order():
    frame = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
    shuffled = frame.iloc[[2, 0, 1]].set_axis([10, 11, 12])
    renamed = frame.rename(columns={"a": "p", "b": "q"})
    assert hash_pandas_df(shuffled) == hash_pandas_df(frame) == hash_pandas_df(renamed)
    assert hash_pandas_df(frame[["b", "a"]]) != hash_pandas_df(frame)


def test_separator_inside_values_is_not_escaped():
    assert hash_pandas_df(pd.DataFrame({"a": ["a|b"], "b": ["c"]})) == hash_pandas_df(
        pd.DataFrame({"a": ["a"], "b": ["b|c"]})
    )


def test_empty_frames_and_frames_without_columns():
    assert hash_pandas_df(pd.DataFrame({"a": [], "b": []})) == 0
    assert hash_pandas_df(pd.DataFrame(index=range(3))) == (3 * md5_number("")) & MASK


def test_duplicated_rows_count_twice_and_the_sum_wraps_below_2_to_128():
    frame = pd.DataFrame({"a": np.arange(5000) % 17})
    result = hash_pandas_df(frame)
    assert result == reference_checksum(frame)
    assert 0 <= result < 2**128


def test_text_that_cannot_be_encoded_fails_with_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        hash_pandas_df(pd.DataFrame({"a": ["\ud800"]}))


def test_named_checksum_tells_apart_frames_with_other_column_names():
    frame = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    assert named_frame_checksum(frame) != named_frame_checksum(frame.rename(columns={"a": "z"}))
    assert named_frame_checksum(frame) == named_frame_checksum(frame.iloc[::-1].copy())
    assert int(named_frame_checksum(frame), 16) == (hash_pandas_df(frame) + md5_number("a|b")) & MASK


@pytest.mark.parametrize(
    "frame",
    [
        pd.DataFrame({"a": np.array([0.1, -2.25, np.nan, 1e300, 1 / 3], dtype=np.longdouble)}),
        pd.DataFrame({"a": np.array([0.1, 7.5], dtype=np.longdouble), "b": [1, 2], "c": ["x", "y"]}),
        pd.DataFrame({"a": np.array([1.5, 2.5, 3.5, 4.5], dtype=np.longdouble)[::2], "b": [True, False]}),
    ],
)
def test_long_double_columns_are_hashed_as_their_nearest_doubles(frame):
    # Each long double is written as the double pandas' astype(float) rounds it to.
    as_doubles = frame.astype({"a": "float64"})
    assert hash_pandas_df(frame) == reference_checksum(as_doubles) == hash_pandas_df(as_doubles)
    assert named_frame_checksum(frame) == named_frame_checksum(as_doubles)
    assert sum(hash_columns(frame.iloc[i]) for i in range(len(frame))) & MASK == hash_pandas_df(frame)


def ordinary_table(rows, seed):
    """Floats of every magnitude (random bit patterns, subnormals, hundredths), integer codes,
    nullable integers with gaps, texts with missing and empty cells, a date, a category."""
    rng = np.random.default_rng(seed)
    words = np.array([f"plan {k}" for k in range(9)] + [None, ""], dtype=object)
    data = {}
    for i in range(4):
        data[f"f{i}"] = rng.normal(i, 10.0 ** (3 * i - 4), rows)
    data["bits"] = rng.integers(0, 2**64, rows, dtype=np.uint64).view(np.float64)
    data["scaled"] = np.ldexp(rng.random(rows), rng.integers(-1060, 1000, rows))
    data["hundredths"] = np.round(rng.normal(0, 1e4, rows)) / 100
    data["code"] = rng.integers(0, 12, rows)
    months = pd.array(rng.integers(0, 120, rows), dtype="Int64")
    months[rng.random(rows) < 0.2] = pd.NA
    data["months"] = months
    data["text"] = words[rng.integers(0, len(words), rows)]
    data["day"] = np.datetime64("2021-01-01", "ns") + rng.integers(0, 1095, rows).astype("timedelta64[D]").astype(
        "timedelta64[ns]")
    data["shop"] = pd.Categorical.from_codes(rng.integers(0, 50, rows), categories=[f"shop {k:03d}" for k in range(50)])
    data["label"] = rng.integers(0, 2, rows)
    return pd.DataFrame(data)


def test_checksums_of_an_ordinary_table_keep_their_stored_values():
    # The values stored by earlier builds (datasets keep them in their snapshots): the text of
    # every float is its shortest round-trip repr, whatever computes it.
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder

    frame = ordinary_table(3000, 7)
    floats = frame[["f0", "f1", "f2", "f3", "bits", "scaled", "hundredths"]]
    assert hash_pandas_df(floats) == reference_checksum(floats) == 0x51C8ED15CA4079A33793DC3D8BE7495
    assert hash_pandas_df(frame) == 0xE3D323E3702D97ACA4BB431160C7D4FC
    assert named_frame_checksum(frame) == "92e1466798e1642c5233939afd183df7"
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="label", name="pinned")
    assert dict(dataset.checksum) == {
        "x_train": "fb12cc78b98655e2f87febcb1816cae9", "x_valid": "cb8eb0775cf96e31246642dd8ad9e703", "x_test": "0",
        "y_train": "379af62cc63d03cc16d9f8392fd5c1e7", "y_valid": "5a4447b570eaf63af930055d27ec5fde", "y_test": "0"}
    assert str(dataset.overall_checksum) == "5880bad24da7be1b2cf02c3efab2d3b1"
