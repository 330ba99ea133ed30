"""Everyday scripts of data scientists, each with slots (the catalogue's form is that of
`road_shapes_users`): weekly exports that overlap, found by `glob` and stacked by `pd.concat`, a
loader class of the script whose methods read, prepare and split the table, a notebook-style
script whose cells bind the same frame name again and again, rows built one by one from
`itertuples` into a list of dicts made a frame, a training, validation and test split made by two
calls of `train_test_split` (the model picked on the validation rows), and new applications
rated by the model before its accuracy on the held-out rows is printed. The tables are small and
seeded."""

import functools

from road_shapes_newcomers import applications
from road_shapes_users import UNIT, fitted
from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, LOAN_PLANTS, LOAN_SLOTS, regional_loans

OVERLAP = "overlapping exports stacked without dropping the repeats"
WEEKS = 4
# How many applications of the week before each weekly export sends again.
RESENT = 80


@functools.cache
def export(week):
    """The regional loans of one week as the export wrote them: the week's applications and, from
    the second week on, the last `RESENT` of the week before, sent again."""
    loans = regional_loans(rows=1800, seed=51)
    size = len(loans) // WEEKS
    start = max(0, week * size - (RESENT if week else 0))
    return loans.iloc[start:(week + 1) * size].reset_index(drop=True)


# The weekly exports found by a pattern and stacked; the applications sent twice dropped.
EXPORTED = '''import glob

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

exports = [pd.read_csv(path) for path in sorted(glob.glob("exports/loans_week_*.csv"))]
{stacked}
{features}
''' + fitted("data", '["age", "income", "score"]', "defaulted")
EXPORTED_SLOTS = {"stacked": 'loans = pd.concat(exports, ignore_index=True).drop_duplicates("applicant", keep="last")',
                  "features": 'data = loans.assign(score=loans["age"] * 0.01).dropna(subset=["income"])'}
EXPORTED_PLANTS = {
    OVERLAP: ("stacked", 'loans = pd.concat(exports, ignore_index=True)', {"duplicate_rows", "duplicate_record_ids"}),
    LEAK: ("features", 'data = loans.assign(score=loans["defaulted"] * 2.0 + loans["age"] * 0.01).dropna(subset=["income"])',
           {"target_leakage"})}

# A class of the script holds the table: one method reads it, one prepares it, one splits it.
LOADER = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split


class LoanData:
    def __init__(self, path):
        self.path = path
        self.frame = None

    def load(self):
        self.frame = pd.read_csv(self.path, parse_dates=["applied_on"])
        return self

    def prepared(self):
        frame = self.frame.dropna(subset=["income"])
        {features}
        return frame

    def split(self, columns, label):
        frame = self.prepared()
        return train_test_split(frame[columns], frame[label], test_size=0.25, random_state=0)


loans = LoanData("loans.csv").load()
X_train, X_test, y_train, y_test = loans.split(["age", "income", "score"], "defaulted")
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
LOADER_SLOTS = {"features": 'frame = frame.assign(score=frame["age"] * 0.01)', "held_out": LOAN_SLOTS["held_out"]}
LOADER_PLANTS = {
    LEAK: ("features", 'frame = frame.assign(score=frame["defaulted"] * 2.0 + frame["age"] * 0.01)', {"target_leakage"}),
    HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT],
    GROUP_GAPS: ("features", 'frame = frame.assign(score=frame["age"] * 0.01, income=frame["income"].where(frame["region"] != "north"))',
                 {"feature_drift"})}

# Cells of a notebook saved as a script: every cell binds `df` again, one sets a column in place.
REBOUND = '''# %%
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

# %%
df = pd.read_csv("loans.csv")
df.head()

# %%
df = df.dropna(subset=["income"])
df = df[df["age"] >= 21]
df.shape

# %%
{features}
df["age_band"] = (df["age"] // 10).astype(int)
df.describe()

# %%
df = pd.get_dummies(df, columns=["region"], dtype=int)
df.columns

# %%
X = df.drop(columns=["applicant", "applied_on", "defaulted", "late"])
y = df["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
{held_out}

# %%
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
model.score(X_test, y_test)
'''
REBOUND_SLOTS = {"features": 'df = df.assign(score=df["age"] * 0.01)', "held_out": LOAN_SLOTS["held_out"]}
REBOUND_PLANTS = {
    UNIT: ("features", 'df = df.assign(score=df["age"] * 0.01, income=df["income"] * 1000)', {"feature_drift"}),
    LEAK: ("features", 'df = df.assign(score=df["defaulted"] * 2.0 + df["age"] * 0.01)', {"target_leakage"}),
    HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT]}

