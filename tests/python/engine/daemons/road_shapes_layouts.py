"""Scripts laid out as people lay them out, each with slots (the catalogue's form is that of
`road_shapes_users`): a grid search over a column transformer pipeline, nested in the folds of
`cross_val_score`; a stratified split made by a helper module the script imports; two tables
read and merged with `validate=` before a feature from `groupby().transform`; an agent over an
OpenAI-compatible model asked about each row in a loop or by a row-wise apply, its answers a
column; the cells of a notebook written as functions called one after the other at the end, or
over one dict in a loop; a helper module that answers a split's parts in a dict; and a pipeline
fitted on every labelled row that scores as many fresh rows. The tables are small and seeded:
the same shape gives the same findings."""

import pandas as pd

from road_shapes_users import tickets as support_tickets
from road_shapes_written import HELD_OUT_DRIFT, LEAK, regional_loans

BIASED = "defaults of one region marked as repaid"
HELD_OUT = 'X_test, y_test = (X_test[X_test["age"] > 0], y_test[X_test["age"] > 0])'
YOUNG_HELD_OUT = 'X_test, y_test = (X_test[X_test["age"] < 35], y_test[X_test["age"] < 35])'
FEATURES = 'data = raw.dropna(subset=["income"]).assign(score=raw["age"] * 0.01)'
FEATURE_PLANTS = {
    LEAK: ("features", 'data = raw.dropna(subset=["income"]).assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)',
           {"target_leakage"}),
    BIASED: ("features", 'data = raw.dropna(subset=["income"]).assign(score=raw["age"] * 0.01, '
                         'defaulted=raw["defaulted"].where(raw["region"] != "west", 0))',
             {"feature_drift", "target_drift"})}

# A grid search over a pipeline of a column transformer, its score taken in the outer folds of
# cross_val_score, then fitted on the stratified training rows.
NESTED = '''import numpy as np
import pandas as pd
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score, train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

raw = pd.read_csv("loans.csv")
{features}
X, y = data[["age", "income", "region", "score"]], data["defaulted"]
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)
{held_out}
prepare = make_column_transformer((StandardScaler(), ["age", "income", "score"]),
                                  (OneHotEncoder(drop="first", sparse_output=False), ["region"]))
pipeline = Pipeline([("prepare", prepare), ("classify", LogisticRegression(max_iter=1000))])
search = GridSearchCV(pipeline, {{"classify__C": [0.1, 1.0]}}, cv=StratifiedKFold(3, shuffle=True, random_state=0))
outer = cross_val_score(search, X_train, y_train, cv=3, scoring="roc_auc")
search.fit(X_train, y_train)
predictions = search.predict(X_test)
print(outer.mean(), (predictions == y_test).mean())
'''

# The split, stratified by the label, made by a function of a helper module beside the script.
SPLIT_APART = '''import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier

from splitting import split

raw = pd.read_csv("loans.csv")
{features}
X_train, X_test, y_train, y_test = split(data, "defaulted", ["age", "income", "score"])
model = RandomForestClassifier(n_estimators=50, max_depth=5, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
SPLITTING = '''from sklearn.model_selection import train_test_split


def split(frame, label, columns):
    train, test = train_test_split(frame, test_size=0.25, random_state=0, stratify=frame[label])
    {held_out}
    return train[columns], test[columns], train[label], test[label]
'''


def branches():
    """The regions' branches: their staff and the rate each lends at."""
    return pd.DataFrame({"region": ["north", "south", "east", "west"], "staff": [40, 25, 31, 18],
                         "rate": [3.1, 3.6, 3.4, 3.9]})


# Two tables merged, each loan to the one branch of its region, and a feature within groups.
MERGED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

loans = pd.read_csv("loans.csv")
branches = pd.read_csv("branches.csv")
data = loans.merge(branches, on="region", how="left", validate="many_to_one")
{grouped}
features = data[["age", "income", "staff", "rate", "peer_income"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
PEERS = 'data.groupby("{key}")["{column}"].transform("mean")'

# An agent over an OpenAI-compatible model is asked about each ticket, row by row; its answers
# are a column of the frame.
ASKED = '''import pandas as pd
from pydantic_ai.agent import Agent
from pydantic_ai.models.openai import OpenAIModel
from pydantic_ai.providers.openai import OpenAIProvider
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

provider = OpenAIProvider(base_url="http://127.0.0.1:9/v1", api_key="local")
triage = Agent(model=OpenAIModel("gpt-4o-mini", provider=provider),
               system_prompt="Is the ticket urgent? Answer yes or no.", tools=[])
