"""More scripts of the shapes data scientists write (one with a helper module beside it), each
with several slots: every slot holds a harmless statement in the clean twin, and a planted
copy puts one fault in one slot (a feature made from the label, a filter over the held-out
rows alone, or gaps in one group of a column whose values differ between groups). The tables
are small and seeded."""

import numpy as np
import pandas as pd

# Two yearly tables of shop visits read and stacked, the store read as a category, a date
# parsed from text, a grouped split that keeps each customer on one side, and a regressor.
STACKED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.model_selection import GroupKFold

first = pd.read_csv("visits_2023.csv")
second = pd.read_csv("visits_2024.csv")
visits = pd.concat([first, second], ignore_index=True)
visits = visits.assign(store=visits["store"].astype("category"), visited=pd.to_datetime(visits["visited_on"], format="%Y-%m-%d"))
visits = visits.assign(month=visits["visited"].dt.month, store_code=visits["store"].cat.codes)
{features}
features = visits[["items", "month", "store_code", "minutes"]]
target = visits["spend"]
train_rows, test_rows = next(GroupKFold(n_splits=4).split(features, target, groups=visits["customer_id"]))
X_train, X_test = features.iloc[train_rows], features.iloc[test_rows]
y_train, y_test = target.iloc[train_rows], target.iloc[test_rows]
{held_out}
model = HistGradientBoostingRegressor(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

# A function of the script splits, imputes and encodes the columns a selector picks by their
# kind, and fits; it is called twice, for two labels (two models).
FITTED_TWICE = '''import pandas as pd
from sklearn.compose import ColumnTransformer, make_column_selector
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler


def fit(frame, label):
    features = frame.drop(columns=[label])
    X_train, X_test, y_train, y_test = train_test_split(features, frame[label], test_size=0.25, random_state=0)
    {held_out}
    numbers = make_pipeline(SimpleImputer(strategy="median"), StandardScaler())
    kinds = make_pipeline(SimpleImputer(strategy="most_frequent"), OneHotEncoder(handle_unknown="ignore"))
    prepare = ColumnTransformer([("numbers", numbers, make_column_selector(dtype_include="number")),
                                 ("kinds", kinds, make_column_selector(dtype_include=object))])
    model = make_pipeline(prepare, LogisticRegression(max_iter=1000)).fit(X_train, y_train)
    predictions = model.predict(X_test)
    return model


raw = pd.read_csv("applicants.csv")
{features}
defaults = fit(data[["age", "income", "region", "score", "defaulted"]], "defaulted")
lates = fit(data[["age", "income", "region", "late"]], "late")
'''

# Features from chains of `assign` with `np.where`, a per-store mean from a pivot table merged
# back, dummies of the channel, and a balanced logistic regression that scores probabilities.
PIVOTED = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("orders.csv")
orders = (raw.assign(big=np.where(raw["basket"] > 50, 1, 0))
          .assign(weekend=lambda frame: np.where(frame["weekday"] >= 5, 1, 0)))
{features}
per_store = orders.pivot_table(index="store", values="basket", aggfunc="mean").rename(columns={{"basket": "store_basket"}})
orders = orders.merge(per_store, left_on="store", right_index=True, how="left")
orders = pd.get_dummies(orders, columns=["channel"], dtype=int)
features = orders[["basket", "big", "weekend", "store_basket", "channel_web", "rate"]]
target = orders["returned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
{held_out}
model = LogisticRegression(class_weight="balanced", max_iter=2000).fit(X_train, y_train)
scores = model.predict_proba(X_test)[:, 1]
'''

# The prepared table goes through files (parquet and CSV) and is read back further down,
# before the split and the fit.
THROUGH_FILES = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
data.to_parquet("prepared.parquet")
data.to_csv("prepared.csv", index=False)
prepared = pd.read_parquet("prepared.parquet")
again = pd.read_csv("prepared.csv")
features = prepared[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, prepared["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
print(len(again))
'''

# Columns set in place (`frame[name] = ...`, `frame.loc[mask, name] = ...`) on the table read,
# rows sorted by a date, and the last fold of a time-series split.
IN_PLACE = '''import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import TimeSeriesSplit

data = pd.read_csv("loans.csv")
data = data.sort_values("applied_on", kind="stable", ignore_index=True)
data["score"] = data["age"] * 0.01
{features}
features = data[["age", "income", "score"]]
for train_rows, test_rows in TimeSeriesSplit(n_splits=3).split(features):
    X_train, X_test = features.iloc[train_rows], features.iloc[test_rows]
    y_train, y_test = data["defaulted"].iloc[train_rows], data["defaulted"].iloc[test_rows]
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''


# A pipeline that imputes, scales and keeps the two best features for a logistic regression,
# scored by its probabilities and the area under their ROC curve.
SELECTED = '''import pandas as pd
from sklearn.feature_selection import SelectKBest, f_classif
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0, stratify=data["defaulted"])
{held_out}
model = Pipeline([("impute", SimpleImputer(strategy="median")), ("scale", StandardScaler()),
                  ("select", SelectKBest(f_classif, k=2)), ("classify", LogisticRegression(max_iter=1000))])
model.fit(X_train, y_train)
scores = model.predict_proba(X_test)[:, 1]
print("AUC", round(roc_auc_score(y_test, scores), 3))
'''

# The prepared table is written to a file that a function of a helper module beside the
# script reads back and cleans; the classifier scores probabilities.
THROUGH_HELPER = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

from preparing import read_prepared

raw = pd.read_csv("loans.csv")
{features}
data.to_parquet("prepared.parquet")
prepared = read_prepared("prepared.parquet")
features = prepared[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, prepared["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
scores = model.predict_proba(X_test)[:, 1]
'''

PREPARING = '''import pandas as pd


def read_prepared(path):
    frame = pd.read_parquet(path)
    frame = frame.drop_duplicates(subset="applicant")
    frame = frame.sort_values("applied_on", kind="stable")
    return frame
'''

# The same helper, whose sort numbers the rows anew.
PREPARING_RELABELLED = PREPARING.replace('kind="stable")', 'kind="stable", ignore_index=True)')


def regional_loans(rows=2400, seed=11):
    """Loans whose incomes differ by region (north highest), with the day applied as text,
    incomes missing at random in 5% of the rows, and two labels that follow income and age."""
    rng = np.random.default_rng(seed)
    region = rng.choice(["north", "south", "east", "west"], rows)
    income = (rng.normal(0.0, 6.0, rows) + pd.Series(region).map(
        {"north": 70.0, "south": 45.0, "east": 52.0, "west": 40.0}).to_numpy()).round(2)
    age = rng.integers(21, 70, rows)
    days = rng.integers(0, 730, rows)
    logit = -0.12 * (income - 52.0) + 0.04 * (age - 45)
    late = -0.06 * (income - 52.0) - 0.05 * (age - 45)
    frame = pd.DataFrame({
        "applicant": [f"a{i:05d}" for i in range(rows)],
        "applied_on": (pd.Timestamp("2023-01-01") + pd.to_timedelta(days, unit="D")).strftime("%Y-%m-%d"),
        "age": age, "region": region, "income": income,
        "defaulted": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int),
        "late": (rng.random(rows) < 1 / (1 + np.exp(-late))).astype(int)})
    frame["income"] = frame["income"].where(rng.random(rows) >= 0.05)
    return frame


