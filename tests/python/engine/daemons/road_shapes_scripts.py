"""Scripts in further shapes that data scientists write, over the seeded regional loans: a
train/test split by dates, monthly files stacked with `pd.concat`, a `groupby().agg()`
feature table merged back, a `Pipeline` whose first step is a `FunctionTransformer` of the
script, a script whose work runs in `main()` under `if __name__ == "__main__"`, a
notebook-style script of cells that calls a helper module beside it, and polars. Every
shape has the slots and plants of the loan scripts (a feature made from the label, the
held-out rows filtered alone, gaps in one region's incomes)."""

from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, LOAN_PLANTS, LOAN_SLOTS, regional_loans

# The end most shapes share: the held-out slot, the fit and the predictions; before it, the
# split of the loans' features.
FIT = '''{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
SPLIT_AND_FIT = '''features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

BY_DATES = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier

raw = pd.read_csv("loans.csv", parse_dates=["applied_on"])
{features}
cutoff = pd.Timestamp("2024-07-01")
train = data[data["applied_on"] < cutoff]
test = data[data["applied_on"] >= cutoff]
X_train, y_train = train[["age", "income", "score"]], train["defaulted"]
X_test, y_test = test[["age", "income", "score"]], test["defaulted"]
''' + FIT

MONTHLY = '''import glob

import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

months = [pd.read_csv(path) for path in sorted(glob.glob("loans_2024_*.csv"))]
raw = pd.concat(months, ignore_index=True)
{features}
''' + SPLIT_AND_FIT

AGGREGATED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
per_region = data.groupby("region").agg(region_income=("income", "mean"), region_loans=("age", "size")).reset_index()
data = data.merge(per_region, on="region", how="left")
features = data[["age", "income", "score", "region_income"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

TRANSFORMED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer


def add_ratio(frame):
    return frame.assign(ratio=frame["income"] / frame["age"])


raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = Pipeline([("ratio", FunctionTransformer(add_ratio)),
                  ("classify", HistGradientBoostingClassifier(max_iter=50, random_state=0))])
model.fit(X_train, y_train)
predictions = model.predict(X_test)
'''

IN_MAIN = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split


def load(path):
    return pd.read_csv(path)


def main():
    raw = load("loans.csv")
    {features}
    features = data[["age", "income", "score"]]
    X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
    {held_out}
    model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
    predictions = model.predict(X_test)
    return model, predictions


if __name__ == "__main__":
    main()
'''

CELLS = '''# %% [markdown]
# Loans: which applicants default

# %%
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier

from loan_helpers import load_loans, split_frame

# %%
raw = load_loans("loans.csv")
raw.head()

# %%
{features}
data.describe()

# %%
X_train, X_test, y_train, y_test = split_frame(data, ["age", "income", "score"], "defaulted")
{held_out}

# %%
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
model.predict(X_test)[:5]
'''

LOAN_HELPERS = '''import pandas as pd
from sklearn.model_selection import train_test_split


def load_loans(path):
    frame = pd.read_csv(path)
    return frame.dropna(subset=["applicant"])


def split_frame(frame, columns, label):
    return train_test_split(frame[columns], frame[label], test_size=0.25, random_state=0)
'''

POLARS = '''import polars as pl
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pl.read_csv("loans.csv")
{features}
features = data.select(["age", "income", "score"]).to_pandas()
labels = data.get_column("defaulted").to_pandas()
X_train, X_test, y_train, y_test = train_test_split(features, labels, test_size=0.25, random_state=0)
''' + FIT
POLARS_SLOTS = {"features": 'data = raw.with_columns((pl.col("age") * 0.01).alias("score"))',
                "held_out": LOAN_SLOTS["held_out"]}
POLARS_PLANTS = {
    LEAK: ("features", 'data = raw.with_columns((pl.col("defaulted") * 2.0 + pl.col("age") * 0.01).alias("score"))',
           {"target_leakage"}),
    HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT],
    GROUP_GAPS: ("features", 'data = raw.with_columns((pl.col("age") * 0.01).alias("score"), '
                             'pl.when(pl.col("region") != "north").then(pl.col("income")).alias("income"))',
                 {"feature_drift"})}


# The rows indexed by their dates (repeated: several loans a day), sorted, and sliced by dates.
ON_A_DATE_INDEX = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier

raw = pd.read_csv("loans.csv", parse_dates=["applied_on"])
{features}
dated = data.set_index("applied_on").sort_index()
train, test = dated.loc[:"2024-06-30"], dated.loc["2024-07-01":]
X_train, y_train = train[["age", "income", "score"]], train["defaulted"]
X_test, y_test = test[["age", "income", "score"]], test["defaulted"]
''' + FIT

# The rows shuffled, numbered anew and cut by position.
SHUFFLED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier

