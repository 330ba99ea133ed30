"""A misspelt keyword to a native constructor, function or method is named, with the keywords the
callable takes, where nanobind would list every declared parameter type; the callable itself and
every call it accepts are unchanged."""

import inspect

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.agent.agent_utils import run_agent_code_fix
from pellar_navlet.agent.prompts import Prompt
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import AccuracyMetricScan
from pellar_navlet.engine.daemons.runner_utils import run_rca_on_test_results
from pellar_navlet.engine.implementations.rca import PellarLineageRCARunner
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner


@pytest.fixture(scope="module")
def churn(module_library):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"tenure": rng.normal(10, 3, 80), "charges": rng.normal(50, 10, 80)})
    frame["churned"] = (frame.tenure < 9).astype(int)
    classifier = LogisticRegression().fit(frame[["tenure", "charges"]], frame.churned)
    model = Model(model_architecture=classifier, model_fitted=classifier)
    project = open_project("keywords")
    snapshot = project.snapshots.create(name="first", dataset=SimpleDatasetBuilder.dataset(features=frame,
                                                                                          label="churned"),
                                        model=model)
    return {"frame": frame, "classifier": classifier, "model": model, "project": project, "snapshot": snapshot}


def options(*names):
    return "; the options that exist are: " + (", ".join(f"'{name}'" for name in names) or "none") + "."


# (what the user calls, the call with one keyword misspelt, the sentence): constructors, module
# functions, methods with and without parameters, of the classes a user meets first.
MISSPELT = [
    ("Model", lambda c: Model(model_architecture=c["classifier"], modle_fitted=c["classifier"]),
     "Model() got an unexpected keyword argument 'modle_fitted'" + options("model_architecture", "model_fitted",
                                                                           "model_label")),
    ("open", lambda c: open_project("keywords", create_if_mising=False),
     "open() got an unexpected keyword argument 'create_if_mising'" + options("create_if_missing", "name")),
    ("get_by_name", lambda c: c["project"].snapshots.get_by_name(nam="first"),
     "get_by_name() got an unexpected keyword argument 'nam'" + options("name")),
    ("get_by_id", lambda c: c["project"].snapshots.get_by_id(id=1),
     "get_by_id() got an unexpected keyword argument 'id'" + options("snapshot_id")),
    ("get_all", lambda c: c["project"].snapshots.get_all(limit=1),
     "get_all() got an unexpected keyword argument 'limit'" + options()),
    ("update_kpis", lambda c: c["project"].update_kpis(nr_pipeline_run=1),
     "update_kpis() got an unexpected keyword argument 'nr_pipeline_run'" + options(
         "data_pipeline_kpis", "debias_pipeline_kpis", "nr_issues_found", "nr_issues_tested", "nr_pipelines_run",
         "pipeline_object", "types_pipeline_run")),
    ("get_all_scans", lambda c: c["snapshot"].get_all_scans(kind="drift"),
     "get_all_scans() got an unexpected keyword argument 'kind'" + options()),
    ("predict", lambda c: c["model"].predict(x=c["frame"]),
     "predict() got an unexpected keyword argument 'x'" + options("X")),
    ("AccuracyMetricScan", lambda c: AccuracyMetricScan(snapshot=c["snapshot"]),
     "AccuracyMetricScan() got an unexpected keyword argument 'snapshot'" + options()),
    ("PellarV1ContextAwareRunner", lambda c: PellarV1ContextAwareRunner(telemtry=None),
     "PellarV1ContextAwareRunner() got an unexpected keyword argument 'telemtry'" + options(
         "code_scan_results", "rca_recommender", "telemetry")),
    ("PellarLineageRCARunner", lambda c: PellarLineageRCARunner(config={}),
     "PellarLineageRCARunner() got an unexpected keyword argument 'config'" + options()),
    ("run_rca_on_test_results", lambda c: run_rca_on_test_results(test_results={}, scan_results={}),
     "run_rca_on_test_results() got an unexpected keyword argument 'test_results'" + options("scan_results",
                                                                                           "test_results_dict")),
    ("run_agent_code_fix", lambda c: run_agent_code_fix(code="x = 1", issues=[]),
     "run_agent_code_fix() got an unexpected keyword argument 'code'" + options("agent", "issues", "scan_results",
                                                                                "source_code")),
]


@pytest.mark.parametrize("call, sentence", [case[1:] for case in MISSPELT], ids=[case[0] for case in MISSPELT])
def test_a_misspelt_keyword_is_named_with_the_keywords_the_callable_takes(churn, call, sentence):
    with pytest.raises(TypeError) as refused:
        call(churn)
    assert str(refused.value) == sentence


def test_the_callables_and_the_calls_they_take_are_unchanged(churn):
    project = churn["project"]
    assert type(Model.__init__).__name__ == "nb_method" and type(open_project).__name__ == "nb_func"
    assert list(inspect.signature(project.snapshots.get_by_name).parameters) == ["name"]
    assert project.snapshots.get_by_name(name="first").name == "first"
    assert open_project("keywords", create_if_missing=False).name == "keywords"
    assert len(churn["model"].predict(X=churn["frame"][["tenure", "charges"]])) == len(churn["frame"])
    # A native callable that takes any keyword passes a new one on.

    class Greeting(Prompt):
        @staticmethod
        def _create_prompt(who):
            return f"Hello {who}"

    assert Greeting(who="you") == "Hello you"


def test_a_refusal_that_is_not_a_misspelt_keyword_keeps_its_own_words(churn):
    # Every keyword is declared: the callable's own sentence.
    with pytest.raises(TypeError, match=r"^create\(\) needs name= and model="):
        churn["project"].snapshots.create(dataset=None)
    with pytest.raises(TypeError, match=r"^The column name takes text, not object\.$"):
        churn["project"].snapshots.get_by_name(name=object())
    # A callable that takes further keywords and refuses an unknown one itself keeps its sentence.
    with pytest.raises(TypeError) as refused:
        BiasParams(protectd="city")
    assert str(refused.value).startswith("BiasParams() has no field protectd=; its fields are: BiasParams(protected=")
