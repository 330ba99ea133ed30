"""A statsmodels fit is a model: the model made with its data (`sm.OLS(y, X)`, a formula over
a table) is fitted without any, so its training data are those it was made with, and the
results of the fit score for it. Both scanners record the same."""

import site
import sysconfig

import pytest

from pellar_navlet.engine.entities.scanner import DataStateType
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation
from pellar_navlet.engine.implementations.scanner.tracer_scanner import TracerScannerImplementation

LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())

HEAD = """\
import numpy as np
import pandas as pd
import statsmodels.api as sm
import statsmodels.formula.api as smf
rng = np.random.default_rng(0)
table = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200), "kind": rng.choice(["p", "q"], 200)})
table["label"] = (table["a"] + rng.normal(size=200) > 0).astype(int)
train, test = table.iloc[:150], table.iloc[150:]
X_train, X_test, y_train, y_test = train[["a", "b"]], test[["a", "b"]], train["label"], test["label"]
"""

# (how the script fits and scores, the training features and labels, the scored features and
# their labels: each a data state's features).
CASES = {
    "least squares with a constant": (
        "fitted = sm.OLS(y_train, sm.add_constant(X_train)).fit()\nscores = fitted.predict(sm.add_constant(X_test))\n",
        ["const", "a", "b"], ["label"], ["const", "a", "b"], ["label"]),
    "a logit": ("fitted = sm.Logit(y_train, X_train).fit(disp=0)\nscores = fitted.predict(X_test)\n",
                ["a", "b"], ["label"], ["a", "b"], ["label"]),
    "a formula over the table": (
        'fitted = smf.ols("label ~ a + np.exp(b) + C(kind)", data=train).fit()\nscores = fitted.predict(test)\n',
        ["a", "b", "kind"], ["label"], ["a", "b", "kind"], ["label"]),
    "a formula predicting a table without its label": (
        'fitted = smf.logit("label ~ a + b", data=train).fit(disp=0)\n'
        'scores = fitted.predict(test.drop(columns=["label"]))\n', ["a", "b"], ["label"], ["a", "b"], ["label"]),
}

SCANNERS = {"tracer": TracerScannerImplementation, "profiler": ProfilerScannerImplementation}


@pytest.mark.parametrize("scanner", list(SCANNERS))
@pytest.mark.parametrize("case", list(CASES))
def test_the_fit_is_a_model_trained_on_the_data_it_was_made_with_and_scored_by_its_results(scanner, case):
    lines, features, labels, scored, scored_labels = CASES[case]
    result = SCANNERS[scanner](skip_module_paths=LIBRARY_PATHS).scan(HEAD + lines, {"__name__": "__main__"})
    assert result.scan_errors is None
    (model,) = result.get_models()
    assert model.line_no == HEAD.count("\n") + 1
    assert list(model.training_dataset.features) == features
    assert list(model.training_labels.features) == labels
    assert model.training_dataset.datastate_type == DataStateType.DATASET
    assert model.training_labels.datastate_type == DataStateType.LABELS
    assert [list(state.features) for state in model.validation_dataset] == [scored]
    assert [list(state.features) for state in model.validation_labels] == [scored_labels]
    assert len(model.validation_dataset[0]) == len(model.validation_labels[0]) == 50


@pytest.mark.parametrize("scanner", list(SCANNERS))
def test_results_asked_for_their_own_rows_score_no_new_data(scanner):
    lines = "fitted = sm.OLS(y_train, X_train).fit()\nin_sample = fitted.predict()\n"
    result = SCANNERS[scanner](skip_module_paths=LIBRARY_PATHS).scan(HEAD + lines, {"__name__": "__main__"})
    assert result.scan_errors is None
    (model,) = result.get_models()
    assert list(model.training_dataset.features) == ["a", "b"]
    assert list(model.validation_dataset) == [] and list(model.validation_labels) == []


# (how the script fits, the model's name, the variables naming it): the variable holding the
# fit's results names the model, over one holding the model; the model's own variable names
# it where the results are never bound.
NAMED_FITS = {
    "a formula fit on one line": ('fitted = smf.logit("label ~ a + C(kind)", data=train).fit(disp=0)\n',
                                  "fitted", {"fitted"}),
    "a formula model fitted on the next line": ('made = smf.ols("label ~ a + b", data=train)\nres = made.fit()\n',
                                                "res", {"made", "res"}),
    "a logit of a frame with a constant": ("res = sm.Logit(y_train, sm.add_constant(X_train)).fit(disp=0)\n",
                                           "res", {"res"}),
    "a model whose results are never bound": ("made = sm.OLS(y_train, X_train)\nmade.fit()\n", "made", {"made"}),
}


@pytest.mark.parametrize("scanner", list(SCANNERS))
@pytest.mark.parametrize("case", list(NAMED_FITS))
def test_the_fit_is_named_by_the_variable_holding_its_results(scanner, case):
    lines, name, names = NAMED_FITS[case]
    result = SCANNERS[scanner](skip_module_paths=LIBRARY_PATHS).scan(HEAD + lines, {"__name__": "__main__"})
    assert result.scan_errors is None
    (model,) = result.get_models()
    assert (model.state_name, model.names) == (name, names)
    assert result.get_model_state(name) is model
