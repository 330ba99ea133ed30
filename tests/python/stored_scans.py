"""The scans kept in data/stored_scans.db (written by make_stored_scans.py under pandas 2.3): a
project of one snapshot, a churn-like table against a moved one of the same columns (numbers,
texts with gaps, a category, dates, a planted outlier, a copied row, an unknown and a lost text),
scanned by operations that read every kind of column, and a decision tree as its model."""

import dataclasses

import numpy as np
import pandas as pd

PROJECT = "stored across pandas versions"
SNAPSHOT = "churn"
FILE_NAME = "stored_scans.db"

# (operation, keyword arguments), in the order they run and are stored.
OPERATIONS = [
    ("scan_outliers", {}),
    ("scan_missing_data", {}),
    ("scan_duplicate_rows", {}),
    ("scan_drift_metrics", {}),
    ("scan_categorical_data_metrics", {}),
    ("unknown_missing_categories_scan", {}),
    ("scan_data_issues", {}),
    ("scan_mixed_datatypes", {}),
    ("scan_accuracy_metrics", {}),
    ("scan_drift_metrics_rca", {}),
]


def churn(rows, seed, moved):
    """The table, built as a user builds it: the region's texts (None where missing) take the
    running pandas' default text type."""
    rng = np.random.default_rng(seed)
    tenure = rng.normal(12.0 if moved else 10.0, 3.0, rows)
    charges = rng.normal(50.0, 10.0, rows)
    regions = ["north", "south", "east", "west"] if not moved else ["north", "south", "east", "coast"]
    region = [None if gap else str(text) for text, gap in zip(rng.choice(regions, rows), rng.random(rows) < 0.08)]
    region[3] = "south"
    plan = pd.Categorical(rng.choice(["basic", "plus", "Basic"], rows))
    signed = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D")
    frame = pd.DataFrame({"tenure": tenure, "charges": charges, "region": region,
                          "plan": plan, "signed": signed})
    if not moved:
        frame.loc[7, "charges"] = 500.0
        frame.loc[rows - 1] = frame.loc[3]
    frame["churned"] = ((frame.tenure < 9.0) | (frame.charges > 62.0)).astype(int)
    return frame


def make_snapshot(project):
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline
    from sklearn.tree import DecisionTreeClassifier

    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.models.model import Model

    frame = churn(400, 0, False)
    numbers = ColumnTransformer([("numbers", "passthrough", ["tenure", "charges"])])
    tree = make_pipeline(numbers, DecisionTreeClassifier(max_depth=3, random_state=0))
    tree.fit(frame.drop(columns="churned"), frame["churned"])
    first = SimpleDatasetBuilder.dataset(features=frame, label="churned")
    second = SimpleDatasetBuilder.dataset(features=churn(400, 1, True), label="churned")
    return project.snapshots.create(name=SNAPSHOT, dataset=first, comparison_dataset=second,
                                    model=Model(model_architecture=tree, model_fitted=tree))


def run_scans(snapshot):
    for operation, arguments in OPERATIONS:
        getattr(snapshot, operation)(**arguments)


def answers(snapshot):
    """What the snapshot's stored scans hold, without their ids and times."""
    def plain(records):
        return [dataclasses.astuple(record) for record in records]

    return [(scan.type, scan.status.value, plain(scan.segments), plain(scan.issues), plain(scan.aggregates))
            for scan in snapshot.get_all_scans()]
