"""Labels read after the scoring are the column the model was fitted to predict, never the
model's predictions, even where a feature gives every label away and the predictions equal the
label column (an array equal to a table's column reads its name). The trace-hook scanner and the
profile-hook scanner pair them alike."""

import contextlib
import io

import pytest

from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState
from test_file_lineage import SCANNERS

SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.tree import DecisionTreeClassifier
rng = np.random.default_rng(0)
frame = pd.DataFrame({"a": rng.normal(size=400), "label": rng.integers(0, 2, 400)})
frame = frame.assign(leak=frame["label"] * 2.0)
mask = rng.random(len(frame)) < 0.75
train, test = frame[mask], frame[~mask]
model = DecisionTreeClassifier(random_state=0).fit(train[["a", "leak"]], train["label"])
predictions = model.predict(test[["a", "leak"]])
"""

# (the lines after the scoring, the names of the labels paired with the held-out data).
CASES = {"the label column read in the metric": ('print((predictions == test["label"]).mean())\n',
                                                 [{"validation_labels"}]),
         "no labels read": ("print(predictions.mean())\n", [])}


@pytest.mark.parametrize("scan", list(SCANNERS))
@pytest.mark.parametrize("case", list(CASES))
def test_predictions_equal_to_the_labels_are_never_the_labels(case, scan):
    tail, labels = CASES[case]
    with contextlib.redirect_stdout(io.StringIO()):
        result = SCANNERS[scan](SCRIPT + tail)
    assert result.scan_errors is None
    (predictions,) = [state for state in result.values if state.state_name == "predictions"]
    assert list(predictions.features) == ["label"]  # equal to the label column, so named alike
    (model,) = [state for state in result.values if state.state_name == "model"]
    assert [set(state.names) for state in model.validation_labels] == labels
    assert not any(isinstance(state, NumpyArrayState) for state in model.validation_labels)


CODED = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression
frame = pd.DataFrame({"region": ["north", "south", "east", "west"] * 100, "a": [float(i % 7) for i in range(400)],
                      "label": [i % 2 for i in range(400)]})
train, test = frame.iloc[:300], frame.iloc[300:]
train = train.assign(code=pd.factorize(train["region"])[0])
{coded}
model = LogisticRegression().fit(train[["a", "code"]], train["label"])
predictions = model.predict(test[["a", "code"]])
print((predictions == test["label"]).mean())
"""

# How the held-out rows are coded on the way to the scoring: a column of theirs read for the codes
# (named otherwise than the label), or an array of the codes the model reads.
CODINGS = {"a column mapped by a dict": 'test = test.assign(code=test["region"].map({"north": 0, "south": 1, "east": 2, '
                                        '"west": 3}))',
           "an array of codes": 'test = test.assign(code=pd.factorize(test["region"])[0])'}


@pytest.mark.parametrize("scan", list(SCANNERS))
@pytest.mark.parametrize("coding", list(CODINGS))
def test_what_the_held_out_rows_were_coded_from_is_no_label_of_them(coding, scan):
    with contextlib.redirect_stdout(io.StringIO()):
        result = SCANNERS[scan](CODED.replace("{coded}", CODINGS[coding]))
    assert result.scan_errors is None
    (model,) = [state for state in result.values if state.state_name == "model"]
    assert [(list(state.features), state.line_no) for state in model.validation_labels] == [(["label"], 10)]
