"""Scan the packaged loans sample for data issues the way a library user would.

A comparison copy drops "age", adds "score", renames one region and raises one income beyond the
base's range; a broken copy scanned alone misses two ids, holds an age above its income and repeats
one record; an expectation suite in JSON form runs against the broken copy. The results are stored in
a SQLite library database in a temporary folder and printed from the returned tables.

    .venv/bin/python examples/data_issue_scans.py
"""

import os
import tempfile

import numpy as np
import pandas as pd

folder = tempfile.mkdtemp()
os.environ["PELLAR_NAVLET_DSN"] = f"sqlite:///{folder}/library.db"

from pellar_navlet.core import utils  # noqa: E402
from pellar_navlet.core.datasets.pandas import SimplePandasDataset  # noqa: E402
from pellar_navlet.core.projects import open as open_project  # noqa: E402


def loans_dataset(frame, continuous):
    return SimplePandasDataset(x_train=frame.drop(columns="approved"), y_train=frame["approved"],
                               feature_names=[c for c in frame.columns if c != "approved"], target_name="approved",
                               id_features=["loan_id"], categorical_features=["region"],
                               continuous_features=continuous)


def show(title, tables):
    segments, issues, aggregates = tables
    print(f"== {title}: segment {segments['name'].tolist()} of {segments['number_of_samples'].tolist()} rows")
    print(aggregates[["name", "total_issues_tested", "issues_found"]].to_string(index=False))
    print(issues[["name", "feature", "value", "record"]].to_string(index=False))


loans = utils.load_sample("loans").reset_index(drop=True)
loans.insert(0, "loan_id", np.arange(len(loans)))
other = loans.drop(columns="age").assign(score=1.0)
other["income"] = loans["income"].where(loans.index != 0, 1e6)
other["region"] = loans["region"].replace({loans["region"].iloc[0]: "space"})
broken = loans.astype({"loan_id": float})
broken.loc[[1, 2], "loan_id"] = np.nan
broken.loc[5, "age"] = 10**6
broken = pd.concat([broken, broken.iloc[[7]]], ignore_index=True)

project = open_project("loans")
pair = project.snapshots.create(name="pair", dataset=loans_dataset(loans, ["age", "income"]),
                                comparison_dataset=loans_dataset(other, ["income", "score"]), model=None)
show("comparison", pair.scan_data_issues())
alone = project.snapshots.create(name="alone", dataset=loans_dataset(broken, ["age", "income"]), model=None)
show("alone", alone.scan_data_issues(orderings=[("age", "income")]))
suite = [{"expect_column_values_to_be_between": {"column": "age", "min_value": 18, "max_value": 99}},
         {"expect_column_values_to_not_be_null": "loan_id"}]
show("expectations", alone.scan_expectations(json_suite=suite))
print(f"stored in {folder}/library.db: {len(alone.get_all_scans()) + len(pair.get_all_scans())} scans")
