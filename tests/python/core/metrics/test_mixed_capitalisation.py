"""Mixed capitalisation on an ordinary table: columns that keep one letter-case style (upper,
lower, title or sentence case) are not flagged, whatever else the table holds, and a column
that mixes styles is; the answer agrees with Python's own string predicates."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.metrics.mixed_datatypes import metrics as mixed
from pellar_navlet.core.snapshots.snapshot_scans import MixedDatatypesMetricScan

CITIES = ["Lyon", "Paris", "Saint Etienne", "Nice", "Aix-En-Provence", "Évian", "Straße"]


def python_styles(text):
    """The styles of a text by Python's predicates; None for a text without cased letters."""
    if not any(c.isupper() or c.islower() or c.istitle() for c in text):
        return None
    cased = [c for c in text if c.isupper() or c.islower() or c.istitle()]
    sentence = not cased[0].islower() and all(c.islower() for c in cased[1:])
    return {name for name, holds in (("upper", text.isupper()), ("lower", text.islower()),
                                     ("title", text.istitle()), ("sentence", sentence)) if holds}


def python_mixed(column):
    styles = [python_styles(x) for x in column if isinstance(x, str)]
    common = {"upper", "lower", "title", "sentence"}
    for found in styles:
        if found is not None:
            common &= found
    return int(not common)


def table(rows, seed, planted):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "city": rng.choice(CITIES, rows),
        "code": rng.choice(["FR-69", "FR-75", "DE-10", "ÉTÉ"], rows),
        "note": rng.choice(["ok", "late delivery", "1st try", "été"], rows),
        "zip": rng.choice(["69001", "75002", "10115"], rows),
        "signed": pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"),
        "visits": pd.array(np.where(rng.random(rows) < 0.2, None, rng.integers(0, 9, rows)), dtype="Int64"),
        "plan": pd.Categorical(rng.choice(["Basic", "Gold", "Premium Plus"], rows)),
        "label": rng.integers(0, 2, rows),
    })
    frame.loc[rng.random(rows) < 0.1, "note"] = None
    if planted:
        mixed_rows = rng.random(rows) < 0.15
        frame.loc[mixed_rows, "city"] = frame.loc[mixed_rows, "city"].str.upper()
    return frame


@pytest.mark.parametrize("planted", [False, True])
def test_only_a_column_that_mixes_styles_is_flagged(planted):
    frame = table(300, seed=11, planted=planted)
    flagged = {name for name in frame.columns if mixed.check_mixed_capitalisation(frame[name]).value == 1}
    assert flagged == ({"city"} if planted else set())
    for name in ("city", "code", "note", "zip"):
        column = frame[name].astype(object)
        assert mixed.check_mixed_capitalisation(column).value == python_mixed(column), name


@pytest.mark.parametrize(
    "values, expected",
    [
        (["Lyon", "Paris", "Saint Etienne"], 0),
        (["LYON", "PARIS", "A"], 0),
        (["lyon", "paris", None], 0),
        (["Lyon", "Saint etienne"], 0),
        (["Évian", "Straße", "Ǆemal"], 0),
        (["69001", "75002"], 0),
        (["Lyon", "PARIS"], 1),
        (["lyon", "Paris"], 1),
        (["Yes", "no", "YES", "No"], 1),
        (["éVIAN"], 1),
        (["Saint Etienne", "Saint etienne"], 1),
    ],
)
def test_the_styles_of_a_column(values, expected):
    for dtype in (object, "string", "category"):
        column = pd.Series(values, dtype=dtype)
        assert mixed.check_mixed_capitalisation(column).value == expected, dtype
        assert python_mixed(values) == expected


class OneSnapshot:
    def __init__(self, dataset):
        self.dataset = dataset
        self.comparison_dataset = None
        self.model = None
        self.bias_params = None
        self.id = "snapshot-1"


@pytest.mark.parametrize("planted", [False, True])
def test_the_mixed_datatypes_scan_reports_mixed_capitalisation_only_where_it_is(planted):
    frame = table(400, seed=5, planted=planted)
    features = frame.drop(columns="label")
    half = len(frame) // 2
    dataset = SimplePandasDataset(
        x_train=features.iloc[:half], y_train=frame["label"].iloc[:half], x_valid=features.iloc[half:],
        y_valid=frame["label"].iloc[half:], feature_names=list(features.columns), categorical_features=["plan"],
        continuous_features=[c for c in features.columns if c != "plan"], target_name="label", name="customers")
    result = MixedDatatypesMetricScan.execute(snapshot=OneSnapshot(dataset), features=None)
    found = {issue.feature for issue in result.issues if issue.metric.__name__ == "check_mixed_capitalisation"}
    assert found == ({"city"} if planted else set())
