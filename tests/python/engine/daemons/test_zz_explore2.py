import numpy as np
import pandas as pd
import pytest
from test_daemon_road import road_daemon, run_road, reply_of, snippets  # noqa: F401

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


@pytest.mark.parametrize("kind", list(LINES))
def test_explore(road_daemon, tmp_path, kind):
    path = write(tmp_path / "proj", LINES[kind])
    recs, failed = run_road(road_daemon, path)
    print("KIND", kind, len(recs), "recs")
    for record, result in failed:
        print("FAILED", kind, record["line_no"], record["content"]["alias"], str(result["result"]["issues"])[:300])


def test_leak_rca_dsa(road_daemon, stand_in_vendor, tmp_path):
    path = write(tmp_path / "proj", LINES["leak"])
    _, failed = run_road(road_daemon, path)
    for record, result in failed:
        road_daemon.send({"action": "rca", "test_id": record["test_id"], "path": path,
                          "test_config": record["content"], "rca_config": result["rca_config"]})
        rca = reply_of(road_daemon, "rca_result", "rca_failure")
        print("RCA", record["content"]["alias"], rca["type"], str(rca["result"].get("interpretation") if isinstance(rca["result"], dict) else rca["result"]))
    (record, result), = [(r, x) for r, x in failed if r["content"]["alias"] == "target_leakage"]
    stand_in_vendor.answer(("call", lambda body: {"code_fixes": [
        {"object_id": int(d), "code_fix": 'data = data.assign(extra=data["spend_order"] * 0.5 + 1.0)' if "churned" in code else code,
         "code_fix_description": "No label."} for d, code in snippets(body)]}))
    road_daemon.send({"action": "run_dsa", "test_id": record["test_id"], "path": path,
                      "test_config": record["content"], "rca_config": result["rca_config"]})
    dsa = reply_of(road_daemon, "dsa_result", "dsa_failure")
    print("DSA", dsa)
    print("SHOWN", snippets(stand_in_vendor.bodies()[-1]))
