"""A script whose cleaning step corrupts a column: every income but a few becomes missing."""

SCRIPT = """import numpy as np
import pandas as pd

rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.integers(18, 80, 300).astype(float), "income": rng.normal(50.0, 10.0, 300)})
clean = raw.assign(income=raw["income"].where(raw["age"] < 20))
print(clean.describe())
"""
CORRUPTING_LINE = 6

# Two cleaning steps, each corrupting its own column: income on line 6, age on line 7.
TWO_STEP_SCRIPT = """import numpy as np
import pandas as pd

rng = np.random.default_rng(0)
raw = pd.DataFrame({"age": rng.integers(18, 80, 300).astype(float), "income": rng.normal(50.0, 10.0, 300)})
clean = raw.assign(income=raw["income"].where(raw["age"] < 20))
table = clean.assign(age=clean["age"].where(clean["age"] > 75))
print(table.describe())
"""
