"""More scripts a new user brings on the first day, each with slots: features from a
`groupby().transform("mean")` and `pd.cut` bins, `pd.get_dummies` before the split, a TF-IDF and
logistic regression pipeline over texts, a rare label fitted with `class_weight="balanced"` in
`StratifiedKFold` folds, a `ColumnTransformer` with `OneHotEncoder(handle_unknown="ignore")`, and
a model saved with joblib and loaded in a second section that scores fresh applications. The
tables are small and seeded: the same shape gives the same findings."""

import numpy as np
import pandas as pd

from road_shapes_users import UNIT, reviews
from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, regional_loans

DUPLICATED = "rows read twice"
HELD_OUT = 'X_test, y_test = (X_test[X_test["age"] > 0], y_test[X_test["age"] > 0])'
YOUNG_HELD_OUT = 'X_test, y_test = (X_test[X_test["age"] < 35], y_test[X_test["age"] < 35])'


def held_out_fitted(features):
    """The end of a script over the loans: `features` and the label split, the held-out slot,
    a classifier fitted on one part and scoring the other."""
    return f"""X_train, X_test, y_train, y_test = train_test_split({features}, data["defaulted"], test_size=0.25, random_state=0)
{{held_out}}
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
"""


LOANS_READ = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
'''

# A region's mean income beside each loan, and the ages cut into bands.
BANDED = LOANS_READ + '''data = raw.dropna(subset=["income"])
{grouped}
data = data.assign(age_band=pd.cut(data["age"], bins=[20, 30, 45, 60, 70], labels=False))
features = data[["age", "income", "region_income", "age_band"]]
''' + held_out_fitted("features")
BANDED_SLOTS = {"grouped": 'data = data.assign(region_income=data.groupby("region")["income"].transform("mean"))',
                "held_out": HELD_OUT}
BANDED_PLANTS = {
    LEAK: ("grouped", 'data = data.assign(region_income=data.groupby("applicant")["defaulted"].transform("mean"))',
           {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"})}

# The regions one-hot encoded by pandas before the rows are split.
DUMMIES = LOANS_READ + '''{read}
encoded = pd.get_dummies(data[["age", "income", "region"]], columns=["region"], dtype=int)
''' + held_out_fitted("encoded")
DUMMIES_SLOTS = {"read": 'data = raw.dropna(subset=["income"])',
                 "held_out": HELD_OUT}
DUMMIES_PLANTS = {
    DUPLICATED: ("read", 'data = pd.concat([raw, raw.iloc[:400]]).dropna(subset=["income"])',
                 {"duplicate_rows", "duplicate_record_ids"}),
    HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"})}

# Reviews' texts weighed by TF-IDF in a pipeline with a logistic regression.
WORDED = '''import pandas as pd
from sklearn.feature_extraction.text import TfidfVectorizer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline

reviews = pd.read_csv("reviews.csv")
{texts}
X_train, X_test, y_train, y_test = train_test_split(reviews[["text", "stars"]], reviews["returned"], test_size=0.25,
                                                    random_state=0)
{held_out}
pipeline = make_pipeline(TfidfVectorizer(min_df=2), LogisticRegression(max_iter=1000))
model = pipeline.fit(X_train["text"], y_train)
predictions = model.predict(X_test["text"])
'''
WORDED_SLOTS = {"texts": 'reviews = reviews.assign(text=reviews["text"].str.lower())',
                "held_out": 'X_test, y_test = (X_test[X_test["stars"] > 0], y_test[X_test["stars"] > 0])'}
WORDED_PLANTS = {
    HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["stars"] > 3], y_test[X_test["stars"] > 3])',
                     {"feature_drift"})}

# A rare label (fraud in about 8% of the claims) fitted in stratified folds.
FOLDED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import StratifiedKFold

claims = pd.read_csv("claims.csv")
{prepared}
features = claims[["amount", "age", "prior_claims"]]
labels = claims["fraud"]
folds = StratifiedKFold(n_splits=4, shuffle=True, random_state=0)
scores = []
for train_index, test_index in folds.split(features, labels):
    X_train, y_train = features.iloc[train_index], labels.iloc[train_index]
    X_test, y_test = features.iloc[test_index], labels.iloc[test_index]
    model = LogisticRegression(class_weight="balanced", max_iter=1000).fit(X_train, y_train)
    scores.append(model.score(X_test, y_test))
print(sum(scores) / len(scores))
'''
FOLDED_SLOTS = {"prepared": 'claims = claims.dropna(subset=["amount"])'}
FOLDED_PLANTS = {
    DUPLICATED: ("prepared", 'claims = pd.concat([claims, claims[claims["fraud"] == 1]]).dropna(subset=["amount"])',
                 {"duplicate_rows", "duplicate_record_ids"})}

