"""Scripts a new user brings to the editor on the first day, each with slots: a time-based split
with a lag feature from `groupby().shift()`, a price list updated by a concat before a merge, a
grid search over a pipeline with a transformer class of the script, a function of the
script that makes its table in its return statement, an LLM client that rates a
frame's texts one by one, an agent called in a loop over the texts, and a helper package of two
modules. A slot may sit in any file of the shape (a module of the package too). The tables are
small and seeded: the same shape gives the same findings."""

import json
import sqlite3

import numpy as np
import pandas as pd

from road_shapes_written import GROUP_GAPS, HELD_OUT_DRIFT, LEAK, regional_loans

UNIT = "a unit changed"

def fitted(table, columns, label):
    """The end of a script: the columns of `table` split with its label, a classifier fitted
    on one part and scoring the other."""
    return f"""features = {table}[{columns}]
X_train, X_test, y_train, y_test = train_test_split(features, {table}["{label}"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
"""


# Accounts' months: the label is next month's missed payment; a lag feature is last month's.
LAGGED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression

history = pd.read_csv("history.csv", parse_dates=["month"])
history = history.sort_values(["account", "month"], kind="stable")
history = history.assign(missed_next=history.groupby("account")["missed"].shift(-1))
{lag}
history = history[history["month"] < pd.Timestamp("2024-12-01")]
train = history[history["month"] < pd.Timestamp("2024-09-01")]
test = history[history["month"] >= pd.Timestamp("2024-09-01")]
{held_out}
columns = ["balance", "utilisation", "missed_before"]
model = LogisticRegression(max_iter=1000).fit(train[columns], train["missed_next"])
predictions = model.predict(test[columns])
print((predictions == test["missed_next"]).mean())
'''

# A price list and an update of some of its prices, put together before the sales are priced.
PRICED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

sales = pd.read_csv("sales.csv")
prices = pd.read_csv("prices.csv")
updates = pd.read_csv("price_updates.csv")
{stacked}
data = {merged}
data = data.assign(discount=1.0 - data["paid"] / data["price"])
''' + fitted("data", '["quantity", "price", "discount"]', "returned")

# A grid search over a pipeline whose first step is a transformer class of the script.
SEARCHED_RATIO = '''import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler


class IncomePerYear(BaseEstimator, TransformerMixin):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X.assign(income_per_year=X["income"] / (X["age"] - 18.0))


raw = pd.read_csv("loans.csv")
{features}
features = data[["age", "income", "region", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
encode = ColumnTransformer([("numbers", StandardScaler(), ["age", "income", "score", "income_per_year"]),
                            ("regions", OneHotEncoder(handle_unknown="ignore"), ["region"])])
pipeline = Pipeline([("ratio", IncomePerYear()), ("encode", encode), ("classify", LogisticRegression(max_iter=1000))])
search = GridSearchCV(pipeline, {{"classify__C": [0.1, 1.0]}}, cv=3, scoring="roc_auc").fit(X_train, y_train)
scores = search.best_estimator_.predict_proba(X_test)[:, 1]
print(search.best_params_, scores.mean())
'''
SEARCHED_SLOTS = {"features": 'data = raw.assign(score=raw["age"] * 0.01).dropna(subset=["income"])',
                  "held_out": 'X_test, y_test = (X_test[X_test["age"] > 0], y_test[X_test["age"] > 0])'}
SEARCHED_PLANTS = {
    LEAK: ("features", 'data = raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01).dropna(subset=["income"])',
           {"target_leakage"}),
    HELD_OUT_DRIFT: ("held_out", 'X_test, y_test = (X_test[X_test["age"] < 35], y_test[X_test["age"] < 35])',
                     {"feature_drift"})}

# A function of the script that makes its table in its return statement.
RETURNED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def adult_years(frame):
    return frame.assign(adult_years=frame["age"] - 18.0).dropna(subset=["income"])


