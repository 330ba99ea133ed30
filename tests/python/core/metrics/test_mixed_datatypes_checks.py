"""The mixed-datatypes family: each check against the straightforward Python implementation (pandas, strptime,
uuid.UUID, float, re), entry by entry over a table of nasty entries and on whole columns; the Parts' worked
values; the registry, its handlers on the named dataset and its reset."""

import re
import uuid
import warnings
from collections import Counter
from datetime import datetime

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.metrics.mixed_datatypes as package
from pellar_navlet.core.metrics.mixed_datatypes import metrics as mixed

NAN = float("nan")
DEFAULT_FORMATS = ["%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%d-%m-%Y", "%Y.%m.%d", "%B %d, %Y", "%d %b %Y", "%Y%m%d", "%d/%m/%y"]
UUID = "12345678-1234-5678-1234-567812345678"

NASTY = [
    # dates
    "2024-01-31", "31/01/2024", "01/02/2024", "12/31/2024", "31-01-2024", "2024.01.31", "January 5, 2024",
    "JANUARY  5,\t2024", "5 jan 2024", "05 Sep 2024", "5 Sept 2024", "20240131", "2024131", "2024011",
    "31/01/24", " 1/2/24", "1/2/68", "1/2/69", "30/02/2024", "29/02/2024", "29/02/2023", "2024-02-30",
    "2024-1-5", "2024-01-311", "2024-01-31 10:00", "0000-01-01", "9999-12-31", " 2024-01-31", "2024-01-31\n",
    "31/01/2024 ", "١٢/٠١/٢٠٢٤", "May 1, 2024", "mAy 01, 2024",
    # UUIDs
    UUID, "{" + UUID + "}", "{{" + UUID + "}", "urn:uuid:" + UUID, UUID.upper(), UUID.replace("-", ""),
    UUID[:-1], UUID[:-1] + "g", "0x" + "1" * 30, " " + "a" * 31, "+" + "0" * 31, "-" + "0" * 31, "-" + "1" * 31,
    "1" * 15 + "_" + "1" * 16, "12345678urn:-1234-5678-1234-567812345678", "１" * 32,
    # numbers
    "1_000", "1__000", "_1", "1_", "inf", "-Infinity", "nan", " 12 ", "\x1c12", "\x1c" + "1" * 31, "1e3", "1e400", "1e-400", "1.5", "3.0",
    "0x10", ".5", "5.", "e5", "1e", "+7", "١٢٣", "１２", "1 2",
    # texts
    "\ud800", "a\udfffb", "a@b.co", "a@b.co\n", "a@b.co\n\n", "a_b@c.d", "a@b_c.d", "a@bco", "É@b.co", "a@b.c-o.",
    "@b.co", "a@.co", "éclair", "ÉCLAIR", "ABC", "abc", "Abc", "Straße", "ǅ", "123", "x\u00a0y", "a,b;c", "",
    # numbers, truth values and missing entries among texts
    5, 2.5, 1.0, True, None, NAN, pd.NaT,
]


def infer_format(entry, formats):
    if pd.isna(entry):
        return "None"
    if not isinstance(entry, str):
        return "NaT"  # an entry that is not text matches no format
    for date_format in formats:
        try:
            datetime.strptime(entry, date_format)
            return date_format
        except ValueError:
            pass
    return "NaT"


