"""Still more shapes of script over the seeded regional loans: a column transformer that
one-hot encodes the region and imputes the numbers, an ordinary least squares fit of
statsmodels, a parquet file read back with the region as a category and dummies of it,
filters written with `df.query`, bins of `pd.cut` and flags of `np.where`, a class of a
helper module that builds the features, a cross-validated score before the fit, a train/test
split of rows on a repeated date index, and rates joined to the loans by `merge_asof` on
dates. Every shape has the slots and plants of the loan scripts (a feature made from the
label, the held-out rows filtered alone, gaps in one region's incomes)."""

import numpy as np
import pandas as pd

from road_shapes_written import HELD_OUT_DRIFT, LOAN_PLANTS, LOAN_SLOTS, regional_loans

FIT = '''{held_out}
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

ENCODED = '''import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score", "region"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
prepare = ColumnTransformer([("numbers", SimpleImputer(strategy="median"), ["age", "income", "score"]),
                             ("region", OneHotEncoder(handle_unknown="ignore"), ["region"])])
model = Pipeline([("prepare", prepare), ("classify", LogisticRegression(max_iter=1000))]).fit(X_train, y_train)
predictions = model.predict(X_test)
'''

# The split of the loans' frames that the statsmodels fits on frames are given.
STATSMODELS_SPLIT = '''import pandas as pd
import statsmodels.api as sm
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]].fillna(data["income"].median())
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
'''

ORDINARY_LEAST_SQUARES = STATSMODELS_SPLIT + '''fitted = sm.OLS(y_train, sm.add_constant(X_train)).fit()
predictions = fitted.predict(sm.add_constant(X_test))
print(fitted.rsquared)
'''

CATEGORIES = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

pd.read_csv("loans.csv").to_parquet("loans.parquet")
raw = pd.read_parquet("loans.parquet")
raw["region"] = raw["region"].astype("category")
{features}
coded = pd.get_dummies(data, columns=["region"], dtype=int)
features = coded[["age", "income", "score", "region_north", "region_south"]]
X_train, X_test, y_train, y_test = train_test_split(features, coded["defaulted"], test_size=0.25, random_state=0)
''' + FIT

QUERIED = '''import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv").query("age >= 21 and applicant.notna()", engine="python")
{features}
data = data.assign(band=pd.cut(data["age"], bins=[20, 35, 50, 70], labels=False),
                   north=np.where(data["region"] == "north", 1, 0))
features = data[["age", "income", "score", "band", "north"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

BUILT = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

from loan_features import FeatureBuilder

raw = pd.read_csv("loans.csv")
{features}
builder = FeatureBuilder(["age", "income", "score"])
features = builder.build(data)
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT

LOAN_FEATURES = '''class FeatureBuilder:
    def __init__(self, columns):
        self.columns = list(columns)

    def build(self, frame):
        built = frame[self.columns].copy()
        built["age_income"] = built["age"] * built["income"].fillna(0.0) / 100.0
        return built
'''

CROSS_VALIDATED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import cross_val_score, train_test_split

raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
for depth in (2, 3):
    scores = cross_val_score(HistGradientBoostingClassifier(max_depth=depth, max_iter=20, random_state=0),
                             X_train, y_train, cv=3)
    print(depth, scores.mean())
''' + FIT

# Several loans a day: the rows on their dates, split at random by `train_test_split`.
SPLIT_ON_DATES = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv", parse_dates=["applied_on"])
{features}
dated = data.set_index("applied_on")
X_train, X_test, y_train, y_test = train_test_split(dated[["age", "income", "score"]], dated["defaulted"],
                                                    test_size=0.25, random_state=0)
''' + FIT

# The loans each given the rate of the last day on or before the day they were applied for.
AS_OF = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

loans = pd.read_csv("loans.csv", parse_dates=["applied_on"]).sort_values("applied_on", kind="stable")
rates = pd.read_csv("rates.csv", parse_dates=["day"])
raw = pd.merge_asof(loans, rates, left_on="applied_on", right_on="day", direction="backward")
{features}
features = data[["age", "income", "score", "rate"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
''' + FIT


def rates():
    """A rate for the first day of every month of the loans' two years."""
    days = pd.date_range("2023-01-01", periods=24, freq="MS")
    return pd.DataFrame({"day": days.strftime("%Y-%m-%d"), "rate": np.round(np.linspace(2.0, 4.3, 24), 2)})


LOANS = {"loans.csv": regional_loans}

# name: (script, {file: table, or the text of a module beside the script}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail)}).
SHAPES = {
    "a column transformer one-hot encodes the region and imputes the numbers": (
        ENCODED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "an ordinary least squares fit of statsmodels": (ORDINARY_LEAST_SQUARES, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a parquet file read back, the region a category and its dummies": (CATEGORIES, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "rows kept by df.query, bins of pd.cut and flags of np.where": (QUERIED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a feature builder class of a helper module": (
        BUILT, {**LOANS, "loan_features.py": LOAN_FEATURES}, LOAN_SLOTS, LOAN_PLANTS),
    "cross-validated scores in a loop before the fit": (CROSS_VALIDATED, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "rows on a repeated date index split by train_test_split": (SPLIT_ON_DATES, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "rates joined to the loans by merge_asof on dates": (
        AS_OF, {**LOANS, "rates.csv": rates}, LOAN_SLOTS, LOAN_PLANTS),
}

PLANTS = [(shape, plant) for shape, (_, _, _, plants) in SHAPES.items() for plant in plants]

# A logistic regression of statsmodels on the frames of the split, each with a constant column.
LOGIT = STATSMODELS_SPLIT + '''fitted = sm.Logit(y_train, sm.add_constant(X_train)).fit(disp=0)
scores = fitted.predict(sm.add_constant(X_test))
'''

# A formula logit of statsmodels fitted on the training rows of the whole table (the formula
# names the label and the features), predicting the held-out rows.
FORMULA_LOGIT = '''import numpy as np
import pandas as pd
import statsmodels.formula.api as smf
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
{features}
table = data[["applicant", "age", "income", "score", "region", "defaulted"]]
train, test = train_test_split(table, test_size=0.25, random_state=0)
{held_out}
fitted = smf.logit("defaulted ~ age + np.log(income) + score", data=train).fit(disp=0)
scores = fitted.predict(test)
'''
FORMULA_SLOTS = {"features": LOAN_SLOTS["features"], "held_out": 'test = test[test["age"] > 0]'}
FORMULA_PLANTS = {**LOAN_PLANTS, HELD_OUT_DRIFT: ("held_out", 'test = test[test["age"] < 35]', {"feature_drift"})}

# The statsmodels fits, in a module of their own.
STATSMODELS_SHAPES = {
    "a logit of statsmodels on the split's frames": (LOGIT, LOANS, LOAN_SLOTS, LOAN_PLANTS),
    "a formula logit of statsmodels on the split's tables": (FORMULA_LOGIT, LOANS, FORMULA_SLOTS, FORMULA_PLANTS),
}
STATSMODELS_PLANTS = [(shape, plant) for shape, (_, _, _, plants) in STATSMODELS_SHAPES.items() for plant in plants]