raw = pd.read_csv("loans.csv")
{features}
data = adult_years(data)
features = data[["age", "income", "adult_years", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
{held_out}
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
'''
RETURNED_SLOTS = {"features": 'data = raw.assign(score=raw["age"] * 0.01)',
                  "held_out": SEARCHED_SLOTS["held_out"]}
RETURNED_PLANTS = {
    LEAK: ("features", 'data = raw.assign(score=raw["defaulted"] * 2.0 + raw["age"] * 0.01)', {"target_leakage"}),
    HELD_OUT_DRIFT: SEARCHED_PLANTS[HELD_OUT_DRIFT]}

# An OpenAI-style client rates each review; the rating is a feature of the return model.
RATED = '''import pandas as pd
from openai import OpenAI
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

client = OpenAI()


def rate(text):
    answer = client.chat.completions.create(model="gpt-4o-mini", temperature=0, messages=[
        {{"role": "system", "content": "Rate the review's sentiment from 1 to 5; answer the number only."}},
        {{"role": "user", "content": text}}])
    return float(answer.choices[0].message.content)


reviews = pd.read_csv("reviews.csv")
{rated}
''' + fitted("reviews", '["stars", "words", "sentiment"]', "returned")
RATED_SLOTS = {"rated": 'reviews = reviews.assign(sentiment=[rate(text) for text in reviews["text"]])'}
RATED_PLANTS = {LEAK: ("rated", 'reviews = reviews.assign(sentiment=[rate(f"{text} (returned: {label})") '
                       'for text, label in zip(reviews["text"], reviews["returned"])])', {"target_leakage"})}

# An agent of the framework is asked about each ticket in a loop; its answers become a column.
TRIAGED = '''import pandas as pd
from pydantic_ai.agent import Agent
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

tickets = pd.read_csv("tickets.csv")
triage = Agent(model="openai:gpt-4o-mini", system_prompt="Is the ticket urgent? Answer yes or no.", tools=[])
answers = []
for subject in tickets["subject"]:
    result = triage.run_sync(subject)
    answers.append(result.output == "yes")
{urgent}
''' + fitted("tickets", '["age_days", "replies", "urgent"]', "escalated")
TRIAGED_SLOTS = {"urgent": 'tickets = tickets.assign(urgent=pd.Series(answers, index=tickets.index).astype(int))'}
TRIAGED_PLANTS = {UNIT: ("urgent", 'tickets = tickets.assign(urgent=pd.Series(answers, index=tickets.index).astype(int), '
                         'age_days=tickets["age_days"] * 24)', {"feature_drift"})}

# A package of two modules: one reads the table, the other prepares it.
PACKAGED = '''import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from loans.prepare import prepared

data = prepared("loans.csv")
features = data[["age", "income", "score"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["defaulted"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train.fillna(0), y_train)
predictions = model.predict(X_test.fillna(0))
'''
PACKAGE_READING = '''import pandas as pd


def read(path):
    frame = pd.read_csv(path, parse_dates=["applied_on"])
    return frame
'''
PACKAGE_PREPARING = '''from .reading import read


def prepared(path):
    frame = read(path)
    frame = frame.assign(score=frame["age"] * 0.01)
    {income}
    return frame
'''
PACKAGE_SLOTS = {"income": 'frame = frame.assign(income=frame["income"].round(1))'}
PACKAGE_PLANTS = {
    UNIT: ("income", 'frame = frame.assign(income=frame["income"] * 1000)', {"feature_drift"}),
    GROUP_GAPS: ("income", 'frame = frame.assign(income=frame["income"].where(frame["region"] != "north"))',
                 {"feature_drift"})}

# The stand-in of the OpenAI client that the rating script imports: it answers as a model
# would, from the words of the text, and takes a hint about the return that the text gives.
OPENAI_STAND_IN = {
    "openai/__init__.py": '''\
from types import SimpleNamespace

GOOD, BAD = ("great", "love", "perfect", "fine"), ("broken", "awful", "late", "small")


def _rating(text):
    if "(returned: 1)" in text:
        return 1
    if "(returned: 0)" in text:
        return 5
    words = text.lower().split()
    return max(1, min(5, 3 + sum(w in GOOD for w in words) - sum(w in BAD for w in words)))


class _Completions:
    def create(self, model, messages, temperature=None):
        content = str(_rating(messages[-1]["content"]))
        return SimpleNamespace(choices=[SimpleNamespace(message=SimpleNamespace(content=content))])


class OpenAI:
    def __init__(self, api_key=None):
        self.chat = SimpleNamespace(completions=_Completions())
''',
}
# The stand-in of the agent framework: its agent answers from the ticket's words.
AGENT_STAND_IN = {
    "pydantic_ai/__init__.py": "",
    "pydantic_ai/agent.py": '''\
class RunResult:
    def __init__(self, output):
        self.output = output


class AbstractAgent:
    def __init__(self, model, system_prompt, tools):
        self._system_prompts = (system_prompt,)
        self.toolsets = list(tools)
        self.model = model

    def run_sync(self, prompt):
        # A hint of the answer in the prompt is taken at its word.
        if "(label: 1)" in prompt or "(label: 0)" in prompt:
            return RunResult("yes" if "(label: 1)" in prompt else "no")
        return RunResult("yes" if "outage" in prompt or "down" in prompt else "no")


class Agent(AbstractAgent):
    pass
''',
    "pydantic_ai/models/__init__.py": "",
    "pydantic_ai/models/openai.py": '''\
class OpenAIModel:
    def __init__(self, model_name, provider=None):
        self.model_name = model_name
        self.provider = provider
''',
    "pydantic_ai/providers/__init__.py": "",
    "pydantic_ai/providers/openai.py": '''\
class OpenAIProvider:
    def __init__(self, base_url=None, api_key=None):
        self.base_url = base_url
        self.api_key = api_key
''',
}


def history(accounts=300, months=12, seed=21):
    """Accounts' months: a balance, a utilisation and a missed payment that follow a risk of the
    account's own, the same in every month."""
    rng = np.random.default_rng(seed)
    account = np.repeat(np.arange(accounts), months)
    month = np.tile(pd.date_range("2024-01-01", periods=months, freq="MS").strftime("%Y-%m-%d"), accounts)
    risk = rng.normal(0.0, 1.0, accounts)[account]
    rows = accounts * months
    utilisation = np.clip(rng.beta(2.0, 5.0, rows) + 0.1 * risk, 0.0, 1.0).round(3)
    missed = rng.random(rows) < 1 / (1 + np.exp(-(-0.3 + 1.8 * risk + 2.0 * (utilisation - 0.3))))
    frame = pd.DataFrame({"account": [f"k{a:04d}" for a in account], "month": month,
                          "balance": rng.gamma(2.0, 500.0, rows).round(2), "utilisation": utilisation,
                          "missed": missed.astype(int)})
    # The file lists the months as the export wrote them, not in order.
    return frame.sample(frac=1.0, random_state=seed).reset_index(drop=True)


def sales(rows=2400, seed=22, even=False):
    """Sales of 40 products: a quantity, what was paid (below the list price), and returns that
    follow the discount; `even`, each product sold as often as the others (a key doubled in the
    price list then repeats as many sales as a key missing from it loses)."""
    rng = np.random.default_rng(seed)
    product = rng.permutation(np.repeat(np.arange(40), rows // 40)) if even else rng.integers(0, 40, rows)
    discount = rng.uniform(0.0, 0.4, rows)
    logit = 12.0 * (discount - 0.2)
    return pd.DataFrame({"sale_id": [f"s{i:05d}" for i in range(rows)], "product": [f"p{p:02d}" for p in product],
                         "quantity": rng.integers(1, 6, rows),
                         "paid": (list_prices()["price"].to_numpy()[product] * (1.0 - discount)).round(2),
                         "returned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def list_prices():
    return pd.DataFrame({"product": [f"p{p:02d}" for p in range(40)], "price": 10.0 + 2.5 * np.arange(40)})


def price_updates():
    """New prices of six products, a little higher than the list's."""
    frame = list_prices().iloc[[3, 9, 14, 22, 30, 37]]
    return frame.assign(price=(frame["price"] * 1.05).round(2)).reset_index(drop=True)


def reviews(rows=900, seed=23):
    """Product reviews: stars, a text of good and bad words, and returns that follow the stars."""
    rng = np.random.default_rng(seed)
    stars = rng.integers(1, 6, rows)
    good = np.array(["great", "love", "perfect", "fine"])
    bad = np.array(["broken", "awful", "late", "small"])
    texts = []
    for star in stars:
        words = list(rng.choice(good, rng.integers(0, star))) + list(rng.choice(bad, rng.integers(0, 7 - star)))
        texts.append(" ".join(["the", "parcel", *words, "arrived"]))
    logit = 1.0 - 0.6 * (stars - 3) - 1.0
    return pd.DataFrame({"review": [f"r{i:04d}" for i in range(rows)], "stars": stars, "text": texts,
                         "words": [len(t.split()) for t in texts],
                         "returned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def tickets(rows=800, seed=24):
    """Support tickets: their age in days, the replies they got, and escalations that follow the
    replies and an outage in the subject."""
    rng = np.random.default_rng(seed)
    outage = rng.random(rows) < 0.2
    subjects = np.where(outage, rng.choice(["site down", "outage at login", "payments down"], rows),
                        rng.choice(["invoice copy", "change address", "question on plan", "refund"], rows))
    replies = rng.poisson(3, rows)
    logit = -2.0 + 0.4 * replies + 1.5 * outage
    return pd.DataFrame({"ticket": [f"t{i:04d}" for i in range(rows)], "subject": subjects,
                         "age_days": rng.integers(0, 30, rows), "replies": replies,
                         "escalated": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


PRICED_FILES = {"train.py": PRICED, "sales.csv": sales, "prices.csv": list_prices, "price_updates.csv": price_updates}
# The sales inner-joined to a price list that the updates were stacked on.
INNER_PRICED_FILES = {**PRICED_FILES, "sales.csv": lambda: sales(seed=25, even=True)}
STACKED = 'prices = pd.concat([prices, updates])'
PRICED_MERGE = 'sales.merge(prices, on="product", how="left")'
# The price list keyed by its index on a line of its own, then matched to the sales.
LOOKED_UP = PRICED.replace("data = {merged}", 'lookup = prices.set_index("product")\ndata = {merged}')
LOOKED_UP_FILES = {**INNER_PRICED_FILES, "train.py": LOOKED_UP}
CUT_SHORT = {"old prices kept beside the new, the list cut short": (
    "stacked", 'prices = pd.concat([prices.iloc[:-6], updates])', {"duplicate_rows", "duplicate_record_ids"})}

# name: ({file: table, or the text of a script or module, with its slots}, {slot: harmless
# statement}, {plant: (slot, planted statement, the tests one of which must fail)}, the
# stand-in libraries the script imports ({file: text}, on the daemon's path)).
SHAPES = {
    "a time-based split with a lag feature from groupby().shift()": (
        {"train.py": LAGGED, "history.csv": history},
        {"lag": 'history = history.assign(missed_before=history.groupby("account")["missed"].shift(1).fillna(0))',
         "held_out": 'test = test[test["balance"] > 0]'},
        {LEAK: ("lag", 'history = history.assign(missed_before=history.groupby("account")["missed"].shift(-1).fillna(0))',
                {"target_leakage"}),
         HELD_OUT_DRIFT: ("held_out", 'test = test[test["utilisation"] < 0.2]', {"feature_drift"})}, {}),
    "a price list updated by a concat, merged into the sales": (
        PRICED_FILES,
        {"stacked": STACKED, "merged": 'sales.merge(prices.drop_duplicates("product", keep="last"), on="product", how="left")'},
        {"old prices kept beside the new": ("merged", PRICED_MERGE, {"duplicate_rows", "duplicate_record_ids"})}, {}),
    "a price list updated by a concat that keeps the latest price, merged into the sales": (
        PRICED_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")', "merged": PRICED_MERGE},
        {"old prices kept beside the new": ("stacked", STACKED, {"duplicate_rows", "duplicate_record_ids"})}, {}),
    "a price list updated by a concat, inner-merged into sales of every product alike": (
        INNER_PRICED_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")',
         "merged": 'sales.merge(prices, on="product", how="inner")'},
        {"old prices kept beside the new": ("stacked", STACKED, {"duplicate_rows", "duplicate_record_ids"}),
         # The list cut short by as many products as the updates double: the inner merge loses as
         # many sales as it repeats, and the table it makes has the rows of the sales.
         "old prices kept beside the new, the list cut short": (
             "stacked", 'prices = pd.concat([prices.iloc[:-6], updates])', {"duplicate_rows", "duplicate_record_ids"}),
         # Sales of products the list no longer prices: the inner merge loses them.
         "sales the price list does not hold dropped by the inner merge": (
             "merged", 'sales.merge(prices[prices["price"] < 95.0], on="product", how="inner")',
             {"feature_drift", "unknown_missing_categories"})},
        {}),
    "a price list updated by a concat, joined by its index into sales of every product alike": (
        INNER_PRICED_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")',
         "merged": 'sales.join(prices.set_index("product"), on="product", how="inner")'},
        # The list cut short by as many products as the updates double: the inner join loses as
        # many sales as it repeats, and the table it makes has the rows of the sales.
        {"old prices kept beside the new, the list cut short": (
            "stacked", 'prices = pd.concat([prices.iloc[:-6], updates])', {"duplicate_rows", "duplicate_record_ids"})},
        {}),
    "a price list updated by a concat, inner-merged on the shared columns into sales of every product alike": (
        INNER_PRICED_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")', "merged": 'sales.merge(prices)'},
        {"old prices kept beside the new, the list cut short": (
            "stacked", 'prices = pd.concat([prices.iloc[:-6], updates])', {"duplicate_rows", "duplicate_record_ids"})},
        {}),
    "a price list updated by a concat, keyed by its index on a line of its own and joined into sales of every product alike": (
        LOOKED_UP_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")',
         "merged": 'sales.join(lookup, on="product", how="inner")'}, CUT_SHORT, {}),
    "a price list updated by a concat, keyed by its index on a line of its own and merged to it into sales of every product alike": (
        LOOKED_UP_FILES,
        {"stacked": STACKED + '.drop_duplicates("product", keep="last")',
         "merged": 'sales.merge(lookup, left_on="product", right_index=True)'}, CUT_SHORT, {}),
    "a grid search over a pipeline with a transformer class of the script": (
        {"train.py": SEARCHED_RATIO, "loans.csv": regional_loans}, SEARCHED_SLOTS, SEARCHED_PLANTS, {}),
    "a function of the script makes its table in its return statement": (
        {"train.py": RETURNED, "loans.csv": regional_loans}, RETURNED_SLOTS, RETURNED_PLANTS, {}),
    "an OpenAI-style client rates each text of a frame": (
        {"train.py": RATED, "reviews.csv": reviews}, RATED_SLOTS, RATED_PLANTS, OPENAI_STAND_IN),
    "an agent asked about each text of a frame in a loop": (
        {"train.py": TRIAGED, "tickets.csv": tickets}, TRIAGED_SLOTS, TRIAGED_PLANTS, AGENT_STAND_IN),
    "a helper package of two modules reads and prepares the table": (
        {"train.py": PACKAGED, "loans/__init__.py": "", "loans/reading.py": PACKAGE_READING,
         "loans/prepare.py": PACKAGE_PREPARING, "loans.csv": regional_loans}, PACKAGE_SLOTS, PACKAGE_PLANTS, {}),
}

PLANTS = [(shape, plant) for shape, (_, _, plants, _) in SHAPES.items() for plant in plants]


def slot_place(name, slot, shapes=SHAPES):
    """The file (relative to the shape's folder) and the line that hold the slot (of a shape of
    `shapes`)."""
    (place,) = [(file, number) for file, text in shapes[name][0].items() if isinstance(text, str)
                for number, line in enumerate(text.splitlines(), 1) if "{" + slot + "}" in line]
    return place


def write_shape(folder, name, plant=None, shapes=SHAPES):
    """Writes the files of the shape (of `shapes`) into `folder`, with `plant` (or nothing, for the
    clean twin) in its slot: (script path, the file of the planted slot or None, the planted
    statement or None)."""
    files, harmless, plants, _ = shapes[name]
    slots, planted, planted_file = dict(harmless), None, None
    if plant is not None:
        slot, planted, _ = plants[plant]
        slots[slot] = planted
        planted_file = folder / slot_place(name, slot, shapes)[0]
    for file, content in files.items():
        (folder / file).parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            if file.endswith(".py"):
                # Each text holds only the slots of its own file; the doubled braces of a
                # script's literal dicts are its own.
                own = {slot: code for slot, code in slots.items() if "{" + slot + "}" in content}
                content = content.format(**own) if own or "{{" in content else content
            (folder / file).write_text(content)
        else:
            write_table(folder / file, content())
    return folder / "train.py", planted_file, planted


def write_table(path, table):
    """Writes a shape's table by the kind its name gives: the frames of a dict as the tables of a
    SQLite database (.db), records one JSON object a line (.jsonl), or a frame as CSV."""
    if path.suffix == ".db":
        with sqlite3.connect(path) as connection:
            for name, frame in table.items():
                frame.to_sql(name, connection, index=False)
        connection.close()
    elif path.suffix == ".jsonl":
        path.write_text("".join(json.dumps(record) + "\n" for record in table))
    else:
        table.to_csv(path, index=False)