# A column transformer that imputes and scales the numbers and one-hot encodes the regions.
COLUMNED = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

raw = pd.read_csv("loans.csv")
{income}
features = data[["age", "income", "region"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
encode = ColumnTransformer([("numbers", make_pipeline(SimpleImputer(strategy="median"), StandardScaler()), ["age", "income"]),
                            ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
model = Pipeline([("encode", encode), ("classify", LogisticRegression(max_iter=1000))]).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
COLUMNED_SLOTS = {"income": 'data = raw.assign(income=raw["income"].round(1))', "held_out": HELD_OUT}
COLUMNED_PLANTS = {
    GROUP_GAPS: ("income", 'data = raw.assign(income=raw["income"].where(raw["region"] != "north"))', {"feature_drift"}),
    HELD_OUT_DRIFT: ("held_out", YOUNG_HELD_OUT, {"feature_drift"})}

# A model saved with joblib, then loaded in the script's second section to score fresh applications.
SAVED = '''import joblib
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = raw.dropna(subset=["income"])
features = data[["age", "income"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
joblib.dump(model, "model.joblib")

# Scoring: the saved model rates this month's applications.
scorer = joblib.load("model.joblib")
fresh = pd.read_csv("applications.csv")
{fresh}
scores = scorer.predict_proba(fresh[["age", "income"]])[:, 1]
print(scores.mean())
'''
SAVED_SLOTS = {"fresh": 'fresh = fresh.dropna(subset=["income"])'}
SAVED_PLANTS = {UNIT: ("fresh", 'fresh = fresh.dropna(subset=["income"]).assign(income=lambda f: f["income"] * 1000)',
                       {"feature_drift"})}


def claims(rows=2400, seed=31):
    """Insurance claims: an amount (missing in 3% of them), the claimant's age, earlier claims,
    and fraud in about 8% of them, likelier for large amounts and many earlier claims."""
    rng = np.random.default_rng(seed)
    amount = rng.gamma(2.0, 800.0, rows).round(2)
    prior = rng.poisson(1.0, rows)
    logit = -3.2 + 0.0006 * (amount - 1600.0) + 0.5 * (prior - 1)
    frame = pd.DataFrame({"claim": [f"c{i:05d}" for i in range(rows)], "amount": amount,
                          "age": rng.integers(18, 80, rows), "prior_claims": prior,
                          "fraud": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})
    frame["amount"] = frame["amount"].where(rng.random(rows) >= 0.03)
    return frame


def applications():
    """This month's applications: loans drawn like those of the training table."""
    frame = regional_loans(rows=900, seed=32)
    return frame.assign(applicant=[f"n{i:05d}" for i in range(len(frame))])


# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, stand-in libraries).
SHAPES = {
    "features from a group mean and age bands": (
        {"train.py": BANDED, "loans.csv": regional_loans}, BANDED_SLOTS, BANDED_PLANTS, {}),
    "regions one-hot encoded by pandas before the split": (
        {"train.py": DUMMIES, "loans.csv": regional_loans}, DUMMIES_SLOTS, DUMMIES_PLANTS, {}),
    "a TF-IDF and logistic regression pipeline over texts": (
        {"train.py": WORDED, "reviews.csv": reviews}, WORDED_SLOTS, WORDED_PLANTS, {}),
    "a rare label fitted with balanced class weights in stratified folds": (
        {"train.py": FOLDED, "claims.csv": claims}, FOLDED_SLOTS, FOLDED_PLANTS, {}),
    "a column transformer that one-hot encodes and ignores unknown regions": (
        {"train.py": COLUMNED, "loans.csv": regional_loans}, COLUMNED_SLOTS, COLUMNED_PLANTS, {}),
    "a model saved with joblib and loaded to score fresh applications": (
        {"train.py": SAVED, "loans.csv": regional_loans, "applications.csv": applications}, SAVED_SLOTS,
        SAVED_PLANTS, {}),
}

PLANTS = [(shape, plant) for shape, (_, _, plants, _) in SHAPES.items() for plant in plants]
