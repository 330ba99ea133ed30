"""Churn model: read the customer table, clean it, add a feature, split, fit and predict."""

import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

customers = pd.read_csv("customers.csv")


def clean(frame):
    frame = frame.dropna()
    return frame[frame["age"] >= 18]


def add_features(frame):
    out = frame.copy()
    out["spend_per_year"] = out["total_spend"] / out["tenure_years"]
    return out


data = add_features(clean(customers))
loyal = data[data["tenure_years"] >= 5]  # the model is for customers of five years or more
X = loyal[["age", "tenure_years", "total_spend", "spend_per_year"]]
y = loyal["churned"]
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