def regional_applicants(rows=2400, seed=12):
    """The regional loans with regions missing at random in 4% of the rows."""
    frame = regional_loans(rows, seed)
    frame["region"] = frame["region"].where(np.random.default_rng(seed + 100).random(rows) >= 0.04)
    return frame


def visits(year, rows=1500):
    """One year of visits by 500 customers in four stores: items bought (missing in 4% of the
    rows), minutes in the store (longest in s4) and the spend that follows both."""
    rng = np.random.default_rng(year)
    store = rng.choice(["s1", "s2", "s3", "s4"], rows)
    minutes = (rng.gamma(4.0, 5.0, rows) + (store == "s4") * 25.0).round(1)
    items = rng.poisson(4, rows) + 1
    spend = (4.0 * items + 0.5 * minutes + rng.normal(0.0, 3.0, rows)).round(2)
    days = rng.integers(0, 365, rows)
    frame = pd.DataFrame({
        "customer_id": [f"v{c:04d}" for c in rng.integers(0, 500, rows)], "store": store,
        "visited_on": (pd.Timestamp(f"{year}-01-01") + pd.to_timedelta(days, unit="D")).strftime("%Y-%m-%d"),
        "items": pd.array(items, dtype="Int64"), "minutes": minutes, "spend": spend})
    frame.loc[rng.random(rows) < 0.04, "items"] = pd.NA
    return frame


