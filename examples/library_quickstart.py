"""A first session with the data-testing library, as a new user writes it.

It opens the project "churn" (created on first use) in the library database of the per-user
data directory, makes three snapshots of a churn table and a scikit-learn model (one with a
newer comparison table and a feature ranking, one with bias parameters, one of the table
alone), runs the fifteen scan-class operations with their defaults and again with options from
a configuration file, and prints what each scan found. Every scan is stored; run it twice and
the project, its snapshots and their scans are read back from the database.

    python examples/library_quickstart.py
"""

import json
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.config import pellar_config
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project


def customers(rows, months_later, seed):
    """A churn table: tenure and charges decide churn; a newer table has longer tenures."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "tenure": rng.normal(10.0 + months_later, 3.0, rows).round(1),
        "charges": rng.normal(50.0, 10.0, rows).round(2),
        "support_calls": rng.poisson(1.0, rows).astype(float),
        "gender": rng.choice([0, 1], rows),
    })
    table["churned"] = ((table.tenure < 9.0) | (table.charges > 65.0)).astype(int)
    table.loc[rng.choice(rows, rows // 20, replace=False), "support_calls"] = np.nan
    return pd.concat([table, table.iloc[:5]], ignore_index=True)


SCAN_CLASS_OPERATIONS = [
    "scan_accuracy_metrics", "scan_drift_metrics", "scan_target_drift_metrics", "scan_concept_drift_metrics",
    "scan_target_leakage", "scan_sparsity", "scan_outliers", "scan_missing_data", "unknown_missing_categories_scan",
    "scan_distribution_change", "scan_categorical_data_metrics", "scan_mixed_datatypes", "scan_duplicate_rows",
]
BIAS_OPERATIONS = ["scan_bias_metrics", "scan_demographic_leakage"]

CONFIGURATION = {
    "scan_accuracy_metrics": {"thresholds": {"accuracy": [0.95, 1.0]}},
    "scan_drift_metrics": {"drift_measures": ["psi"], "thresholds": {"psi": [0.0, 0.1]}},
    "scan_target_drift_metrics": {"drift_measures": ["psi"]},
    "scan_concept_drift_metrics": {"number_of_bins": 5},
    "scan_target_leakage": {"leakage_threshold": 0.5},
    "scan_sparsity": {"threshold": 0.5},
    "scan_outliers": {"threshold": 2.5, "features": ["charges"]},
    "scan_missing_data": {"threshold": 0.01},
    "unknown_missing_categories_scan": {"features": ["gender"]},
    "scan_distribution_change": {"features": ["tenure", "charges"]},
    "scan_categorical_data_metrics": {"positive_outcome_label": 1},
    "scan_mixed_datatypes": {"issue_storage_limit": 5},
    "scan_duplicate_rows": {"features": ["tenure", "charges"]},
    "scan_bias_metrics": {"thresholds": {"equal_opportunity": [-0.05, 0.05]}},
    "scan_demographic_leakage": {"leakage_threshold": 0.5},
}


def report(snapshot, operation, **options):
    segments, issues, aggregates = getattr(snapshot, operation)(**options)
    print(f"  {operation:34} {len(segments):3} segments {len(issues):4} issues {len(aggregates):3} aggregates")


def main():
    reference, current = customers(800, 0.0, seed=0), customers(800, 3.0, seed=1)
    features = reference.drop(columns=["churned"])
    classifier = RandomForestClassifier(n_estimators=50, random_state=0).fit(features, reference["churned"])
    model = Model(model_architecture=classifier, model_fitted=classifier)
    # A bias dataset keeps the protected attribute out of its features: its model never sees
    # it. Its fairness metrics compare neighbours, so its table has no gaps.
    complete = reference.fillna(0.0)
    blind = RandomForestClassifier(n_estimators=50, random_state=0).fit(complete.drop(columns=["gender", "churned"]),
                                                                         complete["churned"])
    blind_model = Model(model_architecture=blind, model_fitted=blind)
    bias_params = BiasParams(protected="gender", privileged=[1], unprivileged=[0],
                             positive_outcome_label=1, negative_outcome_label=0)

    project = open_project("churn")
    print(f"project {project!r} with {len(project.snapshots.get_all())} stored snapshots")

    baseline = project.snapshots.create(
        name="baseline", dataset=SimpleDatasetBuilder.dataset(features=reference, label="churned", name="2023"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=current, label="churned", name="2024"),
        model=model, generate_data_profiles=True, enable_significance_calculation=True)
    fairness = project.snapshots.create(
        name="fairness", model=blind_model, bias_params=bias_params,
        dataset=BiasDatasetBuilder.dataset(features=complete, label="churned", bias_params=bias_params, name="2023 fair"))
    alone = project.snapshots.create(
        name="table alone", model=None, dataset=SimpleDatasetBuilder.dataset(features=current, label="churned"))
    print(f"snapshot {baseline.name} {baseline.id}: features ranked {baseline.significant_features}")

    print("defaults:")
    for operation in SCAN_CLASS_OPERATIONS:
        report(baseline, operation)
    report(fairness, "scan_bias_metrics", thresholds={"equal_opportunity": (-0.1, 0.1)})
    report(fairness, "scan_demographic_leakage")
    report(alone, "scan_missing_data")

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "pellar.json"
        path.write_text(json.dumps(CONFIGURATION))
        print(f"options from {path.name}:")
        with pellar_config(str(path)):
            for operation in SCAN_CLASS_OPERATIONS:
                report(baseline, operation)
            for operation in BIAS_OPERATIONS:
                report(fairness, operation)

    for snapshot in project.snapshots.get_all():
        stored = snapshot.get_all_scans()
        print(f"stored {snapshot.name!r}: {len(stored)} scans, "
              f"{sum(len(scan.issues) for scan in stored)} issues, last {stored[-1].type if stored else None}")


if __name__ == "__main__":
    main()
