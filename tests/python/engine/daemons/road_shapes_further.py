"""Further shapes of script over the seeded regional loans, as people write them: cells
filled and set in place (`fillna(inplace=True)`, `df.loc[mask, col] = ...`), features from
`groupby().transform`, a split by `df.sample` and `drop`, a manual `KFold` loop that fits in
each fold, a scaling and logistic-regression pipeline of `make_pipeline` on a stratified
split, date features of `pd.to_datetime` and `.dt`, engineered blocks joined by
`pd.concat(axis=1)`, a model dumped by joblib and loaded back to predict, bare NumPy arrays
from `df.values`, the loans melted long and pivoted back wide, and a random forest
regressing a number. Every shape has the plants of the loan scripts (a feature made from the
label, the held-out rows filtered alone, gaps in one group)."""

import numpy as np
import pandas as pd

from road_shapes_more import LOANS
from road_shapes_scripts import FIT, SPLIT_AND_FIT
from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, LOAN_PLANTS, LOAN_SLOTS

# The income's gaps filled in place with its median, and incomes below zero (none are) raised
# to zero in place.
FILLED_IN_PLACE = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
data.fillna({{"income": data["income"].median()}}, inplace=True)
data.loc[data["income"] < 0, "income"] = 0.0
''' + SPLIT_AND_FIT

# Each loan's income beside the median of its region, from a grouped transform.
GROUPED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
data["region_income"] = data.groupby("region")["income"].transform("median")
data["income_gap"] = data["income"] - data["region_income"]
features = data[["age", "income", "score", "income_gap"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

# Four fifths of the rows drawn for training, the rest held out by dropping the drawn ones.
SAMPLED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier

raw = pd.read_csv("loans.csv")
{features}
train = data.sample(frac=0.8, random_state=0)
test = data.drop(train.index)
X_train, y_train = train[["age", "income", "score"]], train["defaulted"]
X_test, y_test = test[["age", "income", "score"]], test["defaulted"]
''' + FIT

# A model fitted and scored in each fold of a shuffled KFold, the folds' accuracies averaged.
FOLDS = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import KFold

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
target = data["defaulted"]
accuracies = []
for train_rows, test_rows in KFold(n_splits=4, shuffle=True, random_state=0).split(features):
    X_train, X_test = features.iloc[train_rows], features.iloc[test_rows]
    y_train, y_test = target.iloc[train_rows], target.iloc[test_rows]
    {held_out}
    model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
    accuracies.append((model.predict(X_test) == y_test).mean())
print(sum(accuracies) / len(accuracies))
'''

# make_pipeline(StandardScaler(), LogisticRegression()) on a split stratified by the label.
STRATIFIED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]].fillna(data["income"].median())
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0,
                                                    stratify=data["defaulted"])
{held_out}
model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=1000)).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

# The day applied parsed from text, and its month and weekday taken through `.dt`.
DATED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
raw["applied"] = pd.to_datetime(raw["applied_on"], format="%Y-%m-%d")
{features}
data["month"] = data["applied"].dt.month
data["weekday"] = data["applied"].dt.dayofweek
features = data[["age", "income", "score", "month", "weekday"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

# Blocks of features engineered apart and set side by side with pd.concat(axis=1).
BLOCKS = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
numbers = data[["age", "income", "score"]]
ratios = pd.DataFrame({{"income_per_year": data["income"] / data["age"]}}, index=data.index)
regions = pd.get_dummies(data["region"], prefix="region", dtype=int)
features = pd.concat([numbers, ratios, regions], axis=1)
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

# The fitted model dumped with joblib, loaded back, and the loaded one predicting.
DUMPED = '''import joblib
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
fitted = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
joblib.dump(fitted, "model.joblib")
model = joblib.load("model.joblib")
predictions = model.predict(X_test)
'''

# Only NumPy arrays reach the split and the model: the frame's values, without names.
ARRAYS = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
X = data[["age", "income", "score"]].values
y = data["defaulted"].values
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
''' + FIT
ARRAY_SLOTS = {"features": LOAN_SLOTS["features"],
               "held_out": 'X_test, y_test = (X_test[X_test[:, 0] > 0], y_test[X_test[:, 0] > 0])'}
ARRAY_PLANTS = {**LOAN_PLANTS, HELD_OUT_DRIFT: (
    "held_out", 'X_test, y_test = (X_test[X_test[:, 0] < 35], y_test[X_test[:, 0] < 35])', {"feature_drift"})}

