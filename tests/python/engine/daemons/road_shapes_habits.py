"""More habits of the scripts people write, each with slots (the catalogue's form is that of
`road_shapes_users`): tags one-hot encoded through an explode that is folded back to one row an
order before it is joined to the orders, regions coded by `pd.factorize` of the training rows
and handed to the held-out rows as a dict to `.map`, a table of one row for each tag of an order
keyed by the order and the tag, and a rolling mean over each account's months worked out by
`groupby().transform`. The tables are small and seeded."""

from road_shapes_fresh import tagged_orders
from road_shapes_users import fitted, history
from road_shapes_written import HELD_OUT_DRIFT, regional_loans

# The tags of each order made into one flag a tag: one row a tag, then one row an order again.
FLAGGED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

orders = pd.read_csv("orders.csv")
tag_rows = orders.set_index("order_id")["tags"].str.split("|").explode()
flags = pd.get_dummies(tag_rows, dtype=int)
{joined}
features = orders[["items", "amount", "gift", "sale", "express"]]
X_train, X_test, y_train, y_test = train_test_split(features, orders["returned"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
FLAGGED_SLOTS = {"joined": 'orders = orders.join(flags.groupby(level="order_id").max(), on="order_id")'}
FLAGGED_PLANTS = {
    # The flags of each tag joined as they are: an order of several tags repeats once a tag.
    "orders repeated by the flags of their tags": ("joined", 'orders = orders.join(flags, on="order_id")',
                                                   {"duplicate_rows", "duplicate_record_ids"})}

# Regions coded by the order in which the training rows hold them (`pd.factorize`); the
# held-out rows take the same codes through a dict of them.
CODED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("loans.csv")
data = raw.dropna(subset=["income"])
train, test = train_test_split(data, test_size=0.25, random_state=0)
codes, regions = pd.factorize(train["region"])
train = train.assign(region_code=codes)
{coded}
{held_out}
columns = ["age", "income", "region_code"]
model = LogisticRegression(max_iter=1000).fit(train[columns], train["defaulted"])
predictions = model.predict(test[columns])
print((predictions == test["defaulted"]).mean())
'''
CODED_SLOTS = {"coded": 'test = test.assign(region_code=test["region"].map({region: code for code, region in enumerate(regions)}))',
               "held_out": 'test = test[test["age"] > 0]'}
CODED_PLANTS = {HELD_OUT_DRIFT: ("held_out", 'test = test[test["income"] < 50.0]', {"feature_drift"})}

# Each account's utilisation averaged over its last three months, the months in order.
ROLLED = '''import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.model_selection import train_test_split

history = pd.read_csv("history.csv", parse_dates=["month"])
history = history.sort_values(["account", "month"], kind="stable")
{rolled}
train, test = train_test_split(history, test_size=0.25, random_state=0)
{held_out}
columns = ["balance", "utilisation", "utilisation_3m"]
model = HistGradientBoostingClassifier(max_iter=50, random_state=0).fit(train[columns], train["missed"])
predictions = model.predict(test[columns])
print((predictions == test["missed"]).mean())
'''
ROLLING = 'history.groupby("account")["utilisation"].transform(lambda months: months.rolling(3, min_periods=1).mean())'
ROLLED_SLOTS = {"rolled": f'history = history.assign(utilisation_3m={ROLLING})',
                "held_out": 'test = test[test["balance"] > 0]'}
ROLLED_PLANTS = {
    # The month's own utilisation overwritten by the mean, then copied as the mean's column.
    "the month's utilisation overwritten by its rolling mean": (
        "rolled", f'history = history.assign(utilisation={ROLLING}).assign(utilisation_3m=lambda frame: frame["utilisation"])',
        {"feature_drift"}),
    HELD_OUT_DRIFT: ("held_out", 'test = test[test["utilisation"] < 0.2]', {"feature_drift"})}

# One row for each tag of an order, keyed by the order and the tag: the median amount of the
# orders of each tag, read for the order's first tag.
PER_TAG = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

orders = pd.read_csv("orders.csv")
tag_rows = orders.assign(tag=orders["tags"].str.split("|")).explode("tag").set_index(["order_id", "tag"])
{spend}
orders = orders.assign(tag_spend=orders["tags"].str.split("|").str[0].map(spend))
''' + fitted("orders", '["items", "amount", "tag_spend"]', "returned")
PER_TAG_SLOTS = {"spend": 'spend = tag_rows.groupby(level="tag")["amount"].median()'}

# name: ({file: table, or the text of a script, with its slots}, {slot: harmless statement},
# {plant: (slot, planted statement, the tests one of which must fail)}, stand-in libraries).
SHAPES = {
    "tags one-hot encoded through an explode folded back to the orders": (
        {"train.py": FLAGGED, "orders.csv": tagged_orders}, FLAGGED_SLOTS, FLAGGED_PLANTS, {}),
    "regions coded by pd.factorize of the training rows, a dict of the codes handed to .map": ({"train.py": CODED, "loans.csv": regional_loans}, CODED_SLOTS,
                                               CODED_PLANTS, {}),
    "one row for each tag of an order, keyed by the order and the tag": (
        {"train.py": PER_TAG, "orders.csv": tagged_orders}, PER_TAG_SLOTS, {}, {}),
    "a rolling mean over each account's months by groupby().transform": (
        {"train.py": ROLLED, "history.csv": history}, ROLLED_SLOTS, ROLLED_PLANTS, {}),
}
