import dataclasses
import datetime
import json
import uuid

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.db import db
from pellar_navlet.engine.implementations.db import SQLiteStorageTestLogs
from pellar_navlet.engine.interfaces.db import StorageTestLogs

DAY = datetime.datetime(2024, 3, 1, 12, 0, 0)


@dataclasses.dataclass
class Result:
    """Carries the fields of a test result that the store reads."""

    test_name: str
    test_started: datetime.datetime
    test_params: dict = dataclasses.field(default_factory=dict)
    result: object = None
    run_id: uuid.UUID = dataclasses.field(default_factory=uuid.uuid4)
    project: str | None = None
    pipeline: str | None = None

    @property
    def test_finished(self):
        return self.test_started + datetime.timedelta(seconds=1)


@pytest.fixture
def store(engine_db):
    storage = SQLiteStorageTestLogs()
    storage.store([
        Result("z_score", DAY, {"threshold": 3.0}),
        Result("z_score", DAY + datetime.timedelta(days=1), {"threshold": float("nan")}),
        Result("drift", DAY + datetime.timedelta(days=2), project="p"),
    ])
    return storage


def names(rows):
    return sorted((row.test_name, row.test_started.day) for row in rows)


def test_is_the_storage_contract(engine_db):
    storage = SQLiteStorageTestLogs()
    assert isinstance(storage, StorageTestLogs)
    assert storage.db_session is db.get_session()
    assert list(SQLiteStorageTestLogs.operator_map) == ["eq", "ge", "gt", "le", "lt", "between", "in"]


@pytest.mark.parametrize(
    ("filters", "expected"),
    [
        ({}, [("drift", 3), ("z_score", 1), ("z_score", 2)]),
        ({"test_name": "z_score"}, [("z_score", 1), ("z_score", 2)]),
        ({"test_name_eq": "z_score"}, [("z_score", 1), ("z_score", 2)]),
        ({"test_started_ge": DAY + datetime.timedelta(days=1), "test_started_le": DAY + datetime.timedelta(days=2)},
         [("drift", 3), ("z_score", 2)]),
        ({"test_started_gt": "2024-03-02"}, [("drift", 3), ("z_score", 2)]),
        ({"test_started_lt": DAY + datetime.timedelta(hours=1)}, [("z_score", 1)]),
        ({"test_started_between": [DAY, DAY + datetime.timedelta(days=1)]}, [("z_score", 1), ("z_score", 2)]),
        ({"test_name_in": ["drift", "other"]}, [("drift", 3)]),
        ({"test_name_in": []}, []),
        ({"project": None}, [("z_score", 1), ("z_score", 2)]),
        ({"test_params": {"threshold": float("nan")}}, [("z_score", 2)]),
        ({"test_name": "z_score' OR '1'='1"}, []),
    ],
)
def test_filters_select_the_stored_rows(store, filters, expected):
    assert names(store.get(**filters)) == expected


def test_positional_values_are_ignored(store):
    assert len(store.get("anything", 3)) == 3


@pytest.mark.parametrize("key", ["test_name_ne", "nope", "Test_name", "test_name_in_x", "_eq"])
def test_unknown_filter_names_are_refused_by_name(store, key):
    with pytest.raises(TypeError) as error:
        store.get(test_name="z_score", **{key: 1})
    assert str(error.value) == f"get() got unexpected keyword argument '{key}'"


def test_stored_rows_keep_every_column(store):
    row = store.get(project="p")[0]
    record = row.to_json()
    assert record["project"] == "p" and record["test_started"] == "2024-03-03 12:00:00.000000"
    assert record["test_finished"] == "2024-03-03 12:00:01.000000"
    assert uuid.UUID(record["run_id"]).version == 4
    assert store.get(test_params={"threshold": float("nan")})[0].test_params == {"threshold": "nan"}


def test_a_result_of_three_tables_is_stored_as_records(engine_db):
    segments = pd.DataFrame({"name": ["global"], "mask": [[True]], "n": [np.nan]})
    issues = pd.DataFrame({"value": [0.123456789012], "at": pd.to_datetime(["2024-01-01"]), "fn": [len]})
    summary = pd.DataFrame({"count": [2]})
    storage = SQLiteStorageTestLogs()
    storage.store(Result("z_score", DAY, result=(segments, issues, summary)))
    stored = storage.get()[0].result
    assert list(stored) == ["segments", "issues", "issue_summary"]
    assert stored["segments"] == [{"name": "global", "n": None}]
    assert stored["issues"] == [{"value": 0.123456789, "at": 1704067200000, "fn": str(len)}]
    assert stored["issue_summary"] == [{"count": 2}]
    storage.store(Result("empty", DAY, result=(None, 1, "x")))
    assert storage.get(test_name="empty")[0].result == {"segments": {}, "issues": {}, "issue_summary": {}}


def test_set_cells_are_stored_in_text_order(engine_db):
    # Twelve names: the chance that a set of them iterates in text order is nil.
    names_ = {f"measure_{letter}" for letter in "qwertyuiopas"}
    segments = pd.DataFrame({"name": ["all"], "mask": [[True]], "tags": [set(names_)]})
    summary = pd.DataFrame({"name": ["drift"], "features": [set(names_)], "segments": [{"all"}]})
    storage = SQLiteStorageTestLogs()
    storage.store(Result("drift", DAY, result=(segments, pd.DataFrame(), summary)))
    stored = storage.get()[0].result
    assert stored["segments"][0]["tags"] == sorted(names_)
    assert stored["issue_summary"][0]["features"] == sorted(names_)


def test_store_refuses_other_values_and_writes_all_rows_or_none(engine_db):
    storage = SQLiteStorageTestLogs()
    with pytest.raises(ValueError) as error:
        storage.store({"test_name": "x"})
    assert str(error.value) == "'EntityTestResult' required as input, '<class 'dict'>' provided"
    storage.store([])
    first = Result("a", DAY)
    storage.store(first)
    with pytest.raises(db.DatabaseError, match="UNIQUE"):
        storage.store([Result("b", DAY), first])
    assert [row.test_name for row in storage.get()] == ["a"]
    storage.store(Result("c", DAY))
    assert len(storage.get()) == 2


def test_a_filter_value_the_column_cannot_use_is_an_error(store):
    with pytest.raises(TypeError):
        store.get(test_name_in="z_score")
    with pytest.raises(TypeError):
        store.get(test_name=object())
    json.dumps([row.to_json() for row in store.get()])


def test_two_threads_store_at_once_each_through_its_own_session(engine_db):
    import threading

    errors = []

    def writer(name):
        try:
            storage = SQLiteStorageTestLogs()
            assert storage.db_session is not engine_db
            for i in range(50):
                storage.store(Result(name, DAY + datetime.timedelta(minutes=i)))
        except Exception as error:  # reported to the main thread below
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(name,)) for name in ("left", "right")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    storage = SQLiteStorageTestLogs()
    assert len(storage.get(test_name="left")) == len(storage.get(test_name="right")) == 50