def reference(check, column, formats=DEFAULT_FORMATS, pattern=mixed.EMAIL_PATTERN):
    """The straightforward Python form of each check, one entry at a time."""
    rows = len(column)
    texts = [x for x in column if isinstance(x, str)]
    if check == "proportion_of_invalid_dates":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)
            parsed = pd.to_datetime(column, errors="coerce", format="mixed")
        return parsed.isna().sum() / rows if rows else NAN
    if check == "count_date_string_formats":
        return len({infer_format(x, formats) for x in column})
    if check == "check_mixed_numbers_characters":
        return pd.to_numeric(column, errors="coerce").isna().sum() / rows if rows else 0
    if check == "check_mixed_capitalisation":
        # Mixed when the texts with letters share none of upper, lower, title or sentence case.
        common = {"upper", "lower", "title", "sentence"}
        for t in texts:
            cased = [c for c in t if c.isupper() or c.islower() or c.istitle()]
            if not cased:
                continue
            sentence = not cased[0].islower() and all(c.islower() for c in cased[1:])
            common &= {name for name, holds in (("upper", t.isupper()), ("lower", t.islower()),
                                                ("title", t.istitle()), ("sentence", sentence)) if holds}
        return 0 if common else 1
    if check == "different_separators_count":
        if rows == 0:
            return 0
        counts = Counter()
        for text in texts:
            counts.update(set(re.findall("[^a-zA-Z0-9]", text)))
        return sum(1 for count in counts.values() if count / rows > 0.05)
    if check == "check_utf_8_encoding":

        def encodes(x):
            try:
                x.encode("utf-8")
                return True
            except Exception:
                return False

        return int(all(encodes(x) for x in column))
    if check == "check_valid_uuid":

        def reads(x):
            try:
                uuid.UUID(x, version=4)
                return True
            except (ValueError, AttributeError, TypeError):
                return False

        return int(all(reads(x) for x in column))
    if check == "check_unique_integers":

        def integral(x):
            try:
                return float(x).is_integer()
            except Exception:
                return False

        return int(all(integral(x) for x in column) and column.is_unique)
    if check == "check_unique_emails":
        matches = [isinstance(x, str) and re.match(pattern, x) is not None for x in column]
        return int(all(matches) and column.is_unique)
    raise AssertionError(check)


CHECKS = [
    "proportion_of_invalid_dates",
    "count_date_string_formats",
    "check_mixed_numbers_characters",
    "check_mixed_capitalisation",
    "different_separators_count",
    "check_utf_8_encoding",
    "check_valid_uuid",
    "check_unique_integers",
    "check_unique_emails",
]


def run(check, column):
    record = getattr(mixed, check)(column)
    assert record.name == check
    return record.value


def assert_agrees(check, column, expected=None):
    got = run(check, column)
    if expected is None:
        expected = reference(check, column)
    if isinstance(expected, (float, np.floating)):
        assert type(got) is float
        assert got == pytest.approx(float(expected), nan_ok=True), (check, list(column))
    else:
        assert type(got) is int
        assert got == expected, (check, list(column))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("check", CHECKS)
@pytest.mark.parametrize("entry", NASTY, ids=[repr(x)[:24] for x in NASTY])
def test_each_entry_alone_agrees_with_python(check, entry):
    assert_agrees(check, pd.Series([entry], dtype=object))


@pytest.mark.parametrize("entry", NASTY, ids=[repr(x)[:24] for x in NASTY])
def test_each_entry_takes_the_format_python_finds(entry):
    # Two entries give one answer exactly when they share their first matching format.
    representatives = ["2024-01-31", "31/01/2024", "12/31/2024", "31-01-2024", "2024.01.31", "May 1, 2024",
                       "1 May 2024", "20240131", "31/01/24", "no date"]
    for representative in representatives:
        column = pd.Series([entry, representative], dtype=object)
        got = run("count_date_string_formats", column)
        assert got == reference("count_date_string_formats", column), (entry, representative)


