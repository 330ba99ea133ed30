"""The test and RCA records over real scan states of a small training script."""

import json
import uuid

import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarModel, PellarTestContext
from pellar_navlet.engine.entities.results import EntityTestResult, RCAResults
from pellar_navlet.engine.entities.scanner import DataframeState, ModelState
from pellar_navlet.engine.entities.test_config import EntityTest


class StatesOfAScan:
    """The three queries the records ask of a scan result, over a list of states."""

    def __init__(self, *states):
        self.states = list(states)

    def get_models(self):
        return [s for s in self.states if isinstance(s, ModelState)]

    def get_dataframe_state_by_object_id(self, object_id):
        return next((s for s in self.states if isinstance(s, DataframeState) and s.object_id == object_id), None)

    def get_model_state_by_object_id(self, object_id):
        return next((s for s in self.states if isinstance(s, ModelState) and s.object_id == object_id), None)


@pytest.fixture
def script():
    """df = read(...) (line 3); X_train, X_test, y_train, y_test = split(df) (line 6); clf.fit (line 9)."""
    df = pd.DataFrame({"age": [20, 30, 40, 50, 60, 70], "income": [1, 2, 3, 4, 5, 6], "label": [0, 1, 0, 1, 0, 1]})
    frames = {"X_train": df.iloc[:4][["age", "income"]], "X_test": df.iloc[4:][["age", "income"]],
              "y_train": df.iloc[:4][["label"]], "y_test": df.iloc[4:][["label"]]}
    raw = DataframeState(line_no=3, value=df, names={"df"})
    states = {name: DataframeState(line_no=6, value=frame, names={name}, parent={raw})
              for name, frame in frames.items()}
    clf = LogisticRegression().fit(frames["X_train"], frames["y_train"]["label"])
    model = ModelState(line_no=9, value=clf, names={"clf"}, training_dataset=states["X_train"],
                       training_labels=states["y_train"], validation_dataset=[states["X_test"]],
                       validation_labels=[states["y_test"]])
    scan = StatesOfAScan(raw, *states.values(), model)
    return scan, raw, states, model


def definition(category, parameters, models=0, requires_features=False):
    return EntityTest.model_validate({
        "name": "t", "category": category, "parameters": parameters, "number_of_datasets_required": 1,
        "number_of_models_required": models, "description": "", "feature_type": [], "version": "2.0.0",
        "active": True, "requires_dataset_features": requires_features,
    })


def test_ranks_against_the_states_of_a_training_script(script):
    scan, raw, states, model = script
    ranks = [
        definition("model", {"model": model.object_id}, 1).get_test_rank(scan),
        definition("general", {"dataset": states["X_test"].object_id}, 1).get_test_rank(scan),
        definition("general", {"dataset": states["y_test"].object_id}).get_test_rank(scan),
        definition("general", {"dataset": raw.object_id}).get_test_rank(scan),
        definition("univariate", {"dataset": states["X_train"].object_id}).get_test_rank(scan),
    ]
    assert ranks == [1, 2, 3, 4, 4]


def test_binding_a_state_records_its_names_line_and_id(script):
    _, _, states, _ = script
    test = definition("general", {})
    test.update_parameters(states["X_train"], "dataset")
    assert test.parameters == {"dataset": states["X_train"].object_id}
    record = test.metadata["parameters"]["dataset"]
    assert record == {"names": ["X_train"], "line_no": 6, "state_id": str(states["X_train"].state_id)}
    assert uuid.UUID(record["state_id"]) == states["X_train"].state_id
    json.loads(test.to_json())


def test_the_first_context_of_an_rca_run(script):
    scan, _, states, model = script
    test = definition("distribution_differences", {
        "dataset": states["X_train"].object_id, "comparison_dataset": states["X_test"].object_id,
        "dataset_label": states["y_train"].object_id, "model": model.object_id, "features": ["income"]},
        requires_features=True)
    context = PellarTestContext.from_test(test, scan)
    assert context.dataset.state is states["X_train"] and context.dataset.columns == ["income"]
    assert context.comparison_dataset.columns == ["income"] and context.dataset_labels.columns == ["label"]
    assert str(context) == (
        "Base Dataset = X_train, Base Label Dataset = name='y_train' object_id="
        f"{states['y_train'].object_id} uri=None base=False config={{}} columns=['label'], "
        "Comparison Dataset = X_test, Comparison Label Dataset = None, Model = clf")
    assert PellarModel.get_test_contexts(model)[0].comparison_dataset_labels.name == "y_test"


def test_interpretation_of_an_rca_along_the_lineage(script):
    _, raw, states, model = script
    model_ref = PellarModel.from_scanned_state(model)
    child = PellarTestContext(dataset=PellarDataset.from_scanned_state(states["X_train"]), model=model_ref,
                              base_features=["age"])
    parent = PellarTestContext(dataset=PellarDataset.from_scanned_state(raw, column_filter=["age"]), model=model_ref,
                               base_features=["age"], child_context=child)
    child.parent_contexts.add(parent)

    def outcome(rows):
        issues = pd.DataFrame(rows, columns=["name", "feature", "value"])
        return EntityTestResult(uuid.uuid4(), "drift", {}, None, result=(None, issues, None))

    record = RCAResults(results={("A", child): outcome([("drift", "age", 0.4)]),
                                 ("B", parent): outcome([("drift", "age", 0.5)])})
    model_line = "Model with variable names \"{'clf'}\" (created on line 9)"
    assert record.interpret() == (
        f"Tested : {model_line}\nDataset with variable names \"X_train\" (created on line 6)\n"
        f"Tested : {model_line}\nDataset with variable names \"df\" (created on line 3) \n\n"
        f"Root cause of issue {{'drift'}} for feature \"age\" is at {model_line}\n"
        "Dataset with variable names \"df\" (created on line 3)\n"
        f"Root cause(s) of issues {{'drift'}} for feature set {{'age'}} found at: {model_line}\n"
        "Dataset with variable names \"df\" (created on line 3)")
    assert record.get_terminal_node_context() == [(parent, record.results[("B", parent)], {"age"})]
