"""The road of a script that reads a parquet and a CSV file from a folder beside it, merges
orders with their accounts (suffixes on the shared column), adds a per-account mean with
groupby().transform and searches a ColumnTransformer pipeline with GridSearchCV.

The account's columns follow from the account and a scaled amount from the amount, so two
orders of one account with the same amount are a repeated row about once in such a table:
the clean twin gets no duplicate-row test, and the planted label copy is found and fixed."""

import numpy as np
import pandas as pd
import pytest
from test_daemon_road import describe, reply_of, road_daemon, run_road, snippets  # noqa: F401 (a fixture)

SCRIPT = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

orders = pd.read_parquet("data/orders.parquet")
accounts = pd.read_csv("data/accounts.csv")
data = orders.merge(accounts, on="account_id", suffixes=("_order", "_account"))
data = data.assign(mean_spend=data.groupby("account_id")["spend_order"].transform("mean"))
data = {line}
features = data[["spend_order", "spend_account", "mean_spend", "region", "extra"]]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
prepare = ColumnTransformer([("numbers", StandardScaler(), ["spend_order", "spend_account", "mean_spend", "extra"]),
                             ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
search = GridSearchCV(Pipeline([("prepare", prepare), ("classify", LogisticRegression(max_iter=500))]),
                      {{"classify__C": [0.1, 1.0]}}, cv=3)
search.fit(X_train, y_train)
predictions = search.predict(X_test)
'''
LINES = {"clean": 'data.assign(extra=data["spend_order"] * 0.5 + 1.0)',
         "leak": 'data.assign(extra=data["churned"] * 3.0 + data["spend_order"] * 0.01)'}


def write(folder, line):
    rng = np.random.default_rng(0)
    n_acc = 600
    accounts = pd.DataFrame({"account_id": np.arange(n_acc), "spend": rng.normal(100, 20, n_acc).round(2),
                             "region": rng.choice(["n", "s", "e"], n_acc)})
    rows = 2400
    acc = rng.integers(0, n_acc, rows)
    spend = rng.normal(50, 10, rows).round(2)
    logit = -0.5 + 0.03 * (spend - 50)
    orders = pd.DataFrame({"order_id": np.arange(rows), "account_id": acc, "spend": spend,
                           "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})
    (folder / "data").mkdir(parents=True)
    orders.to_parquet(folder / "data" / "orders.parquet")
    accounts.to_csv(folder / "data" / "accounts.csv", index=False)
    path = folder / "train.py"
    path.write_text(SCRIPT.format(line=line))
    return str(path)


PLANTED_LINE = 12


def test_the_clean_twin_fails_no_duplicate_row_or_leakage_test(road_daemon, tmp_path):
    path = write(tmp_path / "clean", LINES["clean"])
    recommendations, failed = run_road(road_daemon, path)
    # The tables read keep their duplicate-row tests (their order and account ids make a
    # repeat no chance); the merged features do not get one.
    lines = {record["line_no"] for record in recommendations if record["content"]["alias"] == "duplicate_rows"}
    assert lines and lines.isdisjoint({13, 15}), lines
    assert "target_leakage" in {record["content"]["alias"] for record in recommendations}
    assert not {"duplicate_rows", "target_leakage"} & {record["content"]["alias"] for record, _ in failed}
    # The per-account mean of accounts of one to a dozen orders: the one-order accounts' means
    # spread as the amounts do, and no value of it is an outlier.
    outlier_tests = {"z_score", "outliers"}
    assert any(record["content"]["alias"] in outlier_tests and record["line_no"] in (11, 12, 13) for record in recommendations)
    assert [d for d in describe(failed) if d[0] in outlier_tests] == []


def test_the_planted_label_copy_is_found_traced_and_fixed(road_daemon, shared_vendor, tmp_path):
    path = write(tmp_path / "leak", LINES["leak"])
    _, failed = run_road(road_daemon, path)
    (record, result), = [(r, x) for r, x in failed if r["content"]["alias"] == "target_leakage"]
    assert [issue["feature"] for issue in result["result"]["issues"]] == ["extra"]
    road_daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    rca = reply_of(road_daemon, "rca_result", "rca_failure")
    assert f"(created on line {PLANTED_LINE})" in rca["result"]["interpretation"], rca
    shared_vendor.answer(("call", lambda body: {"code_fixes": [
        {"object_id": int(dataset_id), "code_fix": "data = " + LINES["clean"] if "churned" in code else code,
         "code_fix_description": "Leave the label out."} for dataset_id, code in snippets(body)]}))
    road_daemon.send({"action": "run_dsa", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    dsa = reply_of(road_daemon, "dsa_result", "dsa_failure")
    assert dsa["type"] == "dsa_result", dsa
    assert dsa["result"]["originalLine"] == PLANTED_LINE and dsa["result"]["result"] == "data = " + LINES["clean"]
