"""Scripts of the shapes data scientists write, each as a planted copy and a clean twin.

A shape is a script (and, for one, a helper module beside it) with one `{line}` slot; the
planted copy fills it with the faulty re-assignment, the clean twin with a harmless one. The
tables are small and seeded: the same shape gives the same findings."""

import numpy as np
import pandas as pd

PIPELINE = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

raw = pd.read_csv("loans.csv")
if "income" in raw.columns:
    data = {line}
else:
    data = raw
features = data[["age", "income", "region"]]
target = data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
prepare = ColumnTransformer([("numbers", StandardScaler(), ["age", "income"]),
                             ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
model = Pipeline([("prepare", prepare), ("classify", LogisticRegression(max_iter=1000))])
model = model.fit(X_train, y_train)
predictions = model.predict(X_test)
'''

MERGE = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

customers = pd.read_csv("customers.csv")
known = customers["tenure"] >= 0
customers = customers[known]
plans = pd.DataFrame({{"plan": ["basic", "plus", "pro"], "fee": [5.0, 10.0, 20.0]}})
data = {line}
features = data[["age", "tenure", "fee"]]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

GROUPBY = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

payments = pd.read_csv("payments.csv")
payments = payments.assign(mean_amount=payments.groupby("customer_id")["amount"].transform("mean"))
payments = {line}
features = payments[["amount", "mean_amount", "visits", "rate"]]
target = payments["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

HELPER_SCRIPT = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from cleaning import clean

raw = pd.read_csv("accounts.csv")
data = clean(raw)
features = data[["age", "income", "tenure"]]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

HELPER = '''import pandas as pd


def clean(frame):
    frame = frame.assign(age=frame["age"].clip(18, 90))
    frame = {line}
    return frame
'''

TWO_MODELS = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import train_test_split

raw = pd.read_csv("members.csv")
data = {line}
features = data[["age", "visits", "tenure"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["churned"], test_size=0.25, random_state=0)
classifier = LogisticRegression(max_iter=1000).fit(X_train, y_train)
S_train, S_test, s_train, s_test = train_test_split(features, data["spend"], test_size=0.25, random_state=0)
regressor = Ridge(alpha=1.0).fit(S_train, s_train)
spend_predictions = regressor.predict(S_test)
'''

MAIN_BLOCK = '''import argparse
import sys

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def load(path):
    frame = pd.read_csv(path)
    frame = {line}
    return frame


def main(argv):
    parser = argparse.ArgumentParser(description="Fits the default model.")
    parser.add_argument("data", nargs="?", default="loans.csv")
    parser.add_argument("--test-size", type=float, default=0.25)
    args = parser.parse_args(argv)
    data = load(args.data)
    features = data[["age", "income"]]
    target = data["defaulted"]
    X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=args.test_size, random_state=0)
    model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    predictions = model.predict(X_test)
    print((predictions == y_test).mean())


if __name__ == "__main__":
    main(sys.argv[1:])
'''

GRID_SEARCH = '''import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import GridSearchCV, train_test_split

raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
search = GridSearchCV(RandomForestClassifier(n_estimators=20, random_state=0), {{"max_depth": [3, 5]}}, cv=3)
search.fit(X_train, y_train)
predictions = search.predict(X_test)
print(search.best_params_)
'''

GRID_BEST = '''import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import GridSearchCV, train_test_split

raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
search = GridSearchCV(RandomForestClassifier(n_estimators=20, random_state=0), {{"max_depth": [3, 5]}}, cv=3)
search.fit(X_train, y_train)
model = search.best_estimator_
predictions = model.predict(X_test)
print(search.best_params_)
'''

MODEL_DICT = '''import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
models = {{"forest": RandomForestClassifier(n_estimators=20, random_state=0),
          "logistic": LogisticRegression(max_iter=1000)}}
scores = {{}}
for name, m in models.items():
    m.fit(X_train, y_train)
    scores[name] = (m.predict(X_test) == y_test).mean()
models["forest"].fit(X_train, y_train)
predictions = models["forest"].predict(X_test)
print(scores)
'''

PIPE_STEPS = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
pipe = Pipeline([("scale", StandardScaler()), ("classify", LogisticRegression(max_iter=1000))])
pipe.fit(X_train, y_train)
classifier = pipe.named_steps["classify"]
last = pipe[-1]
predictions = pipe.predict(X_test)
print(classifier.coef_, last is classifier)
'''

DATES = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_parquet("subscribers.parquet")
data = raw.assign(days=(pd.Timestamp("2024-06-01") - raw["signup"]).dt.days)
data = {line}
features = data[["age", "days"]]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

IMBALANCE = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income"]]
target = data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

FORMULA_OLS = '''from pathlib import Path

import pandas as pd
import statsmodels.formula.api as smf
from sklearn.model_selection import train_test_split

raw = pd.read_csv(Path(__file__).resolve().parent / "loans.csv")
data = {line}
train, test = train_test_split(data, test_size=0.25, random_state=0)
fitted = smf.ols("income ~ age + C(region)", data=train).fit()
predictions = fitted.predict(test)
print(fitted.rsquared)
'''

LOGIT_MAIN = '''import sys

import pandas as pd
import statsmodels.api as sm
from sklearn.model_selection import train_test_split


def main():
    raw = pd.read_csv("loans.csv")
    data = {line}
    X = sm.add_constant(data[["age", "income"]])
    X_train, X_test, y_train, y_test = train_test_split(X, data["defaulted"], test_size=0.25, random_state=0)
    fitted = sm.Logit(y_train, X_train).fit(disp=0)
    predictions = fitted.predict(X_test)
    print(fitted.prsquared)
    return 0


if __name__ == "__main__":
    sys.exit(main())
'''

# A grid search and a cross-validation over an imputing pipeline, fitted in worker processes
# (`jobs` names them) or in the script's own.
SEARCH = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.model_selection import GridSearchCV, cross_val_score, train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

raw = pd.read_csv("applicants.csv")
data = {{line}}
features = data[["age", "income", "region", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
numbers = Pipeline([("impute", SimpleImputer(strategy="median")), ("scale", StandardScaler())])
regions = Pipeline([("impute", SimpleImputer(strategy="most_frequent")),
                    ("encode", OneHotEncoder(handle_unknown="ignore"))])
prepare = ColumnTransformer([("numbers", numbers, ["age", "income", "score"]), ("regions", regions, ["region"])])
model = Pipeline([("prepare", prepare), ("classify", RandomForestClassifier(n_estimators=20, random_state=0))])
scores = cross_val_score(model, X_train, y_train, cv=3{jobs})
search = GridSearchCV(model, {{{{"classify__max_depth": [3, 5]}}}}, cv=3{jobs})
search.fit(X_train, y_train)
predictions = search.predict(X_test)
print(scores.mean(), search.best_params_)
'''
WORKER_SEARCH = SEARCH.format(jobs=", n_jobs=2")
IN_PROCESS_SEARCH = SEARCH.format(jobs="")

BESIDE_SCRIPT = '''import os

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

HERE = os.path.dirname(os.path.abspath(__file__))
raw = pd.read_csv(os.path.join(HERE, "data", "loans.csv"))
data = {line}
features = data[["age", "income"]]
target = data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

CHANGES_FOLDER = '''import os
from pathlib import Path

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

os.chdir(Path(__file__).resolve().parent / "data")
raw = pd.read_csv("loans.csv")
data = {line}
features = data[["age", "income"]]
target = data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
pd.DataFrame({{"prediction": predictions}}).to_csv("predictions.csv", index=False)
'''

FEATURES = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

orders = pd.read_csv("orders.csv")
orders = orders.assign(mean_basket=orders.groupby("customer_id")["basket"].transform("mean"))
orders = orders.assign(band=pd.cut(orders["basket"], bins=[0, 20, 50, 100, 10000]))
orders = orders.assign(big_weekend=orders.apply(lambda row: int(row["basket"] > 50 and row["weekday"] >= 5), axis=1))
orders = pd.get_dummies(orders, columns=["channel"], dtype=int)
stores = pd.DataFrame({{"store": ["s1", "s2", "s3", "s4"], "size": [120.0, 80.0, 200.0, 50.0]}})
data = {line}
features = data[["mean_basket", "big_weekend", "size", "channel_web"]]
target = data["returned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

CHATTY = '''import logging
import warnings

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from tqdm import tqdm

logging.basicConfig(level=logging.DEBUG, format="%(asctime)s %(levelname)s %(message)s")
log = logging.getLogger("train")
raw = pd.read_csv("loans.csv")
data = {line}
log.info("read %d rows", len(data))
for column in tqdm(["age", "income", "region"], desc="columns"):
    print(column, data[column].nunique())
    log.debug("column %s", column)
if data["income"].isna().any():
    warnings.warn("income has missing cells")
warnings.warn("the region list is old", DeprecationWarning)
for i in tqdm(range(2000), mininterval=0):
    if i % 100 == 0:
        print("step", i, flush=True)
features = data[["age", "income"]]
target = data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
log.warning("fitted %s", model)
predictions = model.predict(X_test)
print(predictions[:20])
'''


# A frame split whole; its columns are picked where the model is fitted and where it scores a
# filtered part of the held-out rows, and the held-out label is read only after the scoring.
SPLIT_FRAME = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

orders = pd.read_csv("orders.csv")
orders = orders.assign(mean_basket=orders.groupby("customer_id")["basket"].transform("mean"))
orders = {line}
train, test = train_test_split(orders, test_size=0.3, random_state=0)
test = test[test["basket"] > 0]
columns = ["basket", "mean_basket", "weekday", "channel"]
prepare = ColumnTransformer([("numbers", StandardScaler(), ["basket", "mean_basket", "weekday"]),
                             ("kinds", OneHotEncoder(handle_unknown="ignore"), ["channel"])])
model = Pipeline([("prepare", prepare), ("classify", LogisticRegression(max_iter=1000))])
model.fit(train[columns], train["returned"])
predictions = model.predict(test[columns])
print((predictions == test["returned"]).mean())
'''


# Features from a date parsed from text, a per-customer mean, bins and a left merge that
# leaves gaps, fitted through a pipeline of a column transformer and gradient boosting; the
# held-out rows alone pass through one more line, and their label is read only after the
# model has scored them: popped from the table, or read in the metric's line.
HELD_OUT = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.metrics import accuracy_score
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder

orders = pd.read_csv("orders.csv")
orders = orders.assign(ordered=pd.to_datetime(orders["ordered_on"], format="%Y-%m-%d"))
orders = orders.assign(month=orders["ordered"].dt.month)
orders = orders.assign(mean_basket=orders.groupby("customer_id")["basket"].transform("mean"))
orders = orders.assign(band=pd.cut(orders["basket"], bins=[0, 20, 50, 100, 100000], labels=["s", "m", "l", "xl"]))
promos = pd.DataFrame({{"store": ["s1", "s2"], "discount": [0.1, 0.25]}})
orders = orders.merge(promos, on="store", how="left")
train, test = train_test_split(orders, test_size=0.3, random_state=0)
test = {line}
columns = ["basket", "mean_basket", "month", "discount", "band", "channel"]
prepare = ColumnTransformer([("numbers", "passthrough", ["basket", "mean_basket", "month", "discount"]),
                             ("kinds", OneHotEncoder(handle_unknown="ignore"), ["band", "channel"])])
model = Pipeline([("prepare", prepare), ("classify", HistGradientBoostingClassifier(max_iter=50, random_state=0))])
model.fit(train[columns], train["returned"])
predictions = model.predict(test[columns])
{{read}}
'''
HELD_OUT_POPPED = HELD_OUT.replace("{{read}}", 'y_test = test.pop("returned")\nprint(accuracy_score(y_test, predictions))')
HELD_OUT_IN_METRIC = HELD_OUT.replace("{{read}}", 'print(accuracy_score(test["returned"], predictions))')


# The same road through a helper module beside the script: it builds the features and
# filters the held-out part of a stratified split, whose label the script reads only in its
# metric's line, after the scoring.
HELD_OUT_HELPER_SCRIPT = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from cleaning import build, held_out

raw = pd.read_csv("loans.csv")
data = build(raw)
train, test = train_test_split(data, test_size=0.25, random_state=0, stratify=data["defaulted"])
test = held_out(test)
model = LogisticRegression(max_iter=1000).fit(train[["age", "income", "debt"]], train["defaulted"])
scores = model.predict_proba(test[["age", "income", "debt"]])[:, 1]
labels = model.predict(test[["age", "income", "debt"]])
print((labels == test["defaulted"]).mean())
'''

HELD_OUT_HELPER = '''def build(frame):
    frame = frame.assign(debt=frame["income"] * 0.3 + frame["age"] * 0.1)
    return frame


def held_out(frame):
    frame = {line}
    return frame
'''


def loans(rows=2000, seed=1):
    rng = np.random.default_rng(seed)
    age = rng.integers(21, 70, rows)
    region = rng.choice(["north", "south", "east"], rows)
    income = rng.normal(48.0, 10.0, rows).round(2)
    logit = -0.25 * (income - 48.0) + 0.1 * (age - 45)
    return pd.DataFrame({"age": age, "region": region, "income": income,
                         "defaulted": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def customers(rows=4000, seed=2):
    rng = np.random.default_rng(seed)
    tenure = rng.integers(0, 20, rows)
    age = rng.integers(18, 80, rows)
    logit = -0.3 * (tenure - 9.5) + 0.03 * (age - 49)
    return pd.DataFrame({"customer_id": [f"c{i:05d}" for i in range(rows)], "age": age, "tenure": tenure,
                         "plan": rng.choice(["basic", "plus", "pro"], rows, p=[0.5, 0.3, 0.2]),
                         "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def payments(rows=3000, seed=3):
    """Payments of 800 customers: a customer id that repeats, log-normal amounts, a rare
    (about 4%) disputed flag, and a churn label that follows how often the customer visits."""
    rng = np.random.default_rng(seed)
    customer = rng.integers(0, 800, rows)
    habit = rng.integers(1, 9, 800)
    churned = (rng.random(800) < 1 / (1 + np.exp(0.6 * (habit - 4.5)))).astype(int)[customer]
    return pd.DataFrame({"customer_id": [f"p{c:04d}" for c in customer],
                         "amount": rng.lognormal(3.0, 1.5, rows).round(2),
                         "visits": habit[customer] + rng.integers(-1, 2, rows),
                         "disputed": (rng.random(rows) < 0.04).astype(int), "churned": churned})


def accounts(rows=4000, seed=4):
    """Accounts whose income is missing in 30% of the rows, at random."""
    rng = np.random.default_rng(seed)
    tenure = rng.integers(0, 20, rows)
    income = rng.normal(50.0, 10.0, rows).round(2)
    logit = -0.3 * (tenure - 9.5) - 0.08 * (income - 50.0)
    income[rng.random(rows) < 0.3] = np.nan
    return pd.DataFrame({"age": rng.integers(18, 80, rows), "income": income, "tenure": tenure,
                         "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def members(rows=2000, seed=5):
    rng = np.random.default_rng(seed)
    region = rng.choice(["north", "south", "east", "west"], rows)
    visits = rng.poisson(5, rows)
    tenure = rng.integers(0, 15, rows)
    logit = -0.5 - 0.1 * (tenure - 7) + (region == "north") * -1.5
    return pd.DataFrame({"age": rng.integers(18, 80, rows), "region": region, "visits": visits, "tenure": tenure,
                         "spend": (20.0 + 3.0 * visits + rng.normal(0.0, 4.0, rows)).round(2),
                         "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def subscribers(rows=3000, seed=6):
    """Subscribers with their sign-up instant; churn rises with the days since sign-up."""
    rng = np.random.default_rng(seed)
    signup = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D")
    days = (pd.Timestamp("2024-06-01") - signup).days.to_numpy()
    logit = 0.006 * (days - 870)
    return pd.DataFrame({"signup": signup, "age": rng.integers(18, 80, rows),
                         "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def applicants(rows=2000, seed=7):
    """Loan applicants with missing incomes (10%) and missing regions (5%), at random."""
    frame = loans(rows, seed)
    rng = np.random.default_rng(seed + 100)
    frame["income"] = frame["income"].where(rng.random(rows) >= 0.1)
    frame["region"] = frame["region"].where(rng.random(rows) >= 0.05)
    return frame


def orders(rows=3000, seed=8):
    """Orders of 900 customers in four stores: baskets, weekdays, a sales channel; returns
    follow the basket and the store."""
    rng = np.random.default_rng(seed)
    store = rng.choice(["s1", "s2", "s3", "s4"], rows)
    basket = rng.lognormal(3.3, 0.8, rows).round(2)
    logit = 0.12 * (basket - 30) + (store == "s4") * 1.5
    return pd.DataFrame({"order_id": [f"o{i:05d}" for i in range(rows)],
                         "customer_id": [f"k{c:04d}" for c in rng.integers(0, 900, rows)], "store": store,
                         "basket": basket, "weekday": rng.integers(0, 7, rows),
                         "channel": rng.choice(["web", "shop"], rows, p=[0.6, 0.4]),
                         "returned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def dated_orders(rows=3000, seed=9):
    """The orders with the day of each order written as text."""
    frame = orders(rows, seed)
    days = np.random.default_rng(seed + 100).integers(0, 365, rows)
    frame.insert(3, "ordered_on", (pd.Timestamp("2024-01-01") + pd.to_timedelta(days, unit="D")).strftime("%Y-%m-%d"))
    return frame


def distinct_loans(rows=2000, seed=1):
    """The loans without the few rows that the seeded draw repeats exactly."""
    return loans(rows, seed).drop_duplicates(ignore_index=True)


# name: (script, helper module or None, table file, table, planted line, harmless line, the
# line of the slot in its file, the tests one of which must fail on the planted copy).
SHAPES = {
    "pipeline, a unit change on one branch": (
        PIPELINE, None, "loans.csv", loans,
        'raw.assign(income=raw["income"] * 1000)', 'raw.assign(income=raw["income"].round(1))', 10,
        {"feature_drift"}),
    "merge that repeats rows": (
        MERGE, None, "customers.csv", customers,
        'pd.merge(customers, pd.concat([plans, plans.head(1)]), on="plan")', 'pd.merge(customers, plans, on="plan")',
        9, {"duplicate_rows", "duplicate_record_ids"}),
    "groupby feature from the target": (
        GROUPBY, None, "payments.csv", payments,
        'payments.assign(rate=payments.groupby("customer_id")["churned"].transform("mean"))',
        'payments.assign(rate=payments.groupby("customer_id")["visits"].transform("mean"))', 7,
        {"target_leakage"}),
    "helper fills missing income with 0": (
        HELPER_SCRIPT, HELPER, "accounts.csv", accounts,
        'frame.assign(income=frame["income"].fillna(0))', 'frame.dropna(subset=["income"])', 6,
        {"feature_drift"}),
    "two models, labels flipped for one group": (
        TWO_MODELS, None, "members.csv", members,
        'raw.assign(churned=np.where(raw["region"] == "north", 1 - raw["churned"], raw["churned"]))',
        'raw.assign(churned=raw["churned"].astype(int))', 7,
        {"feature_drift", "target_drift"}),
    "main block that parses its arguments": (
        MAIN_BLOCK, None, "loans.csv", loans,
        'frame.assign(income=frame["income"] * 1000)', 'frame.assign(income=frame["income"].round(1))', 11,
        {"feature_drift"}),
    "grid search on a feature made from the label": (
        GRID_SEARCH, None, "loans.csv", loans,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 6,
        {"target_leakage"}),
    "grid search whose best estimator predicts": (
        GRID_BEST, None, "loans.csv", loans,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 6,
        {"target_leakage"}),
    "models in a dict, fitted in a loop and picked by key": (
        MODEL_DICT, None, "loans.csv", loans,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 7,
        {"target_leakage"}),
    "pipeline steps read by name and by position": (
        PIPE_STEPS, None, "loans.csv", loans,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 8,
        {"target_leakage"}),
    "parquet table, days since a date in hours": (
        DATES, None, "subscribers.parquet", subscribers,
        'data.assign(days=data["days"] * 24)', 'data.assign(days=data["days"].clip(lower=0))', 7,
        {"feature_drift"}),
    "label imbalance from a concat": (
        IMBALANCE, None, "loans.csv", loans,
        'pd.concat([raw[raw["defaulted"] == 0], raw[raw["defaulted"] == 1].head(30)])', 'pd.concat([raw[raw["defaulted"] == 0], raw[raw["defaulted"] == 1]])', 6,
        {"feature_drift", "model_accuracy"}),
    "statsmodels formula on a table read through pathlib": (
        FORMULA_OLS, None, "loans.csv", loans,
        'raw.assign(income=raw["income"] * 1000)', 'raw.assign(income=raw["income"].round(1))', 8,
        {"feature_drift"}),
    "statsmodels logit in a main that exits with its status": (
        LOGIT_MAIN, None, "loans.csv", loans,
        'raw.assign(age=raw["age"] * 12)', 'raw.assign(age=raw["age"].clip(lower=21))', 10, {"feature_drift"}),
    "grid search and cross-validation in worker processes over an imputing pipeline": (
        WORKER_SEARCH, None, "applicants.csv", applicants,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 10,
        {"target_leakage"}),
    "grid search and cross-validation over an imputing pipeline in the script's process": (
        IN_PROCESS_SEARCH, None, "applicants.csv", applicants,
        'raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', 'raw.assign(score=raw["age"] * 0.01)', 10,
        {"target_leakage"}),
    "table read by a path made from the script's own folder": (
        BESIDE_SCRIPT, None, "data/loans.csv", loans,
        'raw.assign(income=raw["income"] * 1000)', 'raw.assign(income=raw["income"].round(1))', 9,
        {"feature_drift"}),
    "script that changes its working folder before it reads": (
        CHANGES_FOLDER, None, "data/loans.csv", loans,
        'raw.assign(income=raw["income"] * 1000)', 'raw.assign(income=raw["income"].round(1))', 10,
        {"feature_drift"}),
    "features from transform, cut, a row-wise apply and dummies, then a many-to-many merge": (
        FEATURES, None, "orders.csv", orders,
        'pd.merge(orders, pd.concat([stores, stores.assign(size=stores["size"] / 2).head(2)]), on="store")',
        'pd.merge(orders, stores, on="store", validate="many_to_one")', 11,
        {"duplicate_record_ids"}),
    "logging, warnings, progress bars and prints all through": (
        CHATTY, None, "loans.csv", loans,
        'raw.assign(income=raw["income"] * 1000)', 'raw.assign(income=raw["income"].round(1))', 12,
        {"feature_drift"}),
    "frame split whole, columns picked at fit and predict, a filter over the held-out rows": (
        SPLIT_FRAME, None, "orders.csv", orders,
        'orders.assign(weekday=orders["weekday"] * 24)', 'orders.assign(weekday=orders["weekday"].clip(0, 6))', 10,
        {"feature_drift"}),
    "held-out rows filtered alone, their label popped after the scoring": (
        HELD_OUT_POPPED, None, "orders.csv", dated_orders,
        'test[test["basket"] < 40]', 'test[test["basket"] > 0]', 17, {"feature_drift"}),
    "held-out rows filtered alone, their label read in the metric's line": (
        HELD_OUT_IN_METRIC, None, "orders.csv", dated_orders,
        'test[test["basket"] < 40]', 'test[test["basket"] > 0]', 17, {"feature_drift"}),
    "helper module filters the held-out rows, their label read in the metric's line": (
        HELD_OUT_HELPER_SCRIPT, HELD_OUT_HELPER, "loans.csv", distinct_loans,
        'frame[frame["income"] < 45]', 'frame[frame["income"] > 0]', 7, {"feature_drift"}),
}


def write_shape(folder, name, planted):
    """Writes the shape's script, helper and table into `folder`: (script path, the file of the
    slot, the slot's code)."""
    script, helper, table_file, table, bad, good, _, _ = SHAPES[name]
    folder.mkdir(parents=True)
    line = bad if planted else good
    (folder / table_file).parent.mkdir(parents=True, exist_ok=True)
    if table_file.endswith(".parquet"):
        table().to_parquet(folder / table_file)
    else:
        table().to_csv(folder / table_file, index=False)
    path = folder / "train.py"
    if helper is None:
        path.write_text(script.format(line=line))
        return path, path, line
    path.write_text(script)
    (folder / "cleaning.py").write_text(helper.format(line=line))
    return path, folder / "cleaning.py", line