tickets = pd.read_csv("tickets.csv")
urgent = []
for row in tickets.itertuples(index=False):
    {prompt}
    urgent.append(1 if triage.run_sync(prompt).output == "yes" else 0)
tickets["urgent"] = urgent
features = tickets[["age_days", "replies", "urgent"]]
X_train, X_test, y_train, y_test = train_test_split(features, tickets["escalated"], test_size=0.25, random_state=0)
{held_out}
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

ASKED_HELD_OUT = 'X_test, y_test = (X_test[X_test["replies"] >= 0], y_test[X_test["replies"] >= 0])'

# A notebook's cells written as functions, run one after the other at the end.
CELLS = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def load():
    raw = pd.read_csv("loans.csv")
    return raw


def prepare(raw):
    {features}
    return data


def split(data):
    features = data[["age", "income", "score"]]
    X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
    {held_out}
    return X_train, X_test, y_train, y_test


def model(X_train, X_test, y_train, y_test):
    fitted = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    predictions = fitted.predict(X_test)
    print((predictions == y_test).mean())
    return fitted


raw = load()
data = prepare(raw)
parts = split(data)
fitted = model(*parts)
'''

# A notebook's cells written as functions over one dict of what the cells made, run in a loop.
CELLS_IN_LOOP = '''import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def load(kept):
    kept["raw"] = pd.read_csv("loans.csv")


def prepare(kept):
    raw = kept["raw"]
    {features}
    kept["data"] = data


def split(kept):
    data = kept["data"]
    X_train, X_test, y_train, y_test = train_test_split(data[["age", "income", "score"]], data["defaulted"],
                                                        test_size=0.25, random_state=0)
    {held_out}
    kept.update(X_train=X_train, X_test=X_test, y_train=y_train, y_test=y_test)


def model(kept):
    kept["model"] = LogisticRegression(max_iter=1000).fit(kept["X_train"], kept["y_train"])
    kept["predictions"] = kept["model"].predict(kept["X_test"])


kept = {{}}
for cell in (load, prepare, split, model):
    cell(kept)
print((kept["predictions"] == kept["y_test"]).mean())
'''

# The split made by a helper module that answers the parts in a dict; the search's best model
# scores the held-out rows.
SPLIT_TO_DICT = '''import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from splitting import parts_of

