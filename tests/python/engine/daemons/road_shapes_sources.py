"""Scripts a user brings to the editor whose tables come from other places or whose columns are
encoded from others (the catalogue's form is that of `road_shapes_users`): a category encoded by
the mean of the label over the training rows, handed to both sides by `.map`; a table read from a
SQLite database by `pd.read_sql_query` over a join; records read from a JSON-lines export and
flattened by `pd.json_normalize`; a label of three tiers cut by `pd.cut` from a spend the
features leave out; and columns worked out by `df.eval` from formulas written as text. The tables are small and seeded."""

import numpy as np
import pandas as pd

from road_shapes_users import fitted
from road_shapes_written import HELD_OUT_DRIFT, LEAK, regional_loans

REPEATED = "outcomes recorded twice read as they are"
RESENT = "resent records kept"

# The region encoded by its rate of defaults over the training rows, mapped onto both sides.
ENCODED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = raw.dropna(subset=["income"])
{encoded}
train, test = train_test_split(data, test_size=0.25, random_state=0)
rates = train.groupby("region")["defaulted"].mean()
train = train.assign(region_rate=train["region"].map(rates))
test = test.assign(region_rate=test["region"].map(rates))
columns = ["age", "income", "region_rate", "history"]
model = LogisticRegression(max_iter=1000).fit(train[columns], train["defaulted"])
predictions = model.predict(test[columns])
print((predictions == test["defaulted"]).mean())
'''
# The rate of late payments in the applicant's region, over all the rows: no label in it.
ENCODED_SLOTS = {"encoded": 'data = data.assign(history=data["region"].map(data.groupby("region")["late"].mean()))'}
ENCODED_PLANTS = {
    # The applicant's rate of defaults over the whole table, before the split: their own label.
    LEAK: ("encoded", 'data = data.assign(history=data["applicant"].map(data.groupby("applicant")["defaulted"].mean()))',
           {"target_leakage"})}

# Applicants, their outcomes and their payments in a SQLite database, read by one query (the
# outcomes table holds some outcomes recorded twice).
QUERIED = '''import sqlite3

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

connection = sqlite3.connect("loans.db")
{query}
connection.close()
data = data.dropna(subset=["income"])
''' + fitted("data", '["age", "income", "paid"]', "defaulted")
SELECTED = ("a.applicant, a.age, a.region, a.income, o.defaulted, p.paid FROM applicants a "
            "JOIN outcomes o ON o.applicant = a.applicant JOIN (SELECT applicant, AVG(amount) AS paid "
            "FROM payments GROUP BY applicant) p ON p.applicant = a.applicant")
QUERIED_SLOTS = {"query": f'data = pd.read_sql_query("SELECT DISTINCT {SELECTED}", connection)'}
QUERIED_PLANTS = {
    # The outcomes recorded twice read as they are: their applicants are there twice.
    REPEATED: ("query", f'data = pd.read_sql_query("SELECT {SELECTED}", connection)',
               {"duplicate_rows", "duplicate_record_ids"})}

# Applications exported one JSON record a line (the export resends some), flattened to columns.
NORMALIZED = '''import json

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

with open("applications.jsonl") as export:
    records = [json.loads(line) for line in export]
{read}
data = raw.rename(columns={{"person.age": "age", "person.region": "region", "loan.income": "income", "loan.defaulted": "defaulted"}})
data = data.dropna(subset=["income"])
''' + fitted("data", '["age", "income"]', "defaulted")
NORMALIZED_SLOTS = {"read": 'raw = pd.json_normalize(records).drop_duplicates(subset=["applicant"])'}
NORMALIZED_PLANTS = {RESENT: ("read", "raw = pd.json_normalize(records)", {"duplicate_rows", "duplicate_record_ids"})}

# Customers' tiers cut from their spend, which the features leave out.
TIERED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("customers.csv")
data = raw.assign(tier=pd.cut(raw["spend"], bins=[0, 60, 90, 1000], labels=["low", "middle", "high"]))
{features}
train, test = train_test_split(data, test_size=0.25, random_state=0)
{held_out}
columns = ["age", "visits", "tenure", "score"]
model = LogisticRegression(max_iter=1000).fit(train[columns], train["tier"])
predictions = model.predict(test[columns])
print((predictions == test["tier"]).mean())
'''
TIERED_SLOTS = {"features": 'data = data.assign(score=data["age"] * 0.01)',
                "held_out": 'test = test[test["age"] > 0]'}
