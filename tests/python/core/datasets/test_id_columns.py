"""A column whose values identify the rows (a distinct integer, UUID or digest in every row) is
taken as an id column when the caller names no ids: it leaves the features and a warning on the
builder's logger names it. A column the caller names as a feature or date keeps that role, a
declared id list is used as given, and numbers with a fraction, dates and codes that repeat are
never ids."""

import logging
import uuid

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder

ROWS = 400
WARNING = ("Taken as id columns, not as features, because every row holds a distinct identifier: {}. To keep such a "
           "column as a feature, name it among the categorical or continuous features (cat_col, cont_col); to "
           "choose the id columns yourself, give them (id_col, an empty list for none).")


def table(**extra):
    """A float feature, an integer code that repeats, the given extra columns and a 0/1 label."""
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"amount": rng.normal(100.0, 20.0, ROWS).round(2), "code": rng.integers(0, 5, ROWS)})
    for name, values in extra.items():
        frame[name] = values
    frame["label"] = rng.integers(0, 2, ROWS)
    return frame


def customer_ids():
    return np.random.default_rng(1).permutation(ROWS) + 10_000


SIMPLE = "pellar_navlet.core.datasets.builders.simple_dataset_builder"
BIAS = "pellar_navlet.core.datasets.builders.bias_dataset_builder"


def warnings_of(caplog, logger=SIMPLE):
    return [r.getMessage() for r in caplog.records if r.name == logger and r.levelno == logging.WARNING]


with_nullable_gap = pd.array(list(range(ROWS - 1)) + [None], dtype="Int64")

CASES = [
    # (case, extra columns, builder options, feature names, id names, names in the warning)
    ("unique integer id", {"customer_id": customer_ids()}, {},
     ("amount", "code"), ("customer_id",), "'customer_id'"),
    ("integer code with repeats", {}, {}, ("amount", "code"), (), None),
    ("unique floats", {"ratio": np.arange(ROWS) / 7.0}, {}, ("amount", "code", "ratio"), (), None),
    # Unique dates are no ids: a date feature, which `feature_names` leaves out.
    ("unique dates", {"opened": pd.date_range("2024-01-01", periods=ROWS, freq="D")}, {},
     ("amount", "code"), (), None),
    ("unique integer dates declared as dates", {"day": np.arange(ROWS) + 20240101}, {"date_col": ["day"]},
     ("amount", "code"), (), None),
    ("declared ids are used as given", {"customer_id": customer_ids()}, {"id_col": ["code"]},
     ("amount", "customer_id"), ("code",), None),
    ("an empty id list keeps every column a feature", {"customer_id": customer_ids()}, {"id_col": []},
     ("amount", "code", "customer_id"), (), None),
    ("id named as a continuous feature", {"customer_id": customer_ids()}, {"cont_col": ["amount", "customer_id"]},
     ("amount", "code", "customer_id"), (), None),
    ("id named as a categorical feature", {"customer_id": customer_ids()}, {"cat_col": ["code", "customer_id"]},
     ("amount", "code", "customer_id"), (), None),
    ("another column named categorical leaves the id an id", {"customer_id": customer_ids()}, {"cat_col": ["code"]},
     ("amount", "code"), ("customer_id",), "'customer_id'"),
    ("nullable Int64 unique", {"account": pd.array(customer_ids(), dtype="Int64")}, {},
     ("amount", "code"), ("account",), "'account'"),
    ("nullable Int64 with a missing value", {"account": with_nullable_gap}, {},
     ("amount", "code", "account"), (), None),
    ("uuid texts and an integer id", {"customer_id": customer_ids(),
                                      "token": [str(uuid.UUID(int=i + 1)) for i in range(ROWS)]}, {},
     ("amount", "code"), ("customer_id", "token"), "'customer_id', 'token'"),
    ("unique texts that are no identifiers", {"note": [f"note {i}" for i in range(ROWS)]}, {},
     ("amount", "code", "note"), (), None),
    ("truth values", {"flag": np.arange(ROWS) % 2 == 0}, {}, ("amount", "code", "flag"), (), None),
]


@pytest.mark.parametrize("case, extra, options, features, ids, warned", CASES, ids=[c[0] for c in CASES])
def test_the_builder_takes_row_identifiers_as_ids(caplog, case, extra, options, features, ids, warned):
    with caplog.at_level(logging.WARNING):
        dataset = SimpleDatasetBuilder.dataset(table(**extra), label="label", **options)
    assert tuple(dataset.feature_names) == features
    assert tuple(dataset.id_feature_names) == ids
    assert set(dataset.all_feature_names) == set(table(**extra).columns) - {"label"}
    assert not set(ids) & (set(dataset.categorical_features) | set(dataset.continuous_features))
    assert warnings_of(caplog) == ([WARNING.format(warned)] if warned else [])


def test_a_table_of_identifiers_only_keeps_them_as_features(caplog):
    frame = pd.DataFrame({"a": [3, 1, 2, 7], "b": [10, 20, 30, 40], "label": [0, 1, 0, 1]})
    with caplog.at_level(logging.WARNING):
        dataset = SimpleDatasetBuilder.dataset(frame, label="label")
    assert tuple(dataset.feature_names) == ("a", "b") and tuple(dataset.id_feature_names) == ()
    assert warnings_of(caplog) == []