COLUMNS = {
    "nasty": pd.Series(NASTY, dtype=object),
    "texts": pd.Series([x for x in NASTY if isinstance(x, str)] * 3, dtype=object),
    "dates": pd.Series(["2024-01-31", "31/01/2024", "January 5, 2024", 20240131, None, "x"] * 40, dtype=object),
    "empty": pd.Series([], dtype=object),
    "integers": pd.Series([1, 2, 3]),
    "integers and a text": pd.Series([1, 2, "2"], dtype=object),
    "repeated integers": pd.Series([1, 2, 2]),
    "equal numbers": pd.Series([1, 1.0, True], dtype=object),
    "a fraction": pd.Series([1.0, 1.5]),
    "floats with a missing one": pd.Series([1.0, NAN, 3.0]),
    "truth values": pd.Series([True, False]),
    "upper": pd.Series(["ABC", "DEF"]),
    "upper and lower": pd.Series(["ABC", "abc"]),
    "upper and missing": pd.Series(["ABC", None]),
    "digits": pd.Series(["123", "456"]),
    "emails": pd.Series(["a@b.co", "c.d+e@f-g.org", "h@i.j.k"]),
    "repeated emails": pd.Series(["a@b.co", "a@b.co"]),
    "uuids": pd.Series([str(uuid.UUID(int=i)) for i in range(50)]),
    "pandas text": pd.Series(["a-b", "c_d", None, "A"], dtype="string"),
    "timestamps": pd.Series(pd.to_datetime(["2024-01-01", None, "2024-03-01"])),
    "categories": pd.Series(["a/b", "c"], dtype="category"),
    # Texts UTF-8 cannot encode, each its own value: pandas' table of texts would merge them.
    "distinct lone surrogates": pd.Series([chr(0xD800 + i) for i in range(50)] + ["a@b.co"] * 2, dtype=object),
    # Texts of every width Python stores and both missing values, many rows each (read as texts
    # natively); equal texts held by distinct objects are one value.
    "texts of every width": pd.Series(["ab", "\u6261", "été", "\U0001f600", "ab" * 1, "".join(["a", "b"]), None,
                                       NAN, "", "2024-01-31"] * 300, dtype=object),
}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("check", CHECKS)
@pytest.mark.parametrize("name", COLUMNS)
def test_whole_columns_agree_with_python(check, name):
    assert_agrees(check, COLUMNS[name])


@pytest.mark.parametrize("rows_with_dash, expected", [(5, 0), (6, 1)])
def test_a_separator_counts_above_five_percent_of_the_rows(rows_with_dash, expected):
    column = pd.Series(["a-b"] * rows_with_dash + ["ab"] * (100 - rows_with_dash))
    assert run("different_separators_count", column) == expected


@pytest.mark.parametrize(
    "check, column, expected",
    [
        ("count_date_string_formats", ["2024-01-31", "31/01/2024", None], 3),
        ("count_date_string_formats", ["2024-01-31", "2024-02-30"], 2),
        ("check_mixed_capitalisation", ["123", "456"], 0),
        ("check_mixed_capitalisation", ["Lyon", "Paris"], 0),
        ("check_mixed_capitalisation", ["Lyon", "PARIS"], 1),
        ("check_mixed_capitalisation", ["ABC", "DEF"], 0),
        ("check_mixed_capitalisation", ["ABC", "abc"], 1),
        ("different_separators_count", ["é"], 1),
        ("check_unique_integers", [1, 2, "2"], 1),
        ("check_unique_integers", [1, 2, 2], 0),
        ("check_unique_integers", [1.5], 0),
        ("check_valid_uuid", ["{" + UUID + "}", "urn:uuid:" + UUID.replace("5678-1", "5678-9")], 1),
        ("check_valid_uuid", ["1" * 31], 0),
        ("check_unique_emails", ["a@bco"], 0),
        ("check_unique_emails", ["a@b_c.de"], 0),
    ],
)
def test_the_worked_values(check, column, expected):
    assert run(check, pd.Series(column, dtype=object)) == expected


def test_an_empty_column():
    empty = pd.Series([], dtype=object)
    values = [run(check, empty) for check in CHECKS]
    assert np.isnan(values[0])
    assert values[1:] == [0, 0, 0, 0, 1, 1, 1, 1]


def test_a_missing_entry_turns_the_flags_off_and_counts_as_invalid():
    column = pd.Series(["a@b.co", None], dtype=object)
    assert run("check_utf_8_encoding", column) == 0
    assert run("check_valid_uuid", pd.Series([UUID, None])) == 0
    assert run("check_unique_integers", pd.Series([1, None])) == 0
    assert run("check_unique_emails", column) == 0
    assert run("proportion_of_invalid_dates", pd.Series(["2024-01-31", None])) == 0.5
    assert run("check_mixed_numbers_characters", pd.Series(["1", None])) == 0.5