def orders(rows=3000, seed=13):
    """Orders in four stores: baskets, weekdays, a channel; returns follow the basket and s4."""
    rng = np.random.default_rng(seed)
    store = rng.choice(["s1", "s2", "s3", "s4"], rows)
    basket = rng.lognormal(3.3, 0.6, rows).round(2)
    logit = 0.05 * (basket - 30) + (store == "s4") * 1.0 - 0.5
    return pd.DataFrame({"order_id": [f"o{i:05d}" for i in range(rows)], "store": store, "basket": basket,
                         "weekday": rng.integers(0, 7, rows), "channel": rng.choice(["web", "shop"], rows, p=[0.6, 0.4]),
                         "returned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


LEAK, HELD_OUT_DRIFT, GROUP_GAPS = "a feature made from the label", "held-out rows filtered alone", "gaps in one group"

# The slots of the scripts over the regional loans that make `data` from `raw` and split it
# into `X_train`, `X_test`, `y_train` and `y_test`, and their plants.
LOAN_SLOTS = {"features": 'data = raw.assign(score=raw["age"] * 0.01)',
              "held_out": 'X_test, y_test = (X_test[X_test["age"] > 0], y_test[X_test["age"] > 0])'}
LOAN_PLANTS = {
    LEAK: ("features", 'data = raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["age"] < 35], y_test[X_test["age"] < 35])',
                     {"feature_drift"}),
    GROUP_GAPS: ("features", 'data = raw.assign(score=raw["age"] * 0.01, income=raw["income"].where(raw["region"] != "north"))',
                 {"feature_drift"})}

# name: (script, {file: table, or the text of a module beside the script}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail on the planted
# copy)}).
SHAPES = {
    "two yearly tables stacked, a grouped split and a regressor": (
        STACKED, {"visits_2023.csv": lambda: visits(2023), "visits_2024.csv": lambda: visits(2024)},
        {"features": 'visits = visits.assign(minutes=visits["minutes"].clip(lower=0))',
         "held_out": 'X_test, y_test = (X_test[X_test["month"] >= 1], y_test[X_test["month"] >= 1])'},
        {LEAK: ("features", 'visits = visits.assign(minutes=visits["spend"] * 0.5 + visits["minutes"] * 0.01)',
                {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["minutes"] < 15], y_test[X_test["minutes"] < 15])', {"feature_drift"}),
         GROUP_GAPS: ("features", 'visits = visits.assign(minutes=visits["minutes"].where(visits["store"] != "s4"))', {"feature_drift"})}),
    "a function of the script fits an imputing pipeline, called for two labels": (
        FITTED_TWICE, {"applicants.csv": regional_applicants},
        LOAN_SLOTS, LOAN_PLANTS),
    "assign chains with np.where, a pivot table merged back, dummies and a balanced classifier": (
        PIVOTED, {"orders.csv": orders},
        {"features": 'orders = orders.assign(rate=np.where(orders["weekday"] == 1, 0.9, 0.1))',
         "held_out": 'X_test, y_test = (X_test[X_test["basket"] > 0], y_test[X_test["basket"] > 0])'},
        {LEAK: ("features", 'orders = orders.assign(rate=np.where(orders["returned"] == 1, 0.9, 0.1))',
                {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["basket"] < 20], y_test[X_test["basket"] < 20])', {"feature_drift"})}),
    "the prepared table written to files and read back before the fit": (
        THROUGH_FILES, {"loans.csv": regional_loans},
        LOAN_SLOTS, LOAN_PLANTS),
    "columns set in place and the last fold of a time-series split": (
        IN_PLACE, {"loans.csv": regional_loans},
        {"features": 'data["income"] = data["income"].round(1)',
         "held_out": 'X_test, y_test = (X_test[X_test["age"] > 0], y_test[X_test["age"] > 0])'},
        {LEAK: ("features", 'data["score"] = data["defaulted"] * 2.0 + data["age"] * 0.01', {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["age"] < 35], y_test[X_test["age"] < 35])',
                          {"feature_drift"}),
         GROUP_GAPS: ("features", 'data.loc[data["region"] == "north", "income"] = np.nan', {"feature_drift"})}),
    "a pipeline keeps its best features, scored by probabilities and the ROC AUC": (
        SELECTED, {"loans.csv": regional_loans},
        LOAN_SLOTS, LOAN_PLANTS),
    "a file written by the script, read back and cleaned by a helper module": (
        THROUGH_HELPER, {"loans.csv": regional_loans, "preparing.py": PREPARING},
        LOAN_SLOTS, LOAN_PLANTS),
    "a file read back by a helper module that numbers its rows anew": (
        THROUGH_HELPER, {"loans.csv": regional_loans, "preparing.py": PREPARING_RELABELLED},
        LOAN_SLOTS, {plant: LOAN_PLANTS[plant] for plant in (LEAK, GROUP_GAPS)}),
}

PLANTS = [(shape, plant) for shape, (_, _, _, plants) in SHAPES.items() for plant in plants]


def slot_line(name, slot, shapes=SHAPES):
    """The line of the script that holds the slot."""
    lines = shapes[name][0].splitlines()
    (line,) = [number for number, text in enumerate(lines, 1) if "{" + slot + "}" in text]
    return line


def write_shape(folder, name, plant=None, shapes=SHAPES):
    """Writes the shape's script and tables into `folder`, with `plant` (or nothing, for the
    clean twin) in its slot: (script path, the planted statement or None)."""
    script, tables, harmless, plants = shapes[name]
    folder.mkdir(parents=True)
    for file, table in tables.items():
        if isinstance(table, str):
            (folder / file).write_text(table)
        else:
            table().to_csv(folder / file, index=False)
    slots = dict(harmless)
    planted = None
    if plant is not None:
        slot, planted, _ = plants[plant]
        slots[slot] = planted
    path = folder / "train.py"
    path.write_text(script.format(**slots))
    return path, planted
