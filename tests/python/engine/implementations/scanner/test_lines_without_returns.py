"""Values that a statement makes without a call whose return the tracer sees (NumPy's own
indexing and arithmetic) are recorded on the line that assigns them, from what it reads."""

import numpy as np
import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

ARRAYS = """\
import numpy as np
import pandas as pd
frame = pd.DataFrame({"age": [20, 70, 40, 80, 30, 60], "income": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]})
X = frame.values
labels = X[:, 0] > 50
X_old, labels_old = (X[X[:, 0] > 25], labels[X[:, 0] > 25])
scaled = X_old * 2.0
logged = np.log(scaled)
for step in range(2):
    scaled = scaled + 1.0
total = scaled.sum()
mixed = frame.to_numpy()[:, 0] * 2.0
"""


def states(result, line):
    """(names, sorted parent lines and names) of each data state on `line`."""
    return sorted((tuple(sorted(s.names)), tuple(sorted((p.line_no, tuple(sorted(p.names))) for p in s.parent)))
                  for s in result.get_dataframes() if s.line_no == line)


@pytest.fixture(scope="module")
def result():
    return DebuggerCodeScanner().scan_code(ARRAYS)


@pytest.mark.parametrize(("line", "expected"), [
    # A tuple's elements each take the arrays their own element reads.
    (6, [(("X_old",), ((4, ("X",)),)), (("labels_old",), ((4, ("X",)), (5, ("labels",))))]),
    (7, [(("scaled",), ((6, ("X_old",)),))]),
    (8, [(("logged",), ((7, ("scaled",)),))]),
    # A loop's statement makes a new array on each pass, from the one before.
    (10, [(("scaled",), ((7, ("scaled",)),)), (("scaled",), ((10, ("scaled",)),))]),
    # A number is no data.
    (11, []),
    # A statement that a call returned a value into is left to what its returns recorded.
    (12, []),
])
def test_an_array_made_by_numpy_is_recorded_on_its_line_from_the_arrays_it_reads(result, line, expected):
    assert states(result, line) == expected


def test_the_recorded_arrays_hold_the_values_the_script_made(result):
    X = result.get_dataframe_state("X", 4).value
    kept = result.get_dataframe_state("X_old", 6)
    np.testing.assert_array_equal(kept.value, X[X[:, 0] > 25])
    assert kept.node.as_string() == "X_old = X[X[:, 0] > 25]"
    np.testing.assert_array_equal(result.get_dataframe_state("logged", 8).value, np.log(X[X[:, 0] > 25] * 2.0))


FITTED_ON_ARRAYS = """\
import numpy as np
from sklearn.linear_model import LogisticRegression
X = np.array([[1.0, 2.0], [2.0, 1.0], [3.0, 4.0], [4.0, 3.0], [5.0, 6.0], [6.0, 5.0]])
y = np.array([0, 1, 0, 1, 0, 1])
model = LogisticRegression().fit(X, y)
X_eval = np.ones((5, 2)) * 3.0
predictions = model.predict(X_eval)
"""


def test_arrays_a_model_meets_first_stand_on_the_users_line_that_calls_it():
    # NumPy makes the arrays without a call the tracer sees return, and the model's methods are
    # where the scan meets them: they stand on the script's line that called the method.
    result = DebuggerCodeScanner().scan_code(FITTED_ON_ARRAYS)
    placed = {(tuple(sorted(s.names)), s.line_no, s.node.as_string() if s.node is not None else None)
              for s in result.get_dataframes() if s.names & {"X", "y", "X_eval"}}
    assert placed == {(("X",), 5, "model = LogisticRegression().fit(X, y)"),
                      (("y",), 5, "model = LogisticRegression().fit(X, y)"),
                      (("X_eval",), 7, "predictions = model.predict(X_eval)")}


TAKEN_FROM_A_FRAME = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
frame = pd.DataFrame({"age": [21, 35, 48, 52, 29, 61, 44, 38, 57, 25, 33, 66],
                      "income": [30.5, 41.0, 52.5, 60.0, 35.5, 70.0, 48.0, 45.5, 66.0, 31.0, 39.5, 72.5],
                      "region": ["n", "s", "e", "w"] * 3, "label": [0, 1, 0, 1] * 3})