def test_without_a_column_two_checks_answer_zero_and_the_others_fail():
    assert mixed.check_mixed_numbers_characters().value == 0
    assert mixed.different_separators_count(None).value == 0
    for check in set(CHECKS) - {"check_mixed_numbers_characters", "different_separators_count"}:
        for absent in (None, ["a"]):
            with pytest.raises(TypeError, match="a pandas Series"):
                getattr(mixed, check)(absent)


def test_a_user_who_mixes_formats_numbers_and_missing_entries_gets_nine_answers():
    frame = pd.DataFrame(
        {"when": ["2024-01-31", "31/01/2024", "January 5, 2024", 42, None, 3.5, "2024-02-30", NAN] * 25}
    )
    records = [metric(frame["when"]) for metric in mixed.MIXED_DATATYPES_METRICS_REGISTRY]
    assert [r.name for r in records] == CHECKS
    assert [r.value for r in records][1:] == [
        reference(check, frame["when"]) for check in CHECKS[1:]
    ]
    assert records[0].value == pytest.approx(reference(CHECKS[0], frame["when"]))


def test_the_date_formats_and_email_pattern_are_read_at_each_call(monkeypatch):
    column = pd.Series(["2024", "2024-01-31", "31/01/2024"])
    monkeypatch.setattr(mixed, "DATE_FORMATS", ["%Y", "%Y-%m-%d"])
    assert run("count_date_string_formats", column) == reference(
        "count_date_string_formats", column, formats=["%Y", "%Y-%m-%d"]
    ) == 3
    monkeypatch.undo()
    mixed.DATE_FORMATS.insert(0, "%d/%m/%Y")
    try:
        assert run("count_date_string_formats", pd.Series(["01/02/2024"])) == 1
        assert run("count_date_string_formats", pd.Series(["01/02/2024", "31/01/2024"])) == 1
    finally:
        mixed.DATE_FORMATS.pop(0)
    assert mixed.DATE_FORMATS == DEFAULT_FORMATS
    monkeypatch.setattr(mixed, "EMAIL_PATTERN", r"^\w+@\w+$")
    assert run("check_unique_emails", pd.Series(["é@b", "x@y"])) == 1


def test_the_family_registers_the_nine_checks_and_a_reset_keeps_them():
    assert [m.__name__ for m in mixed.MIXED_DATATYPES_METRICS_REGISTRY] == CHECKS
    assert mixed.__final_metric_counts == {"MIXED_DATATYPES_METRICS": 9}
    assert package.__all__ == [
        "MIXED_DATATYPES_METRICS_REGISTRY", "MixedDatatypesMetric", "proxy_mixed_datatypes_metric",
        "get_proxy_metric_handler", "with_handler", "register_mixed_datatypes_metric", "mixed_datatypes_metric",
        "reset_metric_registry", "proportion_of_invalid_dates", "count_date_string_formats",
    ]

    def width(dataset=None):
        return 3

    first = mixed.mixed_datatypes_metric(width)
    second = mixed.mixed_datatypes_metric(width)
    mixed.register_mixed_datatypes_metric(first)
    assert len(mixed.MIXED_DATATYPES_METRICS_REGISTRY) == 11
    assert first(pd.Series([1])) == mixed.MixedDatatypesMetric("width", 3)
    assert second is not first
    mixed.reset_metric_registry()
    assert [m.__name__ for m in mixed.MIXED_DATATYPES_METRICS_REGISTRY] == CHECKS
    mixed.reset_metric_registry()
    assert len(mixed.MIXED_DATATYPES_METRICS_REGISTRY) == 9


