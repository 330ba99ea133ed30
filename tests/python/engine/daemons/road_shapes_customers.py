"""Scripts a new user brings to the editor over customers' tables, each with slots: orders
counted and summed by `groupby().agg()` up to a cutoff and merged into the customers whose churn
after it is the label, a label made by `np.where` from the days a payment was late, a
`ColumnTransformer` in a `Pipeline` scored by `cross_val_score` before its fit, and purchases
pivoted wide by `pivot_table` per customer and merged into the customers, and reviews rated one
by one by an LLM service that the script posts to over HTTP with `requests` (the address in
`REVIEW_RATER_URL`). The tables are small and seeded: the same shape gives the same findings."""

import functools

import numpy as np
import pandas as pd

from road_shapes_users import RATED_PLANTS, RATED_SLOTS, fitted, reviews
from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, LOAN_PLANTS, LOAN_SLOTS, regional_loans

FUTURE = "orders after the cutoff counted"
REPEATED = "one row a customer and month"
SOURCE_KEPT = "the column the label was cut from kept among the features"


@functools.cache
def shop(customers=600, seed=33):
    """A year of orders of `customers` customers and the customers themselves: each orders at a
    rate of its own (every one ordered before October); a customer who churned (the more likely the rarer its orders: about a
    third of them) orders nothing from October on. (Under seed 31 the script's random split
    puts a chance share of one band of spend's churners among the held-out customers: the
    concept drift test's p-value of 0.0068 for it, scipy's summed chi-square over the same
    bins, is what permutations of the split give too, 0.006, below the level of 0.0125 for four
    features.)"""
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 75, customers)
    rate = 0.4 + rng.gamma(2.0, 1.0, customers)
    churned = rng.random(customers) < 1 / (1 + np.exp(-(5.2 - 3.0 * rate)))
    rows = []
    for customer in range(customers):
        for month in range(1, 13):
            if churned[customer] and month >= 10:
                continue
            for _ in range(rng.poisson(rate[customer])):
                rows.append((f"c{customer:04d}", f"2024-{month:02d}-{rng.integers(1, 29):02d}",
                             round(float(rng.lognormal(3.0, 0.5)), 2)))
    orders = pd.DataFrame(rows, columns=["customer", "ordered_on", "amount"])
    orders = orders.sample(frac=1.0, random_state=seed).reset_index(drop=True)
    people = pd.DataFrame({"customer": [f"c{c:04d}" for c in range(customers)], "age": age,
                           "churned": churned.astype(int)})
    return orders, people


# The customers' orders before the cutoff, counted and summed per customer and merged into the
# customers; the label is whether they churned after it.
CHURN = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

orders = pd.read_csv("orders.csv", parse_dates=["ordered_on"])
customers = pd.read_csv("customers.csv")
cutoff = pd.Timestamp("2024-10-01")
{history}
per_customer = history.groupby("customer").agg(orders=("amount", "size"), spend=("amount", "sum"),
                                               last_order=("ordered_on", "max")).reset_index()
per_customer = per_customer.assign(days_since=(cutoff - per_customer["last_order"]).dt.days)
data = customers.merge(per_customer, on="customer", how="left")
data = data.assign(orders=data["orders"].fillna(0), spend=data["spend"].fillna(0.0),
                   days_since=data["days_since"].fillna(365))
''' + fitted("data", '["age", "orders", "spend", "days_since"]', "churned")
CHURN_SLOTS = {"history": 'history = orders[orders["ordered_on"] < cutoff]'}
CHURN_PLANTS = {FUTURE: ("history", 'history = orders[orders["ordered_on"] < pd.Timestamp("2025-01-01")]',
                         {"target_leakage"})}


def late_loans():
    """The regional loans with the days their first payment was late (longer for lower incomes
    and younger applicants): about half of them more than 30."""
    frame = regional_loans()
    rng = np.random.default_rng(41)
    scale = np.exp(3.2 - 0.1 * (frame["income"].fillna(52.0) - 52.0) - 0.03 * (frame["age"] - 45))
    return frame.assign(days_late=(scale * rng.lognormal(0.0, 0.4, len(frame))).round().astype(int))


# The label is made by np.where from the days late; the features are picked on a line of their own.
CUT_LABEL = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

loans = pd.read_csv("loans.csv")
loans["late_payer"] = np.where(loans["days_late"] > 30, 1, 0)
loans = loans.dropna(subset=["income"])
{features}
X_train, X_test, y_train, y_test = train_test_split(features, loans["late_payer"], test_size=0.25, random_state=0)
{held_out}
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
CUT_SLOTS = {"features": 'features = loans[["age", "income"]]', "held_out": LOAN_SLOTS["held_out"]}
CUT_PLANTS = {SOURCE_KEPT: ("features", 'features = loans[["age", "income", "days_late"]]', {"target_leakage"}),
              HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT]}

# A column transformer in a pipeline, its folds scored by cross_val_score, then fitted on a split.
SCORED = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score, train_test_split
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

raw = pd.read_csv("loans.csv")
{features}
X, y = data[["age", "income", "region", "score"]], data["defaulted"]
encode = ColumnTransformer([("numbers", make_pipeline(SimpleImputer(strategy="median"), StandardScaler()),
                             ["age", "income", "score"]),
                            ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
pipeline = Pipeline([("encode", encode), ("classify", LogisticRegression(max_iter=1000))])
scores = cross_val_score(pipeline, X, y, cv=5, scoring="roc_auc")
print(scores.mean())
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
{held_out}
model = pipeline.fit(X_train, y_train)
predictions = model.predict(X_test)
'''