# The loans melted into one row per measure and pivoted back into one row per applicant.
RESHAPED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
long = data.melt(id_vars=["applicant", "region", "defaulted"], value_vars=["age", "income", "score"],
                 var_name="measure", value_name="value")
wide = long.pivot_table(index=["applicant", "region", "defaulted"], columns="measure", values="value",
                        dropna=False).reset_index()
features = wide[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, wide["defaulted"], test_size=0.25, random_state=0)
''' + FIT

# A random forest regressing the spend of shop visits.
FOREST = '''import pandas as pd
from sklearn.ensemble import RandomForestRegressor
from sklearn.model_selection import train_test_split

visits = pd.read_csv("visits.csv")
{features}
features = visits[["items", "minutes", "weekday"]]
X_train, X_test, y_train, y_test = train_test_split(features, visits["spend"], test_size=0.25, random_state=0)
{held_out}
model = RandomForestRegressor(n_estimators=30, max_depth=8, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
FOREST_SLOTS = {"features": 'visits = visits.assign(minutes=visits["minutes"].clip(lower=0))',
                "held_out": 'X_test, y_test = (X_test[X_test["items"] >= 0], y_test[X_test["items"] >= 0])'}
FOREST_PLANTS = {
    LEAK: ("features", 'visits = visits.assign(minutes=visits["spend"] * 0.5 + visits["minutes"] * 0.01)',
           {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["minutes"] < 15], y_test[X_test["minutes"] < 15])',
                     {"feature_drift"}),
    GROUP_GAPS: ("features", 'visits = visits.assign(minutes=visits["minutes"].where(visits["store"] != "s4"))',
                 {"feature_drift"})}


def shop_visits(rows=2400, seed=21):
    """Visits in four stores: items bought, minutes in the store (longest in s4), the weekday,
    and a spend that follows the items and the minutes."""
    rng = np.random.default_rng(seed)
    store = rng.choice(["s1", "s2", "s3", "s4"], rows)
    minutes = (rng.gamma(4.0, 5.0, rows) + (store == "s4") * 25.0).round(1)
    items = rng.poisson(4, rows) + 1
    return pd.DataFrame({"store": store, "items": items, "minutes": minutes, "weekday": rng.integers(0, 7, rows),
                         "spend": (4.0 * items + 0.5 * minutes + rng.normal(0.0, 3.0, rows)).round(2)})


# name: (script, {file: table, or the text of a module beside the script}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail)}).
SHAPES = {
    "gaps filled with fillna(inplace=True) and incomes floored through df.loc": (
        FILLED_IN_PLACE, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a feature from groupby().transform set as a column": (GROUPED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "rows drawn by df.sample(frac=0.8), the rest kept by drop": (SAMPLED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a manual KFold loop that fits and scores in every fold": (FOLDS, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "make_pipeline(StandardScaler(), LogisticRegression()) on a stratified split": (
        STRATIFIED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "pd.to_datetime and .dt features": (DATED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "engineered blocks joined by pd.concat(axis=1)": (BLOCKS, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a model dumped with joblib, loaded and predicting": (DUMPED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "bare arrays from df.values": (ARRAYS, LOANS, ARRAY_SLOTS, ARRAY_PLANTS),
    "the loans melted long and pivoted back wide": (RESHAPED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a random forest regressing a number": (FOREST, {"visits.csv": shop_visits}, FOREST_SLOTS, FOREST_PLANTS),
}

PLANTS = [(shape, plant) for shape, (_, _, _, plants) in SHAPES.items() for plant in plants]

# The shapes in two modules, each of a theme, so that a parallel run does not wait on one long
# module: how the table is prepared before the split, and how the rows are split, fitted and
# scored. Every shape is in exactly one of them.
PREPARED = ("gaps filled with fillna(inplace=True) and incomes floored through df.loc",
            "a feature from groupby().transform set as a column", "pd.to_datetime and .dt features",
            "engineered blocks joined by pd.concat(axis=1)", "the loans melted long and pivoted back wide")
FITTED = ("rows drawn by df.sample(frac=0.8), the rest kept by drop",
          "a manual KFold loop that fits and scores in every fold",
          "make_pipeline(StandardScaler(), LogisticRegression()) on a stratified split",
          "a model dumped with joblib, loaded and predicting", "bare arrays from df.values",
          "a random forest regressing a number")
assert sorted(PREPARED + FITTED) == sorted(SHAPES), "every shape belongs to one of the two modules"