def test_handlers_serve_the_named_dataset_under_the_handler_key():
    class Column(pd.Series):
        pass

    seen = []
    mixed.proxy_mixed_datatypes_metric("count_date_formats", pd.Series)(lambda **kw: seen.append(kw) or 42)
    mixed.proxy_mixed_datatypes_metric("count_date_string_formats", pd.Series)(lambda **kw: 99)
    column = pd.Series(["2024-01-31"])
    assert mixed.count_date_string_formats(dataset=column) == mixed.MixedDatatypesMetric(
        "count_date_string_formats", 42
    )
    assert seen == [{"dataset": column}]
    assert mixed.count_date_string_formats(column).value == 1  # by position: the built-in
    assert mixed.count_date_string_formats(dataset=Column(["x"])).value == 1  # a subtype: the built-in
    assert mixed.get_proxy_metric_handler("check_valid_uuid", pd.Series) is None


def generated(alphabet, count, seed, longest=14):
    rng = np.random.default_rng(seed)
    pieces = list(alphabet)
    return ["".join(rng.choice(pieces, size=rng.integers(1, longest))) for _ in range(count)]


DATE_PIECES = list("0123456789") * 4 + ["/", "-", ".", " ", ",", "\t", "Jan", "may", "SEPTEMBER", "Feb", "3", "24"]


def generated_dates(count, seed):
    """Texts shaped like dates: day, month and year fields, padded or not, in any order, between separators."""
    rng = np.random.default_rng(seed)
    months = ["January", "feb", "MAY", "Sep", "september", "Dec", "Sept", "jUNE"]

    def number(low, high):
        value = int(rng.integers(low, high))
        return str(rng.choice([str(value), f"{value:02d}", f" {value}", f"{value:03d}"], p=[0.45, 0.4, 0.1, 0.05]))

    def day():
        return number(0, 33) if rng.random() < 0.3 else number(1, 29)

    def year():
        return str(rng.choice([f"{int(rng.integers(0, 2100)):04d}", f"{int(rng.integers(0, 100)):02d}", "123"]))

    entries = []
    for _ in range(count):
        month = str(rng.choice(months)) if rng.random() < 0.25 else (number(0, 14) if rng.random() < 0.3 else number(1, 13))
        fields = [day(), month, year()]
        order = rng.permutation(3)
        separators = rng.choice(["/", "-", ".", " ", ", ", "", "  "], size=2, p=[0.3, 0.2, 0.1, 0.15, 0.1, 0.1, 0.05])
        if rng.random() < 0.7:
            separators[1] = separators[0]
        if rng.random() < 0.15:
            separators, order = [" ", ", "], [1, 0, 2]
        elif rng.random() < 0.5:
            order = [[2, 1, 0], [0, 1, 2], [1, 0, 2]][int(rng.integers(0, 3))]
        entries.append(fields[order[0]] + separators[0] + fields[order[1]] + separators[1] + fields[order[2]])
    return entries


NUMBER_PIECES = list("0123456789") + ["_", ".", "e", "E", "+", "-", " ", "inf", "nan", "x", "\n"]
UUID_PIECES = list("0123456789abcdefABCDEF") * 3 + ["-", "{", "}", "urn:", "uuid:", " ", "_", "+", "0x", "g"]


@pytest.mark.parametrize("entry", generated(DATE_PIECES, 100, seed=1) + generated_dates(1500, seed=4))
def test_generated_date_texts_take_the_format_strptime_finds(entry):
    representatives = ["2024-01-31", "31/01/2024", "12/31/2024", "31-01-2024", "2024.01.31", "May 1, 2024",
                       "1 May 2024", "20240131", "31/01/24", "no date"]
    answer = infer_format(entry, DEFAULT_FORMATS)
    for representative in representatives:
        column = pd.Series([entry, representative], dtype=object)
        expected = 1 if answer == infer_format(representative, DEFAULT_FORMATS) else 2
        assert run("count_date_string_formats", column) == expected, (entry, answer, representative)