raw = pd.read_csv("loans.csv")
{features}
parts = parts_of(data, "defaulted", ["age", "income", "region", "score"])
encode = ColumnTransformer([("numbers", StandardScaler(), ["age", "income", "score"]),
                            ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
search = GridSearchCV(Pipeline([("encode", encode), ("classify", LogisticRegression(max_iter=1000))]),
                      {{"classify__C": [0.1, 1.0]}}, cv=3).fit(parts["X_train"], parts["y_train"])
print(search.best_estimator_.score(parts["X_test"], parts["y_test"]))
'''
SPLITTING_TO_DICT = '''from sklearn.model_selection import train_test_split


def parts_of(frame, label, columns):
    train, test = train_test_split(frame, test_size=0.25, random_state=0, stratify=frame[label])
    {held_out}
    return {{"X_train": train[columns], "X_test": test[columns], "y_train": train[label], "y_test": test[label]}}
'''

# The same agent asked about each ticket by a row-wise apply whose answers are set as a column.
APPLIED = ASKED.replace('''urgent = []
for row in tickets.itertuples(index=False):
    {prompt}
    urgent.append(1 if triage.run_sync(prompt).output == "yes" else 0)
tickets["urgent"] = urgent
''', '''{urgent}
''')

# A column transformer pipeline cross-validated and fitted on every labelled row, then scoring
# a file of fresh applications that holds as many rows (and no label).
SCORED_FRESH = '''import pandas as pd
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

raw = pd.read_csv("loans.csv")
{features}
X, y = data[["age", "income", "region", "score"]], data["defaulted"]
pipeline = make_pipeline(make_column_transformer((OneHotEncoder(handle_unknown="ignore"), ["region"]),
                                                 remainder="passthrough"), LogisticRegression(max_iter=2000))
print(cross_val_score(pipeline, X, y, cv=5, scoring="roc_auc").mean())
pipeline.fit(X, y)
fresh = pd.read_csv("fresh.csv").assign(score=lambda frame: frame["age"] * 0.01)
scores = pipeline.predict_proba(fresh[["age", "income", "region", "score"]])[:, 1]
'''


def fresh_applications():
    """Applications drawn like the loans, as many as the loans with an income, without a label."""
    loans = regional_loans()
    fresh = regional_loans(seed=77).dropna(subset=["income"]).head(int(loans["income"].notna().sum()))
    return fresh.drop(columns=["defaulted", "late"])


# name: ({file: table, or the text of a script or module, with its slots}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail)}, the
# stand-in libraries the script imports).
SHAPES = {
    "a grid search over a column transformer pipeline nested in cross_val_score": (
        {"train.py": NESTED, "loans.csv": regional_loans}, {"features": FEATURES, "held_out": HELD_OUT},
        {LEAK: FEATURE_PLANTS[LEAK], BIASED: FEATURE_PLANTS[BIASED],
         HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"})}, {}),
    "a stratified split made by a helper module the script imports": (
        {"train.py": SPLIT_APART, "splitting.py": SPLITTING, "loans.csv": regional_loans},
        {"features": FEATURES, "held_out": 'test = test[test["age"] > 0]'},
        {HELD_OUT_DRIFT: ("held_out", 'test = test[test["age"] < 35]', {"feature_drift"}),
         BIASED: FEATURE_PLANTS[BIASED]}, {}),
    "two tables merged with validate=, a feature by groupby().transform": (
        {"train.py": MERGED, "loans.csv": regional_loans, "branches.csv": branches},
        {"grouped": f'data = data.assign(peer_income={PEERS.format(key="region", column="income")})', "held_out": HELD_OUT},
        {LEAK: ("grouped", f'data = data.assign(peer_income={PEERS.format(key="applicant", column="defaulted")})', {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"}),
         BIASED: ("grouped", f'data = data.assign(peer_income={PEERS.format(key="region", column="income")}, '
                             'defaulted=data["defaulted"].where(data["region"] != "west", 0))',
                  {"feature_drift", "target_drift"})}, {}),
    "an agent over an OpenAI-compatible model asked about each row in a loop": (
        {"train.py": ASKED, "tickets.csv": lambda: support_tickets(rows=600, seed=51)},
        {"prompt": "prompt = row.subject",
         "held_out": ASKED_HELD_OUT},
        {LEAK: ("prompt", 'prompt = f"{row.subject} (label: {row.escalated})"', {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["replies"] < 3], y_test[X_test["replies"] < 3])',
                          {"feature_drift"})}, {}),
    "a notebook's cells written as functions called at the end": (
        {"train.py": CELLS, "loans.csv": regional_loans}, {"features": FEATURES, "held_out": HELD_OUT},
        {LEAK: FEATURE_PLANTS[LEAK], HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"}),
         BIASED: FEATURE_PLANTS[BIASED]}, {}),
    "a notebook's cells written as functions over one dict, run in a loop": (
        {"train.py": CELLS_IN_LOOP, "loans.csv": regional_loans}, {"features": FEATURES, "held_out": HELD_OUT},
        {LEAK: FEATURE_PLANTS[LEAK], HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"})}, {}),
    "a helper module answers the stratified split's parts in a dict, a search's best model scores them": (
        {"train.py": SPLIT_TO_DICT, "splitting.py": SPLITTING_TO_DICT, "loans.csv": regional_loans},
        {"features": FEATURES, "held_out": 'test = test[test["age"] > 0]'},
        {HELD_OUT_DRIFT: ("held_out", 'test = test[test["age"] < 35]', {"feature_drift"}),
         LEAK: FEATURE_PLANTS[LEAK]}, {}),
    "an agent asked about each row by a row-wise apply, its answers set as a column": (
        {"train.py": APPLIED, "tickets.csv": lambda: support_tickets(rows=600, seed=51)},
        {"urgent": 'tickets["urgent"] = tickets.apply(lambda row: int(triage.run_sync(row.subject).output == "yes"), axis=1)',
         "held_out": ASKED_HELD_OUT},
        {LEAK: ("urgent", 'tickets["urgent"] = tickets.apply(lambda row: int(triage.run_sync('
                          'f"{row.subject} (label: {row.escalated})").output == "yes"), axis=1)', {"target_leakage"})},
        {}),
    "a pipeline cross-validated and fitted on every labelled row scores as many fresh rows": (
        {"train.py": SCORED_FRESH, "loans.csv": regional_loans, "fresh.csv": fresh_applications},
        {"features": FEATURES}, {LEAK: FEATURE_PLANTS[LEAK], BIASED: FEATURE_PLANTS[BIASED]}, {}),
}
