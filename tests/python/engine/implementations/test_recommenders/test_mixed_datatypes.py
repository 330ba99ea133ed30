"""The mixed-datatype recommender's sample and probes over real pandas frames."""

import uuid
import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState
from pellar_navlet.engine.implementations.test_recommenders import MixedDatatypesTestRecommender
from pellar_navlet.engine.implementations.test_recommenders.mixed_datatype_test_recommender import (
    MixedDatatypesTestRecommender as Same,
)
from pellar_navlet._native.engine.implementations.test_recommenders import is_valid_uuid
from text_columns import is_text

METRICS = ["check_valid_uuid", "check_mixed_numbers_characters", "check_unique_integers",
           "check_mixed_capitalisation", "different_separators_count", "check_utf_8_encoding", "check_unique_emails"]


@pytest.fixture
def recommender(pools):
    entries = [pools.entry(m, "mixed_datatypes", parameters={"dataset": None, "metric_filter": [m]},
                           feature_type=["categorical"]) for m in METRICS]
    dates = pools.entry("dates", "mixed_datatypes", parameters={"dataset": None, "metric_filter": []},
                        feature_type=["datetime"])
    return MixedDatatypesTestRecommender(pools.pool(dates, *entries))


def found(recommender, frame):
    state = DataframeState(line_no=1, value=frame, names={"df"})
    return [(t.alias, t.parameters["features"]) for t in recommender.recommend(state)]


def test_probes_report_their_columns_in_probe_order(recommender):
    frame = pd.DataFrame({
        "when": ["2024-01-02", "soon", "later"],
        "key": [str(uuid.uuid1()), "{%s}" % uuid.uuid4(), uuid.uuid4().hex.upper()],
        "amount": ["1", "2.5", "3"],
        "code": ["AB", "CD", "EF"],
        "path": ["a-b", "c d", "e,f"],
        "mail": ["a.b+c@x.org", "Z_9@y.co.uk", "q-r@z.io"],
        "n": [1.0, 2.0, 3.0],
    })
    assert found(recommender, frame) == [
        ("dates", ["when"]),
        ("check_valid_uuid", ["key"]),
        ("check_mixed_numbers_characters", ["amount"]),
        ("check_unique_integers", ["when", "key", "amount", "code", "path", "mail", "n"]),
        ("check_mixed_capitalisation", found_case(frame)),
        ("different_separators_count", found_separators(frame)),
        ("check_utf_8_encoding", ["when", "key", "amount", "code", "path", "mail"]),
        ("check_unique_emails", ["mail"]),
    ]


def found_case(frame):
    return [c for c in frame if is_text(frame[c]) and isinstance(frame[c].iloc[0], str)
            and (frame[c].str.isupper().all() or frame[c].str.islower().all())]


def found_separators(frame):
    return [c for c in frame if is_text(frame[c])
            and frame[c].str.contains(r"[-_.:|/\\;,\s]").all()]


@pytest.mark.parametrize("values, uuid_ok", [
    ([str(uuid.uuid4()).upper()], True), (["urn:uuid:" + str(uuid.uuid1())], True),
    ([str(uuid.uuid4()), None], False), ([str(uuid.uuid4()), "free text"], False), (["12345"], False),
    # a text read with its undecodable bytes kept as lone surrogates has no UTF-8 form
    ([str(uuid.uuid4())[:-1] + "\udcff"], False),
])
def test_uuid_text_in_its_usual_spellings(values, uuid_ok):
    assert all(is_valid_uuid(v) for v in values) is uuid_ok


@pytest.mark.parametrize("column, metrics", [
    # one missing value: not all numeric text; still distinct
    (["1", "2.5", None], {"check_unique_integers", "check_utf_8_encoding"}),
    # integers held as objects: no string operations, but numbers (and epoch dates) all the same
    ([1, 2, 3], {"dates", "check_unique_integers", "check_mixed_numbers_characters", "check_utf_8_encoding"}),
    # "a@b" has neither a separator nor a domain with a full stop
    (["a@b", "x@y.z"], {"check_unique_integers", "check_utf_8_encoding", "check_mixed_capitalisation"}),
    # bytes that were no UTF-8, kept as lone surrogates: the column is offered the encoding test
    ([b"caf\xe9".decode("utf-8", "surrogateescape"), "tea"],
     {"check_unique_integers", "check_utf_8_encoding", "check_mixed_capitalisation"}),
])
def test_probe_edges(recommender, column, metrics):
    frame = pd.DataFrame({"c": pd.Series(column, dtype=object)})
    assert {alias for alias, _ in found(recommender, frame)} == metrics


@pytest.mark.parametrize("rows, expected", [(999, 999), (1000, 1000), (1001, 1000)])
def test_the_sample_is_bounded_and_seeded(rows, expected):
    frame = pd.DataFrame({"a": np.arange(rows)})
    state = DataframeState(line_no=1, value=frame, names={"df"})
    recommender = Same(None)
    first = recommender._get_sample(state)
    assert len(first) == expected
    assert first.index.equals(recommender._get_sample(state).index)
    assert (rows < 1000) == first.index.equals(frame.index)


def test_a_pool_emptied_while_recommending_keeps_the_entries_the_call_began_with(pools):
    class Emptying:
        """A metric filter whose membership test empties the pool's list."""

        def __contains__(self, metric):
            held.clear()
            return metric == "check_unique_integers"

    held = [pools.entry("unique", "mixed_datatypes", parameters={"dataset": None, "metric_filter": Emptying()},
                        feature_type=["categorical"]) for _ in range(3)]
    pool = pools.pool()
    pool.lookup_dict = {category: held for category in pool.lookup_dict}
    frame = pd.DataFrame({"a": ["x", "y"]})
    tests = MixedDatatypesTestRecommender(pool).recommend(DataframeState(line_no=1, value=frame, names={"df"}))
    assert [(t.name, t.parameters["features"]) for t in tests] == [("unique", ["a"])] * 3 and held == []


def test_a_column_met_again_keeps_its_date_answer_and_a_changed_cell_is_asked_anew(recommender, monkeypatch):
    ids = [f"kept-{i:05d}" for i in range(600)]
    columns = {
        "ids": ids,
        "ids_and_a_date": ids[:-1] + ["2024-01-05"],
        "missing": [None, float("nan"), *ids[2:]],
        "dates": [f"2024-02-{1 + i % 28:02d}" for i in range(600)],
        "numpy_texts": [np.str_(text) for text in ids],
    }
    frame = pd.DataFrame({name: pd.Series(cells, dtype=object) for name, cells in columns.items()})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        expected = [name for name in frame if pd.to_datetime(frame[name], errors="coerce").notna().any()]
    assert expected == ["ids_and_a_date", "dates"]

    asked = []
    to_datetime = pd.to_datetime

    def counted(values, *args, **kwargs):
        asked.append(values.name)
        return to_datetime(values, *args, **kwargs)

    monkeypatch.setattr(pd, "to_datetime", counted)
    dated = lambda frame: dict(found(recommender, frame)).get("dates", [])  # noqa: E731
    assert dated(frame) == expected
    asked.clear()
    # The same cells in a state of their own, under another index: only the subclass of str is asked again.
    again = frame.set_axis(range(1000, 1600))
    assert dated(again) == expected and asked == ["numpy_texts"]
    asked.clear()
    changed = again.assign(ids=ids[:-1] + ["2024-03-07"], dates=[None] * 600)
    assert dated(changed) == ["ids", "ids_and_a_date"] and asked == ["ids", "dates", "numpy_texts"]