@pytest.mark.parametrize(
    "check, pieces, seed",
    [("check_unique_integers", NUMBER_PIECES, 2), ("check_valid_uuid", UUID_PIECES, 3)],
)
def test_generated_texts_read_as_python_reads_them(check, pieces, seed):
    longest = 40 if check == "check_valid_uuid" else 10
    entries = generated(pieces, 2000, seed, longest)
    if check == "check_valid_uuid":
        entries += [str(uuid.UUID(int=i))[: 30 + i % 8] + "".join(map(str, range(i % 5))) for i in range(500)]
    for entry in entries:
        column = pd.Series([entry], dtype=object)
        assert run(check, column) == reference(check, column), entry


INT64_MIN = np.iinfo(np.int64).min
TYPED_COLUMNS = {
    "float64": pd.Series([0.5, 2.0, NAN, np.inf, -np.inf, 1e308, -2.0**63, 2.0**63, np.nextafter(2.0**63, 0), 9.3e18]),
    "float64 whole and distinct": pd.Series([3.0, -0.0, 1e15, -7.0]),
    "float64 signed zeros": pd.Series([0.0, -0.0, 5.0]),
    "float64 with NaN only": pd.Series([NAN, NAN]),
    "float32": pd.Series(np.array([1.5, np.nan, np.inf, 3e38, 4.0], dtype=np.float32)),
    "float16 whole": pd.Series(np.array([1, 2, 3], dtype=np.float16)),
    "int64": pd.Series(np.array([1, 5, 5, INT64_MIN, np.iinfo(np.int64).max], dtype=np.int64)),
    "int64 distinct": pd.Series(np.array([INT64_MIN, 0, 7], dtype=np.int64)),
    "int32 distinct": pd.Series(np.array([-3, 0, 7], dtype=np.int32)),
    "int8 repeated": pd.Series(np.array([1, 1], dtype=np.int8)),
    "bool two": pd.Series([True, False]),
    "bool three": pd.Series([True, False, True]),
    "bool one": pd.Series([False]),
    "datetime64[ns]": pd.Series(pd.to_datetime(["2020-01-01", None, "1970-01-01"])),
    "datetime64[ns] complete": pd.Series(pd.to_datetime(["2020-01-01", "2021-03-04"])),
    "datetime64[s]": pd.Series(np.array(["2020-01-01", "NaT"], dtype="datetime64[s]")),
    "empty float64": pd.Series([], dtype="float64"),
    "empty int64": pd.Series([], dtype="int64"),
    "empty bool": pd.Series([], dtype="bool"),
    "empty datetime64[ns]": pd.Series([], dtype="datetime64[ns]"),
    # pandas' nullable numbers and truth values: a missing entry whatever value lies under it
    "Int64 with gaps": pd.Series(pd.array([1, None, 5, 5], dtype="Int64")),
    "Int64 extremes and a gap": pd.Series(pd.array([INT64_MIN, 0, np.iinfo(np.int64).max, None], dtype="Int64")),
    "Int64 distinct": pd.Series(pd.array([INT64_MIN, 0, 7], dtype="Int64")),
    "Int64 only gaps": pd.Series(pd.array([None, None], dtype="Int64")),
    "Int8 with a gap": pd.Series(pd.array([1, None, -3], dtype="Int8")),
    "UInt32 distinct": pd.Series(pd.array([4_000_000_000, 0, 3], dtype="UInt32")),
    "UInt64 beyond the signed range": pd.Series(pd.array([2**64 - 1, None, 2**63, 3], dtype="UInt64")),
    "Float64 with gaps": pd.Series(pd.array([1.5, None, 2.0, np.inf, 2.0**63, -2.0**63], dtype="Float64")),
    "Float64 whole, signed zeros": pd.Series(pd.array([1.0, -0.0, 0.0], dtype="Float64")),
    "Float64 whole and distinct": pd.Series(pd.array([1.0, -0.0, 3.0], dtype="Float64")),
    "Float64 holding a NaN": pd.Series(pd.array([1.0, None, 0.0, 3.0], dtype="Float64") /
                                       pd.array([1.0, 1.0, 0.0, 1.0], dtype="Float64")),
    "Float32 with a gap": pd.Series(pd.array([1.5, None, 3e38], dtype="Float32")),
    "boolean with a gap": pd.Series(pd.array([True, None, False], dtype="boolean")),
    "boolean two": pd.Series(pd.array([True, False], dtype="boolean")),
    "empty Int64": pd.Series([], dtype="Int64"),
}