@functools.cache
def purchases(customers=500, seed=32):
    """Three months of purchases by `customers` customers in three categories, and the customers,
    whose answer to a mailing follows what they spent on books."""
    rng = np.random.default_rng(seed)
    rows = []
    for customer in range(customers):
        for month in ("2024-01", "2024-02", "2024-03"):
            for category in rng.choice(["books", "games", "garden"], rng.integers(1, 4), replace=False):
                rows.append((f"c{customer:04d}", month, category, round(float(rng.gamma(2.0, 15.0)), 2)))
    bought = pd.DataFrame(rows, columns=["customer", "month", "category", "amount"])
    books = bought[bought["category"] == "books"].groupby("customer")["amount"].sum()
    books = books.reindex([f"c{c:04d}" for c in range(customers)], fill_value=0.0).to_numpy()
    responded = rng.random(customers) < 1 / (1 + np.exp(-(-1.5 + 0.02 * books)))
    people = pd.DataFrame({"customer": [f"c{c:04d}" for c in range(customers)],
                           "age": rng.integers(18, 75, customers), "responded": responded.astype(int)})
    return bought.sample(frac=1.0, random_state=seed).reset_index(drop=True), people


# Purchases pivoted wide, one column a category, and merged into the customers.
PIVOTED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

bought = pd.read_csv("purchases.csv")
customers = pd.read_csv("customers.csv")
{wide}
data = customers.merge(wide, on="customer", how="left").fillna(0.0)
''' + fitted("data", '["age", "books", "games", "garden"]', "responded")
PIVOT_SLOTS = {"wide": 'wide = bought.pivot_table(index="customer", columns="category", values="amount", '
                       'aggfunc="sum", fill_value=0.0).reset_index()'}
PIVOT_PLANTS = {REPEATED: ("wide", 'wide = bought.pivot_table(index=["customer", "month"], columns="category", '
                                   'values="amount", aggfunc="sum", fill_value=0.0).reset_index()',
                           {"duplicate_rows", "duplicate_record_ids"})}

# Each review rated by a chat-completions service the script posts to; the rating is a feature.
POSTED = '''import os

import pandas as pd
import requests
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

RATER = os.environ["REVIEW_RATER_URL"]


def rate(text):
    reply = requests.post(RATER, timeout=30, json={{"model": "gpt-4o-mini", "temperature": 0, "messages": [
        {{"role": "system", "content": "Rate the review's sentiment from 1 to 5; answer the number only."}},
        {{"role": "user", "content": text}}]}})
    reply.raise_for_status()
    return float(reply.json()["choices"][0]["message"]["content"])


reviews = pd.read_csv("reviews.csv")
{rated}
''' + fitted("reviews", '["stars", "words", "sentiment"]', "returned")

# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, no stand-in libraries).
SHAPES = {
    "orders aggregated by groupby().agg() up to a cutoff and merged into the customers": (
        {"train.py": CHURN, "orders.csv": lambda: shop()[0], "customers.csv": lambda: shop()[1]},
        CHURN_SLOTS, CHURN_PLANTS, {}),
    "a label made by np.where from the days late": (
        {"train.py": CUT_LABEL, "loans.csv": late_loans}, CUT_SLOTS, CUT_PLANTS, {}),
    "a column transformer pipeline scored by cross_val_score before its fit": (
        {"train.py": SCORED, "loans.csv": regional_loans}, LOAN_SLOTS,
        {LEAK: LOAN_PLANTS[LEAK], HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT], GROUP_GAPS: LOAN_PLANTS[GROUP_GAPS]}, {}),
    "purchases pivoted wide by pivot_table and merged into the customers": (
        {"train.py": PIVOTED, "purchases.csv": lambda: purchases()[0], "customers.csv": lambda: purchases()[1]},
        PIVOT_SLOTS, PIVOT_PLANTS, {}),
    "reviews rated one by one by an LLM service posted to with requests": (
        {"train.py": POSTED, "reviews.csv": lambda: reviews(rows=600)}, RATED_SLOTS, RATED_PLANTS, {}),
}
