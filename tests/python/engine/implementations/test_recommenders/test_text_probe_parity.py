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
