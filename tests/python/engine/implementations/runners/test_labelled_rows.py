"""A test that carries labels up the lineage reads the rows of each earlier table that the
labels label: where the script kept the rows but numbered them anew (a sort or a shuffle
that ignores the index, an index reset) or reordered them under their labels, the rows are
the same rows, found by their values; a table whose rows the labels do not name is read as
it is."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

HEAD = """\
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split
rng = np.random.default_rng(5)
raw = pd.DataFrame({"id": [f"r{i:04d}" for i in range(400)], "x": rng.normal(0.0, 1.0, 400).round(3),
                    "day": rng.integers(0, 50, 400), "label": rng.integers(0, 2, 400)})
"""
SPLIT = 'X_train, X_test, y_train, y_test = train_test_split(table[["id", "x"]], table["label"], test_size=0.25, random_state=0)\n'
WHOLE = 'y_test = table["label"]\n'

# (the lines that make `table` from `raw`, then the labels' line).
CASES = {
    "a stable sort that numbers the rows anew": ('table = raw.sort_values("day", kind="stable", ignore_index=True)\n', SPLIT),
    "a sort that numbers the rows anew, labels of every row": (
        'table = raw.sort_values(["day", "x"], ignore_index=True)\n', WHOLE),
    "an index reset after a filter": ('table = raw[raw["x"] > -1.0].reset_index(drop=True)\n', SPLIT),
    "a shuffle that keeps the labels, labels of every row": ('table = raw.sample(frac=1, random_state=3)\n', WHOLE),
    "a shuffle that numbers the rows anew": ('table = raw.sample(frac=1, random_state=3, ignore_index=True)\n', SPLIT),
    "a shuffle put back in order of the index": (
        'shuffled = raw.sample(frac=1, random_state=3)\ntable = shuffled.sort_index()\n', WHOLE),
    "a column changed in place after the sort": (
        'table = raw.sort_values("day", kind="stable", ignore_index=True)\ntable["x"] = table["x"] * 2.0\n', SPLIT),
    "a sort that keeps the labels": ('table = raw.sort_values("day", kind="stable")\n', SPLIT),
    # Several rows a day: the labels repeat, and name rows by their places.
    "rows on a repeated index, sliced": ('table = raw.set_index("day").sort_index(kind="stable").loc[10:]\n', WHOLE),
}


def state(result, name, line=None):
    return next(s for s in result.get_dataframes() if name in s.names and (line is None or s.line_no == line))


def rows_read(result, dataset, labels):
    built = PellarV1ContextAwareRunner._construct_v1_dataset(
        result, "dataset", "dataset_label", {"dataset": dataset.object_id, "dataset_label": labels.object_id},
        {"dataset": {"features": ["id", "x"]}})
    return built.features_validation, built.target_validation


@pytest.mark.parametrize("case", list(CASES))
def test_the_labels_read_the_rows_they_label_of_the_table_above_the_step(case):
    making, labelling = CASES[case]
    result = DebuggerCodeScanner().scan_code(HEAD + making + labelling)
    assert result.scan_errors is None
    raw, table, labels = state(result, "raw"), state(result, "table"), state(result, "y_test")
    features, target = rows_read(result, raw, labels)
    # Each labelled row of `table` is read from `raw` by its id, beside its own label.
    own = table.value.index.equals(labels.value.index)
    expected = table.value["id"].tolist() if own else table.value.loc[labels.value.index, "id"].tolist()
    assert features["id"].tolist() == expected, case
    assert target.tolist() == labels.value.tolist()
    assert (raw.value.set_index("id").loc[expected, "label"].to_numpy() == target.to_numpy()).all()
    # The table the labels were cut from reads its own rows.
    features, _ = rows_read(result, table, labels)
    assert features["id"].tolist() == expected


def test_a_table_that_does_not_hold_the_rows_is_read_as_it_is():
    # `other` holds other rows than the labels' table: neither their values nor their labels
    # name its rows, and it is read in its own order (the dataset pads it to the labels).
    script = HEAD + ('other = pd.DataFrame({"id": ["z"] * 50, "x": np.arange(50.0)}, index=np.arange(1000, 1050))\n'
                     'table = raw.sort_values("day", ignore_index=True)\n' + SPLIT)
    result = DebuggerCodeScanner().scan_code(script)
    other, labels = state(result, "other"), state(result, "y_test")
    built = PellarV1ContextAwareRunner._construct_v1_dataset(
        result, "dataset", "dataset_label", {"dataset": other.object_id, "dataset_label": labels.object_id}, None)
    assert built.features_validation["x"].tolist()[:50] == list(np.arange(50.0))


def test_the_same_rows_on_a_second_scan():
    making, labelling = CASES["a sort that numbers the rows anew, labels of every row"]
    runs = []
    for _ in range(2):
        result = DebuggerCodeScanner().scan_code(HEAD + making + labelling)
        features, _ = rows_read(result, state(result, "raw"), state(result, "y_test"))
        runs.append(features["id"].tolist())
    assert runs[0] == runs[1]


@pytest.mark.parametrize("making", ['table = raw.sort_values("day", kind="stable", ignore_index=True)\n',
                                    'table = raw.sort_values("day", kind="stable")\n'])
def test_labels_split_as_an_array_are_the_rows_of_the_frame_split_beside_them(making):
    # The held-out labels are an array: the held-out features split with them on the same line
    # are their rows, in order, above the split and above a sort that numbers the rows anew.
    script = HEAD + making + ('X_train, X_test, y_train, y_test = train_test_split(table[["id", "x"]], '
                              'table["label"].to_numpy(), test_size=0.25, random_state=0)\n')
    result = DebuggerCodeScanner().scan_code(script)
    assert isinstance(state(result, "y_test").value, np.ndarray)
    read_the_rows_beside(result)


def read_the_rows_beside(result):
    """The held-out labels read from `table` and from `raw` the rows of the held-out features
    split with them, in their order, beside the labels."""
    labels, beside = state(result, "y_test"), state(result, "X_test")
    for earlier in ("table", "raw"):
        features, target = rows_read(result, state(result, earlier), labels)
        assert features["id"].tolist() == beside.value["id"].tolist(), earlier
        assert target.tolist() == labels.value.tolist()


def test_labels_split_as_an_array_beside_two_frames_of_their_length_keep_the_old_rule():
    # An even split returns two frames of the labels' length on their line: neither is taken.
    script = HEAD + ('X_train, X_test, y_train, y_test = train_test_split(raw[["id", "x"]], raw["label"].to_numpy(), '
                     'test_size=0.5, random_state=0)\n')
    result = DebuggerCodeScanner().scan_code(script)
    features, _ = rows_read(result, state(result, "raw"), state(result, "y_test"))
    assert features["id"].tolist() == raw_ids(result)[:200]


def raw_ids(result):
    return state(result, "raw").value["id"].tolist()


# Several rows a day on the index, split at random: the held-out labels repeat their days.
ON_DAYS = {
    "the repeated index": 'table = raw.set_index("day")\n',
    "the repeated index, sorted": 'table = raw.set_index("day").sort_index(kind="stable")\n',
    "the repeated index of a stable sort": 'table = raw.sort_values("day", kind="stable").set_index("day")\n',
}


@pytest.mark.parametrize("making", list(ON_DAYS.values()), ids=list(ON_DAYS))
def test_labels_split_on_a_repeated_index_read_the_rows_split_beside_them(making):
    result = DebuggerCodeScanner().scan_code(HEAD + making + SPLIT)
    assert not state(result, "y_test").value.index.is_unique
    read_the_rows_beside(result)


# Only `x` is split, rounded: its values repeat, and rows of one value carry different labels.
ROUNDED = HEAD + ('table = raw.assign(x=raw["x"].round(0)).set_index("day")\n'
                  'X_train, X_test, y_train, y_test = train_test_split(table[["x"]], table["label"], '
                  'test_size=0.25, random_state=0)\n')


def test_rows_alike_in_every_value_read_beside_their_own_labels():
    # Each row read for a held-out label is a row of the table with that label.
    result = DebuggerCodeScanner().scan_code(ROUNDED)
    labels = state(result, "y_test")
    features, target = rows_read(result, state(result, "table"), labels)
    assert features["x"].tolist() == state(result, "X_test").value["x"].tolist()
    assert target.tolist() == labels.value.tolist()
    assert state(result, "raw").value.set_index("id").loc[features["id"], "label"].tolist() == target.tolist()


def test_labels_alone_find_no_rows_of_a_table_whose_values_changed():
    # Above the rounding, no value the held-out rows hold is the raw table's: their labels
    # alone do not pick raw rows for them, which keep the old rule.
    result = DebuggerCodeScanner().scan_code(ROUNDED)
    labels = state(result, "y_test")
    features, _ = rows_read(result, state(result, "raw"), labels)
    assert features["id"].tolist() == state(result, "raw").value.loc[labels.value.index, "id"].tolist()
