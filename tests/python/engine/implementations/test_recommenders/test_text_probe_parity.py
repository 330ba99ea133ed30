"""The mixed-datatype text probes against the pandas string methods they stand for."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState
from pellar_navlet.engine.implementations.test_recommenders import MixedDatatypesTestRecommender

SEPARATORS = r"[-_.:|/\\;,\s]"
EMAIL = r"^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$"
PROBES = {
    "check_mixed_capitalisation": lambda s: s.str.isupper().dropna().all() or s.str.islower().dropna().all(),
    "different_separators_count": lambda s: s.str.contains(SEPARATORS, regex=True).dropna().all(),
    "check_unique_emails": lambda s: s.str.match(EMAIL, na=False).all(),
}

COLUMNS = {
    "upper": ["AB", "CD1", None],
    "lower": ["ab", "c d", np.nan],
    "mixed_case": ["Ab", "cd", "EF"],
    "digits": ["12", "34", "56"],
    "separated": ["a-b", "c\x1fd", "e\tf"],
    "unseparated": ["a-b", "cd", "e f"],
    "mail": ["a.b+c@x.org", "Z_9@y.co.uk", "q-r@z.io\n"],
    "not_mail": ["a.b@x.org", "a@b", "q@z.io"],
    "empty_texts": ["", "", ""],
    "missing": [None, None, np.nan],
    "numbers_as_objects": [1, 2, 3],
    "texts_and_numbers": ["AB", 5, "CD"],
    "accents": ["ÉCOLE", "ÇA", "Ü"],
    "unicode_space": ["a\u00a0b", "c d", "e-f"],
    # pandas refuses its string methods on bytes: the column is skipped, not a failure.
    "bytes": [b"AB", b"CD", None],
}


def pandas_answer(metric):
    found = []
    for name, values in COLUMNS.items():
        column = pd.Series(values, dtype=object)
        try:
            if PROBES[metric](column):
                found.append(name)
        except (AttributeError, TypeError):
            pass
    return found


@pytest.fixture
def recommender(pools):
    entries = [pools.entry(m, "mixed_datatypes", parameters={"dataset": None, "metric_filter": [m]},
                           feature_type=["categorical"]) for m in PROBES]
    return MixedDatatypesTestRecommender(pools.pool(*entries))


@pytest.mark.parametrize("metric", list(PROBES))
def test_text_probes_find_the_columns_pandas_finds(recommender, metric):
    frame = pd.DataFrame({name: pd.Series(values, dtype=object) for name, values in COLUMNS.items()})
    state = DataframeState(line_no=1, value=frame, names={"df"})
    bound = {t.alias: t.parameters["features"] for t in recommender.recommend(state)}
    expected = pandas_answer(metric)
    assert bound.get(metric, []) == expected


# Columns of texts for the number and uniqueness probes: plain numbers, spellings only
# pandas' parser decides, failures, repeated and missing cells.
NUMBER_COLUMNS = {
    "integers": ["1", "-2", "+3", "00012"],
    "decimals": [".5", "5.", "1E-3", " 8 "],
    "long_integers": ["12345678901234567890", "1", "2", "3"],
    "infinities": ["inf", "-Infinity", "1", "2"],
    "nan_text": ["nan", "1", "2", "3"],
    "overflow": ["1e400", "1", "2", "3"],
    "thousands": ["1,000", "2", "3", "4"],
    "blank": ["", "  ", "1", "2"],
    "one_missing": ["1", "2", None, "3"],
    "two_missing": ["1", None, np.nan, "3"],
    "repeated": ["1", "1", "2", "3"],
    "words": ["a", "b", "c", "a"],
    "control": ["1\x01", "2", "3", "4"],
    "numbers_as_objects": [1, 2.5, 3, 4],
}


# Cells drawn at random into small columns: numbers in several spellings, words, blanks and
# missing cells, so that repeats and mixtures occur.
TOKENS = ["1", "-2", "3.5", ".5", "1e3", " 4 ", "007", "inf", "nan", "1e400", "x", "", "1,5", None, np.nan]


def random_columns(seed):
    rng = np.random.default_rng(seed)
    return {f"c{i}": [TOKENS[k] for k in rng.integers(0, len(TOKENS) if i % 2 else 7, 5)] for i in range(8)}


def pandas_numbers_answer(metric, columns):
    found = []
    for name, values in columns.items():
        column = pd.Series(values, dtype=object)
        if metric == "check_mixed_numbers_characters":
            if not pd.to_numeric(column, errors="coerce").isna().any():
                found.append(name)
        elif column.is_unique:
            found.append(name)
    return found


@pytest.mark.parametrize("metric", ["check_mixed_numbers_characters", "check_unique_integers"])
@pytest.mark.parametrize("columns", [NUMBER_COLUMNS] + [random_columns(seed) for seed in range(6)])
def test_number_probes_find_the_columns_pandas_finds(pools, metric, columns):
    entry = pools.entry(metric, "mixed_datatypes", parameters={"dataset": None, "metric_filter": [metric]},
                        feature_type=["categorical"])
    recommender = MixedDatatypesTestRecommender(pools.pool(entry))
    frame = pd.DataFrame({name: pd.Series(values, dtype=object) for name, values in columns.items()})
    state = DataframeState(line_no=1, value=frame, names={"df"})
    bound = {t.alias: t.parameters["features"] for t in recommender.recommend(state)}
    assert bound.get(metric, []) == pandas_numbers_answer(metric, columns)