X = frame[["age", "income"]].values
y = frame["label"].to_numpy()
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.5, random_state=0)
X_old, y_old = (X_test[X_test[:, 0] > 30], y_test[X_test[:, 0] > 30])
ratios = (frame["income"] / frame["age"]).to_numpy()
made = np.ones((12, 2))
made_part = made[:6]
model = LogisticRegression().fit(X_train, y_train)
predictions = model.predict(X_old)
copied = frame.assign(age_again=frame["age"])
both = copied[["age", "income"]].values
"""


@pytest.fixture(scope="module")
def taken():
    return DebuggerCodeScanner().scan_code(TAKEN_FROM_A_FRAME)


@pytest.mark.parametrize(("name", "line", "features"), [
    # Columns read from a frame keep their names, and so do the arrays split and filtered
    # from them, whatever role the model gives them.
    ("X", 8, ["age", "income"]), ("y", 9, ["label"]),
    ("X_train", 10, ["age", "income"]), ("X_test", 10, ["age", "income"]),
    ("y_train", 10, ["label"]), ("y_test", 10, ["label"]),
    ("X_old", 11, ["age", "income"]), ("y_old", 11, ["label"]),
    # A column computed anew, arrays NumPy made, and a model's answers name no column of a
    # table: they are named by their positions.
    ("ratios", 12, ["ndarray_DataStateType.GENERIC_col1"]),
    ("made", 13, ["ndarray_DataStateType.GENERIC_col1", "ndarray_DataStateType.GENERIC_col2"]),
    ("made_part", 14, ["ndarray_DataStateType.GENERIC_col1", "ndarray_DataStateType.GENERIC_col2"]),
    ("predictions", 16, ["ndarray_DataStateType.GENERIC_col1"]),
    # A column whose values two columns of the table hold tells neither name.
    ("both", 18, ["ndarray_DataStateType.GENERIC_col1", "ndarray_DataStateType.GENERIC_col2"]),
])
def test_an_array_taken_from_a_frames_columns_keeps_their_names(taken, name, line, features):
    (state,) = [s for s in taken.get_dataframes() if name in s.names and s.line_no == line]
    assert list(state.features) == features
    # The tests read the array's table under the same names.
    assert list(state.dataframe.columns) == features


RESCALED_FROM_A_FRAME = """\
import pandas as pd
from sklearn.decomposition import PCA
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import MinMaxScaler, StandardScaler
frame = pd.DataFrame({"age": [21, 35, 48, 52, 29, 61, 44, 38, 57, 25, 33, 66],
                      "income": [30.5, 41.0, None, 60.0, 35.5, 70.0, 48.0, 45.5, 66.0, 31.0, 39.5, 72.5],
                      "visits": [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8]})
features = frame[["age", "income", "visits"]]
scaled = StandardScaler().fit_transform(features)
bounded = MinMaxScaler().fit_transform(features)
filled = SimpleImputer(strategy="median").fit_transform(features)
components = PCA(n_components=2).fit_transform(features.fillna(0)[["age", "income"]])
"""


@pytest.fixture(scope="module")
def rescaled():
    return DebuggerCodeScanner().scan_code(RESCALED_FROM_A_FRAME)


@pytest.mark.parametrize(("name", "features"), [
    # A scaler rescales each column in its place, an imputer fills its gaps: the array keeps
    # the columns' names.
    ("scaled", ["age", "income", "visits"]), ("bounded", ["age", "income", "visits"]),
    ("filled", ["age", "income", "visits"]),
    # Components mix the columns: as many as the columns they were made from, yet none of them.
    ("components", ["ndarray_DataStateType.GENERIC_col1", "ndarray_DataStateType.GENERIC_col2"]),
])
def test_an_array_rescaled_from_a_frame_keeps_the_names_of_its_columns(rescaled, name, features):
    (state,) = [s for s in rescaled.get_dataframes() if name in s.names]
    assert list(state.features) == features
    assert list(state.dataframe.columns) == features


BUILT_ROW_BY_ROW = """\
import pandas as pd
raw = pd.DataFrame({"age": [21, 35, 48, 52], "income": [30.5, 41.0, 52.5, 60.0]})
rows = []
for loan in raw.itertuples(index=False):
    rows.append({"age": loan.age, "ratio": loan.income / loan.age})
data = pd.DataFrame(rows)
data["ratio"] = data["ratio"] * 100
listed = [{"age": 1}, {"age": 2}]
literal = pd.DataFrame(listed)
"""


def test_a_frame_made_from_rows_a_loop_appended_has_the_rows_for_its_parent():
    result = DebuggerCodeScanner().scan_code(BUILT_ROW_BY_ROW)
    states = {(tuple(sorted(s.names)), s.line_no): s for s in result.get_dataframes()}
    data, rows, raw = states[(("data",), 6)], states[(("rows",), 5)], states[(("raw",), 2)]
    # The rows stand on the loop's line that appends them, made from what the loop iterates.
    assert data.parent == {rows} and rows.parent == {raw}
    assert rows.node.as_string().startswith("rows.append(")
    assert rows.parent_func_mapping.function_name == "rows.append"
    assert rows.state_id in data.parent_func_mapping.function_arguments
    # They are the rows as the loop left them: a later change of the frame is the frame's own.
    assert list(rows.dataframe.columns) == ["age", "ratio"]
    assert rows.dataframe["ratio"].tolist() == pytest.approx([30.5 / 21, 41.0 / 35, 52.5 / 48, 60.0 / 52])
    assert rows.object_id != data.object_id
    # A list written out whole is no step of the lineage.
    (literal,) = [s for s in result.get_dataframes() if "literal" in s.names]
    assert literal.parent == set()