TIERED_PLANTS = {
    # The tier itself, coded as numbers.
    LEAK: ("features", 'data = data.assign(score=data["tier"].cat.codes * 2.0 + data["age"] * 0.01)', {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", 'test = test[test["age"] < 35]', {"feature_drift"})}


# Columns worked out by `df.eval` from formulas written as text.
EVALUATED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = raw.dropna(subset=["income"])
{features}
''' + fitted("data", '["age", "income", "score"]', "defaulted")
EVALUATED_SLOTS = {"features": 'data = data.eval("score = age * 0.01 + income / 100")'}
EVALUATED_PLANTS = {LEAK: ("features", 'data = data.eval("score = defaulted * 2.0 + age * 0.01")', {"target_leakage"})}


def loans_database(rows=1800, seed=41):
    """The regional loans as three tables of a database: the applicants, their outcomes (about
    one in twelve recorded twice) and one to three payments of each."""
    loans = regional_loans(rows, seed)
    rng = np.random.default_rng(seed)
    counts = rng.integers(1, 4, rows)
    payments = pd.DataFrame({"applicant": np.repeat(loans["applicant"].to_numpy(), counts),
                             "amount": rng.gamma(5.0, 40.0, counts.sum()).round(2)})
    outcomes = loans[["applicant", "defaulted"]]
    twice = outcomes.iloc[sorted(rng.choice(rows, rows // 12, replace=False))]
    return {"applicants": loans[["applicant", "age", "region", "income"]],
            "outcomes": pd.concat([outcomes, twice], ignore_index=True), "payments": payments}


def applications(rows=2000, seed=42):
    """The regional loans as nested records, about one in twelve sent twice."""
    loans = regional_loans(rows, seed)
    rng = np.random.default_rng(seed)
    records = [{"applicant": loan.applicant, "applied_on": loan.applied_on,
                "person": {"age": int(loan.age), "region": loan.region},
                "loan": {"income": None if pd.isna(loan.income) else float(loan.income),
                         "defaulted": int(loan.defaulted)}} for loan in loans.itertuples()]
    resent = [records[i] for i in sorted(rng.choice(rows, rows // 12, replace=False))]
    return records + resent


def customers(rows=2400, seed=43):
    """Customers' age, visits and tenure, and a spend that follows the visits and the tenure."""
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 75, rows)
    visits = rng.poisson(6.0, rows)
    tenure = rng.integers(1, 60, rows)
    spend = (25.0 + 6.0 * visits + 0.4 * tenure + rng.normal(0.0, 12.0, rows)).clip(1.0).round(2)
    return pd.DataFrame({"customer": [f"c{i:05d}" for i in range(rows)], "age": age, "visits": visits,
                         "tenure": tenure, "spend": spend})


LOANS = {"loans.csv": regional_loans}
# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, stand-in libraries).
SHAPES = {
    "a category encoded by the label's mean over the training rows, mapped onto both sides": (
        {"train.py": ENCODED, **LOANS}, ENCODED_SLOTS, ENCODED_PLANTS, {}),
    "a table read from a SQLite database by read_sql_query over a join": (
        {"train.py": QUERIED, "loans.db": loans_database}, QUERIED_SLOTS, QUERIED_PLANTS, {}),
    "records of a JSON-lines export flattened by json_normalize": (
        {"train.py": NORMALIZED, "applications.jsonl": applications}, NORMALIZED_SLOTS, NORMALIZED_PLANTS, {}),
    "a label of three tiers cut by pd.cut from a spend the features leave out": (
        {"train.py": TIERED, "customers.csv": customers}, TIERED_SLOTS, TIERED_PLANTS, {}),
    "columns worked out by df.eval from formulas written as text": (
        {"train.py": EVALUATED, **LOANS}, EVALUATED_SLOTS, EVALUATED_PLANTS, {}),
}