def test_the_factories_judge_the_whole_data():
    ids = customer_ids()
    whole = table(customer_id=ids)
    parts = [whole.iloc[:200], whole.iloc[200:300], whole.iloc[300:]]
    builder = SimpleDatasetBuilder.from_split_dataframes(*parts, target_feature="label")
    assert builder.id_features == ["customer_id"]
    # Numbered afresh in every split, the column repeats across the data: no id.
    renumbered = [part.assign(customer_id=np.arange(len(part))) for part in parts]
    builder = SimpleDatasetBuilder.from_split_dataframes(*renumbered, target_feature="label")
    assert builder.id_features == []
    built = SimpleDatasetBuilder.from_dataframe(whole, target_feature="label").build()
    assert tuple(built.id_feature_names) == ("customer_id",)
    integers = whole[["code", "customer_id", "label"]]
    array = SimpleDatasetBuilder.from_nparray(integers.to_numpy(), list(integers.columns), target_feature="label")
    assert array.id_features == ["customer_id"]
    # Held among numbers with a fraction, the column's values are floats: no id.
    array = SimpleDatasetBuilder.from_nparray(whole.to_numpy(), list(whole.columns), target_feature="label")
    assert array.id_features == []


def test_the_split_entry_point_and_the_bias_builder_take_ids_too(caplog):
    frame = table(customer_id=customer_ids(), group=np.arange(ROWS) % 2)
    features, target = frame.drop(columns="label"), frame["label"]
    with caplog.at_level(logging.WARNING):
        simple = SimpleDatasetBuilder.datasets(training_features=features.iloc[:300], training_target=target.iloc[:300],
                                               validation_features=features.iloc[300:],
                                               validation_target=target.iloc[300:])
        params = BiasParams(protected="group", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                            negative_outcome_label=0)
        bias = BiasDatasetBuilder.dataset(features=features, target=target, bias_params=params)
    assert tuple(simple.id_feature_names) == ("customer_id",)
    assert tuple(simple.feature_names) == ("amount", "code", "group")
    assert tuple(bias.id_feature_names) == ("customer_id",)
    assert tuple(bias.feature_names) == ("amount", "code")
    assert bias.protected_name == "group"
    assert warnings_of(caplog) == [WARNING.format("'customer_id'")]
    assert warnings_of(caplog, BIAS) == [WARNING.format("'customer_id'")]


def test_a_kept_protected_attribute_is_never_an_id():
    frame = table(customer_id=customer_ids())
    params = BiasParams(protected="customer_id", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                        negative_outcome_label=0)
    bias = BiasDatasetBuilder.dataset(features=frame.drop(columns="label"), target=frame["label"], bias_params=params,
                                      remove_protected_from_features=False)
    assert tuple(bias.id_feature_names) == ()
    assert "customer_id" in bias.feature_names


def copied_export(rows=ROWS, copies=12, seed=0):
    """A customers table whose export wrote some customers twice, row for row, plus a column
    `visit` that repeats a value on rows that differ."""
    frame = table(customer_id=customer_ids(), token=[str(uuid.UUID(int=7919 * i + 1)) for i in range(ROWS)])
    frame["visit"] = np.arange(ROWS) + 500
    frame.loc[5, "visit"] = frame.loc[6, "visit"]
    picked = np.random.default_rng(seed).choice(rows, copies, replace=False)
    return pd.concat([frame, frame.iloc[picked]], ignore_index=True)


COPIED = [
    ("records written twice keep their ids", copied_export(), ("customer_id", "token")),
    # Copied rows that then differ in one cell are two records with one number: no id.
    ("a copy that differs in a cell", copied_export().assign(amount=lambda f: f.amount.where(f.index != ROWS, -1.0)),
     ()),
    # A column distinct in every row (one missing value among them) leaves no row a copy.
    ("a column distinct in every row", copied_export().assign(noise=lambda f: np.r_[np.nan, np.arange(len(f) - 1.0)]),
     ()),
    # A table that is copies for the most part is no list of records.
    ("mostly copies", pd.concat([copied_export()] + [copied_export().iloc[:ROWS]] * 2, ignore_index=True), ()),
]


@pytest.mark.parametrize("case, frame, ids", COPIED, ids=[c[0] for c in COPIED])
def test_rows_that_repeat_another_row_whole_keep_its_identifier_an_id(case, frame, ids):
    dataset = SimpleDatasetBuilder.dataset(frame, label="label", register_creation=False)
    assert tuple(dataset.id_feature_names) == ids
    assert "visit" in dataset.continuous_features


def test_a_copied_export_compared_with_a_later_one_reports_no_drift_of_its_ids():
    # Two exports of later and later customers, each with a few customers written twice: the
    # customer number grows from one to the next, as a number it always drifts.
    from pellar_navlet.core.projects import open as open_project

    earlier, later = copied_export(seed=1), copied_export(seed=2)
    later["customer_id"] += 1_000_000
    snapshot = open_project("copied exports").snapshots.create(
        name="exports", model=None, dataset=SimpleDatasetBuilder.dataset(earlier, label="label"),
        comparison_dataset=SimpleDatasetBuilder.dataset(later, label="label"))
    _, issues, aggregates = snapshot.scan_drift_metrics()
    assert "customer_id" not in set(issues.feature)
    assert all("customer_id" not in features for features in aggregates.features)
