"""More scripts a new user brings to the editor, each with slots (the catalogue's form is that of
`road_shapes_users`): a feature worked out within groups by `groupby().transform` with a lambda, a
table prepared by a chain of `.pipe` calls to the script's functions, rows split by a random
mask, dummies made apart for the training and held-out rows and aligned by `reindex`, and a
column of tags split into a list. The tables are small and seeded."""

import numpy as np
import pandas as pd

from road_shapes_users import UNIT, fitted
from road_shapes_written import HELD_OUT_DRIFT, LEAK, regional_loans

# A feature worked out within groups of rows by a lambda that pandas calls on each group.
TRANSFORMED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
data = data.dropna(subset=["income"])
''' + fitted("data", '["age", "income", "score"]', "defaulted")
TRANSFORMED_SLOTS = {"features": 'data = raw.assign(score=raw.groupby("region")["income"].transform('
                                 'lambda incomes: (incomes - incomes.mean()) / incomes.std()))'}
TRANSFORMED_PLANTS = {
    # The applicant's rate of defaults over their loans, this one among them: the label itself.
    LEAK: ("features", 'data = raw.assign(score=raw.groupby("applicant")["defaulted"].transform('
                       'lambda labels: labels.mean()))', {"target_leakage"})}

# Functions of the script that pandas calls through `.pipe`, one after the other.
PIPED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def with_score(frame):
    {score}
    return frame


def without_gaps(frame):
    frame = frame.dropna(subset=["income"])
    {income}
    return frame


raw = pd.read_csv("loans.csv")
data = raw.pipe(with_score).pipe(without_gaps)
''' + fitted("data", '["age", "income", "score"]', "defaulted")
PIPED_SLOTS = {"score": 'frame = frame.assign(score=frame["age"] * 0.01)',
               "income": 'frame = frame.assign(income=frame["income"].round(1))'}
PIPED_PLANTS = {
    LEAK: ("score", 'frame = frame.assign(score=frame["defaulted"] * 2.0 + frame["age"] * 0.01)', {"target_leakage"}),
    UNIT: ("income", 'frame = frame.assign(income=frame["income"] * 1000)', {"feature_drift"})}

# Rows split by a seeded random mask: the mask's rows train, the others are held out. The seed
# draws an ordinary split of the loans: seed 0's relates the ages to the defaults as about one
# random split in a hundred does (a concept drift p-value of 0.011, what permutations of the
# split give too), which the concept drift test rightly reports on a clean script.
MASKED = '''import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier

raw = pd.read_csv("loans.csv")
{features}
mask = np.random.default_rng(1).random(len(data)) < 0.75
train, test = data[mask], data[~mask]
{held_out}
columns = ["age", "income", "score"]
model = RandomForestClassifier(n_estimators=50, random_state=0).fit(train[columns], train["defaulted"])
predictions = model.predict(test[columns])
print((predictions == test["defaulted"]).mean())
'''
SPLIT_SLOTS = {"features": 'data = raw.dropna(subset=["income"]).assign(score=raw["age"] * 0.01)',
               "held_out": 'test = test[test["age"] > 0]'}
SPLIT_PLANTS = {
    LEAK: ("features", 'data = raw.dropna(subset=["income"]).assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)',
           {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", 'test = test[test["age"] < 35]', {"feature_drift"})}

# Dummies of the region made apart for each side of the split; the held-out columns are set to
# the training ones, a region the held-out rows lack filled with zeros.
DUMMIES_APART = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
train, test = train_test_split(data, test_size=0.25, random_state=0)
{held_out}
columns = ["age", "income", "region", "score"]
X_train = pd.get_dummies(train[columns], columns=["region"], dtype=float)
X_test = pd.get_dummies(test[columns], columns=["region"], dtype=float).reindex(columns=X_train.columns, fill_value=0.0)
model = LogisticRegression(max_iter=1000).fit(X_train, train["defaulted"])
predictions = model.predict(X_test)
print((predictions == test["defaulted"]).mean())
'''
DUMMIES_PLANTS = {
    LEAK: SPLIT_PLANTS[LEAK],
    # The held-out rows of one region left out: its dummy column is all zeros there.
    HELD_OUT_DRIFT: ("held_out", 'test = test[test["region"] != "north"]', {"feature_drift"})}

# Orders whose tags are one text joined by "|": the first tag is read as the order's.
TAGGED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

orders = pd.read_csv("orders.csv")
{tag}
orders = orders.assign(gift=(orders["tag"] == "gift").astype(int))
''' + fitted("orders", '["items", "amount", "gift"]', "returned")
# The list of its first tag exploded: one row an order.
TAGGED_SLOTS = {"tag": 'orders = orders.assign(tag=orders["tags"].str.split("|").str[:1]).explode("tag")'}
TAGGED_PLANTS = {
    # Every tag made a row of its own: the orders of several tags repeat.
    "orders repeated by their tags": ("tag", 'orders = orders.assign(tag=orders["tags"].str.split("|")).explode("tag")',
                                      {"duplicate_rows", "duplicate_record_ids"})}


def tagged_orders(rows=1600, seed=31):
    """Orders of a few items, their amount, one to three tags and returns that follow the amount."""
    rng = np.random.default_rng(seed)
    items = rng.integers(1, 8, rows)
    amount = (items * rng.gamma(4.0, 6.0, rows)).round(2)
    names = np.array(["gift", "sale", "express", "bulk", "repeat"])
    tags = ["|".join(rng.choice(names, rng.integers(1, 4), replace=False)) for _ in range(rows)]
    logit = 3.0 * (amount - amount.mean()) / amount.std()
    return pd.DataFrame({"order_id": [f"o{i:05d}" for i in range(rows)], "items": items, "amount": amount,
                         "tags": tags, "returned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


LOANS = {"loans.csv": regional_loans}
# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, stand-in libraries).
SHAPES = {
    "a feature worked out within groups by groupby().transform with a lambda": (
        {"train.py": TRANSFORMED, **LOANS}, TRANSFORMED_SLOTS, TRANSFORMED_PLANTS, {}),
    "a table prepared by a chain of .pipe calls to the script's functions": (
        {"train.py": PIPED, **LOANS}, PIPED_SLOTS, PIPED_PLANTS, {}),
    "rows split by a seeded random mask": ({"train.py": MASKED, **LOANS}, SPLIT_SLOTS, SPLIT_PLANTS, {}),
    "dummies made apart for the training and held-out rows, aligned by reindex": (
        {"train.py": DUMMIES_APART, **LOANS}, SPLIT_SLOTS, DUMMIES_PLANTS, {}),
    "a column of tags split into a list, its first tag read": (
        {"train.py": TAGGED, "orders.csv": tagged_orders}, TAGGED_SLOTS, TAGGED_PLANTS, {}),
}