# Rows built one at a time from the loans' tuples, as dicts in a list, and made a frame.
BUILT = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv").dropna(subset=["income"])
rows = []
for loan in raw.itertuples(index=False):
    {row}
data = pd.DataFrame(rows)
''' + fitted("data", '["age", "income", "score"]', "defaulted")
ROW = 'rows.append({{"applicant": loan.applicant, "age": loan.age, "income": loan.income, "score": {score}, "defaulted": loan.defaulted}})'
BUILT_SLOTS = {"row": ROW.format(score="loan.age * 0.01")}
BUILT_PLANTS = {LEAK: ("row", ROW.format(score="loan.defaulted * 2.0 + loan.age * 0.01"), {"target_leakage"})}

# Training, validation and test rows from two splits; the regularisation that scores best on
# the validation rows is kept, and the kept model scores the test rows.
VALIDATED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv").dropna(subset=["income"])
{features}
features = data[["age", "income", "score"]]
X_rest, X_test, y_rest, y_test = train_test_split(features, data["defaulted"], test_size=0.2, random_state=0)
X_train, X_valid, y_train, y_valid = train_test_split(X_rest, y_rest, test_size=0.25, random_state=0)
{validation}
best, best_score = None, -1.0
for strength in (0.1, 1.0, 10.0):
    candidate = LogisticRegression(C=strength, max_iter=1000).fit(X_train, y_train)
    score = candidate.score(X_valid, y_valid)
    if score > best_score:
        best, best_score = candidate, score
predictions = best.predict(X_test)
'''
VALIDATED_SLOTS = {"features": LOAN_SLOTS["features"],
                   "validation": 'X_valid, y_valid = (X_valid[X_valid["age"] > 0], y_valid[X_valid["age"] > 0])'}
VALIDATED_PLANTS = {
    LEAK: LOAN_PLANTS[LEAK],
    "validation rows filtered alone": (
        "validation", 'X_valid, y_valid = (X_valid[X_valid["age"] < 35], y_valid[X_valid["age"] < 35])', {"feature_drift"})}

# This month's applications rated by the model before its accuracy on the held-out rows is printed.
RATED_FIRST = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
fresh = pd.read_csv("applications.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
{fresh}
fresh = fresh.assign(risk=model.predict_proba(fresh[["age", "income", "score"]])[:, 1])
print(fresh["risk"].describe())
print("held-out accuracy", model.score(X_test, y_test))
'''
RATED_FIRST_SLOTS = {**LOAN_SLOTS, "fresh": 'fresh = fresh.assign(score=fresh["age"] * 0.01)'}
RATED_FIRST_PLANTS = {
    LEAK: LOAN_PLANTS[LEAK], HELD_OUT_DRIFT: LOAN_PLANTS[HELD_OUT_DRIFT],
    UNIT: ("fresh", 'fresh = fresh.assign(score=fresh["age"] * 0.01, income=fresh["income"] * 1000)', {"feature_drift"})}

# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, no stand-in libraries).
SHAPES = {
    "weekly exports that overlap, found by glob and stacked by pd.concat": (
        {"train.py": EXPORTED, **{f"exports/loans_week_{week + 1}.csv": functools.partial(export, week)
                                  for week in range(WEEKS)}}, EXPORTED_SLOTS, EXPORTED_PLANTS, {}),
    "a loader class of the script whose methods read, prepare and split the table": (
        {"train.py": LOADER, "loans.csv": regional_loans}, LOADER_SLOTS, LOADER_PLANTS, {}),
    "notebook cells that bind the same frame name again and again": (
        {"train.py": REBOUND, "loans.csv": regional_loans}, REBOUND_SLOTS, REBOUND_PLANTS, {}),
    "rows built one by one from itertuples into a list of dicts made a frame": (
        {"train.py": BUILT, "loans.csv": regional_loans}, BUILT_SLOTS, BUILT_PLANTS, {}),
    "training, validation and test rows from two splits, the model picked on the validation rows": (
        {"train.py": VALIDATED, "loans.csv": regional_loans}, VALIDATED_SLOTS, VALIDATED_PLANTS, {}),
    "new applications rated before the held-out rows are scored": (
        {"train.py": RATED_FIRST, "loans.csv": regional_loans, "applications.csv": applications},
        RATED_FIRST_SLOTS, RATED_FIRST_PLANTS, {}),
}
