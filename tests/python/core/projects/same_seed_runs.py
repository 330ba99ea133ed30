"""Every snapshot operation of the ordinary-table case table run on freshly built snapshots,
its answer written as plain data: run as a script, it prints that answer as JSON, so a
second process (or one bound to a single CPU) can be compared with this one."""

import json
import sys
import warnings

import numpy as np
import pandas as pd


def plain(cell):
    if isinstance(cell, (set, frozenset)):
        return sorted((plain(v) for v in cell), key=repr)
    if isinstance(cell, (list, tuple, np.ndarray, pd.Series)):
        return [plain(v) for v in cell]
    if isinstance(cell, dict):
        return {str(k): plain(v) for k, v in cell.items()}
    if isinstance(cell, np.generic):
        cell = cell.item()
    if isinstance(cell, float) and np.isnan(cell):
        return None
    if isinstance(cell, (str, int, float, bool)) or cell is None:
        return cell
    return repr(cell)


def answers(ordinary=True):
    """{operation: [segments, issues, aggregates] as lists of rows}, in the table's order."""
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    import test_ordinary_table_results as table_cases

    project = open_project("same seed")
    table = table_cases.churn_table(ordinary=ordinary)
    later = table_cases.churn_table(seed=1, later=True, ordinary=ordinary)
    dataset = SimpleDatasetBuilder.dataset(features=table, label="churned", name="2023")
    model = table_cases.fitted(dataset.features_training, dataset.target_training)
    blind = table_cases.fitted(table.drop(columns=["gender", "churned"]), table["churned"])
    snapshots = {
        "later": project.snapshots.create(
            name="later", model=None, dataset=SimpleDatasetBuilder.dataset(features=later, label="churned")),
        "fairness": project.snapshots.create(
            name="fairness", model=blind, bias_params=table_cases.BIAS,
            dataset=BiasDatasetBuilder.dataset(features=table, label="churned", bias_params=table_cases.BIAS)),
    }
    snapshots["churn"] = project.snapshots.create(
        name="churn", dataset=dataset, model=model,
        comparison_dataset=SimpleDatasetBuilder.dataset(features=later, label="churned", name="2024"))
    result = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for snapshot, operation, arguments, _ in table_cases.OPERATIONS:
            frames = table_cases.run(snapshots, snapshot, operation, arguments)
            result[operation] = [[{str(k): plain(v) for k, v in row.items()} for row in frame.to_dict("records")]
                                 for frame in frames]
    return result


if __name__ == "__main__":
    from pellar_navlet.core.db.models import session

    session._use_dsn(f"sqlite:///{sys.argv[1]}")
    json.dump(answers(), sys.stdout)