@pytest.mark.parametrize("check", CHECKS)
@pytest.mark.parametrize("name", list(TYPED_COLUMNS))
def test_typed_columns_are_answered_from_their_type_as_python_answers_them(check, name):
    column = TYPED_COLUMNS[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the reference's casts of infinite floats
        expected = reference(check, column)
    # The answer itself reads no entry as text, so no cast warns.
    assert_agrees(check, column, expected)


# Texts with words in them: those the free-form date reader knows (months, weekdays, the words
# it skips, AM/PM, units, zones), words it reads before that reader ("now", "today", quarters),
# possible zone names (a few capitals) and words it does not know, alone and beside dates.
DATE_WORD_TEXTS = [
    "shop 00123", "plan 3", "plan", "3 plans", "Jan 5 2024", "5th of May 2024", "Monday, 5 May 2024", "10am",
    "10 am", "10:00 PM", "10 p", "10:00 UTC", "10:00 utc", "10:00 EST", "10:00 est", "2024-01-31T10:00Z",
    "2024-01-31t10:00z", "2024-01-31 10:00 GMT", "now", "Today", "NOW", "2005Q1", "Q1 2005", "q1-05", "4Q2005",
    "1st jan", "a", "abc", "ABC", "ABCDEF 1", "10h", "10 hours", "10h30m", "x 2024", "2024 x", "sept. 5, 2024",
    "5 Sept. 2024", "at noon", "noon", "nan", "NaT", "none", "None", "N/A", "1e5", "12abc", "Jan-2024", "Mai 2020",
    "May 2020", "t", "T10:00", "10:00 (BRST)", "10:00 -0300 (BRST)", "10:00 -0300 (brst)", "date: 2024-01-01",
    "on 5 May", "shop 00123 2024-01-01", "2024-01-01 shop", "2024-01-01 and 5", "the 5th", "5 of jan",
    "tuesday", "Thu 2024-01-04", "10:00 CEST", "10:00 CESTX", "10:00 Europe/Paris", "inf", "-infinity", "e",
    "12 e 5", "june 31", "2024 Feb 30", "plan 1, 2024-01-05", "12.5.2024 um 10", "sunday 10 o clock",
]


def date_word_texts(count, seed):
    """Words of every kind above between numbers, separators and dates, in random order."""
    rng = np.random.default_rng(seed)
    words = ["jan", "MAY", "sept", "Monday", "of", "at", "on", "am", "PM", "h", "minutes", "UTC", "z", "T", "EST",
             "plan", "shop", "noon", "x", "now", "today", "Q", "st", "th", "ABCDEF", "nan"]
    pieces = words + ["5", "2024", "10:00", "31", "-", "/", ".", ",", " ", "  ", "2024-01-31", "+03:00", "(", ")"]
    return ["".join(rng.choice(pieces, size=rng.integers(1, 7))) for _ in range(count)]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.filterwarnings("ignore:Parsed string:FutureWarning")  # pandas on zone names it does not know
@pytest.mark.filterwarnings("ignore:Parsing '.*' as a quarterly string")  # pandas 3's reference reading of quarters
@pytest.mark.parametrize("entry", DATE_WORD_TEXTS + date_word_texts(400, seed=6))
def test_texts_with_words_read_as_dates_as_pandas_reads_them(entry):
    assert_agrees("proportion_of_invalid_dates", pd.Series([entry], dtype=object))


def test_a_column_of_many_distinct_words_beside_dates_reads_as_pandas_reads_it():
    rng = np.random.default_rng(8)
    shops = [f"shop {k:05d}" for k in range(3000)]
    entries = list(rng.choice(shops + ["2024-01-31", "Jan 5 2024", "10:00 PM", "now", None, "plan 3"], size=20_000))
    assert_agrees("proportion_of_invalid_dates", pd.Series(entries, dtype=object))