raw = pd.read_csv("loans.csv")
{features}
shuffled = data.sample(frac=1, random_state=7).reset_index(drop=True)
cut = int(len(shuffled) * 0.75)
X_train, X_test = shuffled.loc[:cut - 1, ["age", "income", "score"]], shuffled.loc[cut:, ["age", "income", "score"]]
y_train, y_test = shuffled["defaulted"][:cut], shuffled["defaulted"][cut:]
''' + FIT

# The applicants and their outcomes in two files, joined by the applicant, after a
# cleaning function of the script applied with `pipe`.
JOINED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split


def adults(frame):
    return frame[frame["age"] >= 18]


applicants = pd.read_csv("applicants.csv").pipe(adults)
outcomes = pd.read_csv("outcomes.csv")
raw = applicants.merge(outcomes, on="applicant", how="inner")
{features}
''' + SPLIT_AND_FIT


# The labels handed to the split as a NumPy array: the held-out labels have no index.
AS_ARRAYS = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"].to_numpy(), test_size=0.25, random_state=0)
''' + FIT


# A grid search over a scaling and logistic-regression pipeline, refitted on the best
# setting and predicting the held-out rows.
SEARCHED = '''import pandas as pd
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
pipeline = make_pipeline(SimpleImputer(strategy="median"), StandardScaler(), LogisticRegression(max_iter=1000))
model = GridSearchCV(pipeline, {{"logisticregression__C": [0.1, 1.0]}}, cv=3).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

# Polars' lazy frames: the file scanned, the columns made in the plan, and the plan collected.
POLARS_LAZY = POLARS.replace('raw = pl.read_csv("loans.csv")\n{features}\n',
                             'raw = pl.scan_csv("loans.csv")\n{features}\ndata = data.collect()\n')


def applicants():
    return regional_loans()[["applicant", "applied_on", "age", "region", "income"]]


def outcomes():
    return regional_loans()[["applicant", "defaulted", "late"]].sample(frac=1, random_state=2)


# name: (script, {file: table, or the text of a module beside the script}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail)}).
SHAPES = {
    "a train/test split by dates": (BY_DATES, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "monthly files stacked with pd.concat": (
        MONTHLY, {f"loans_2024_{month:02d}.csv": (lambda month=month: regional_loans(800, seed=40 + month))
                  for month in (1, 2, 3)}, LOAN_SLOTS, LOAN_PLANTS),
    "a groupby().agg() feature table merged back": (AGGREGATED, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "a Pipeline whose first step is a FunctionTransformer": (
        TRANSFORMED, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "the work in main() under if __name__ == '__main__'": (IN_MAIN, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "notebook-style cells calling a helper module": (
        CELLS, {"loans.csv": regional_loans, "loan_helpers.py": LOAN_HELPERS}, LOAN_SLOTS, LOAN_PLANTS),
    "polars read, prepared and handed to scikit-learn": (POLARS, {"loans.csv": regional_loans}, POLARS_SLOTS, POLARS_PLANTS),
    "rows on a date index, sorted and sliced by dates": (
        ON_A_DATE_INDEX, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "rows shuffled, numbered anew and cut by position": (SHUFFLED, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "labels handed to the split as a NumPy array": (AS_ARRAYS, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "a grid search over a pipeline": (SEARCHED, {"loans.csv": regional_loans}, LOAN_SLOTS, LOAN_PLANTS),
    "polars scanned lazily and collected": (POLARS_LAZY, {"loans.csv": regional_loans}, POLARS_SLOTS, POLARS_PLANTS),
    "applicants and outcomes from two files joined by id": (
        JOINED, {"applicants.csv": applicants, "outcomes.csv": outcomes}, LOAN_SLOTS, LOAN_PLANTS),
}

PLANTS = [(shape, plant) for shape, (_, _, _, plants) in SHAPES.items() for plant in plants]

# The shapes in two modules, each of a theme, so that a parallel run does not wait on one long
# module: how the tables are read and prepared before the split, and how the rows are split,
# searched or held in polars. Every shape is in exactly one of them.
PREPARED = ("monthly files stacked with pd.concat", "a groupby().agg() feature table merged back",
            "a Pipeline whose first step is a FunctionTransformer",
            "the work in main() under if __name__ == '__main__'", "notebook-style cells calling a helper module",
            "applicants and outcomes from two files joined by id")
SPLIT = ("a train/test split by dates", "rows on a date index, sorted and sliced by dates",
         "rows shuffled, numbered anew and cut by position", "labels handed to the split as a NumPy array",
         "a grid search over a pipeline", "polars read, prepared and handed to scikit-learn",
         "polars scanned lazily and collected")
assert sorted(PREPARED + SPLIT) == sorted(SHAPES), "every shape belongs to one of the two modules"


def road_tests(shapes):
    """The two tests of a module of `shapes` (its module imports the `road_daemon` fixture): each
    plant found the same twice, traced to its line and fixed there; each clean twin failing no
    recommended test twice."""
    from test_daemon_road_shapes_written import road_tests as tests_of

    return tests_of(SHAPES, [(shape, plant) for shape, plant in PLANTS if shape in shapes])
