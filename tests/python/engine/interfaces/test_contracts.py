"""The engine contracts: abstract until implemented, usable as bases, with their concrete members."""

import logging

import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import AbstractDataState, DataframeState, ModelState
from pellar_navlet.engine.interfaces import rca, runners, scanner, test_recommenders
from pellar_navlet.engine.interfaces.pellar_tests import base_test
from pellar_navlet.engine.interfaces.rca import AbstractRCARecommender, AbstractRCARunner
from pellar_navlet.engine.interfaces.runners import AbstractRunner, ContextAwareAbstractRunner
from pellar_navlet.engine.interfaces.scanner import (
    AbstractCodeScanner,
    AbstractCodeScannerResult,
    AbstractCodeTracer,
    ScanExceptionDict,
)
from pellar_navlet.engine.interfaces.test_recommenders import BaseTestRecommender

RECOMMENDER_LOGGER = "pellar_navlet.engine.interfaces.test_recommenders.base_test_recommender"


def test_the_packages_export_their_names_in_order():
    assert scanner.__all__ == ["AbstractCodeScanner", "AbstractCodeScannerResult", "AbstractCodeTracer", "ScanExceptionDict"]
    assert test_recommenders.__all__ == ["BaseTestRecommender"]
    assert runners.__all__ == ["AbstractRunner", "ContextAwareAbstractRunner"]
    assert rca.__all__ == ["AbstractRCARecommender", "AbstractRCARunner"]
    assert base_test.__all__ == ["PellarV2Test"]
    assert list(ScanExceptionDict.__annotations__) == ["type", "message", "filename", "line_number", "traceback"]


@pytest.mark.parametrize(
    ("contract", "arguments"),
    [
        (AbstractCodeScanner, ()),
        (AbstractCodeTracer, ()),
        (AbstractCodeScannerResult, ()),
        (AbstractRunner, ()),
        (ContextAwareAbstractRunner, ()),
        (base_test.PellarV2Test, ()),
        (AbstractRCARecommender, ()),
        (AbstractRCARunner, ()),
        (BaseTestRecommender, (None,)),
    ],
)
def test_contracts_cannot_be_built_while_abstract(contract, arguments):
    with pytest.raises(TypeError, match=f"Can't instantiate abstract class {contract.__name__}"):
        contract(*arguments)

    class Empty(contract):
        pass

    with pytest.raises(TypeError, match="Can't instantiate abstract class Empty"):
        Empty(*arguments)


def test_a_result_that_supplies_only_some_operations_stays_abstract():
    class Partial(AbstractCodeScannerResult):
        values = property(lambda self: [])

    with pytest.raises(TypeError, match="create_full_lineage_graph"):
        Partial()


class ListResult(AbstractCodeScannerResult):
    """A minimal result over a list of states."""

    def __init__(self, states):
        super().__init__()
        self.states = states

    values = property(lambda self: list(self.states))
    scan_errors = property(lambda self: None)

    def get_model_state(self, name, line_number=None):
        return None

    def get_dataframe_state(self, name, line_number=None):
        return None

    def list_dataframes(self):
        return []

    def list_models(self):
        return []

    def get_dataframe_state_by_object_id(self, object_id):
        return None

    def get_model_state_by_object_id(self, object_id):
        return None

    def get_models(self):
        return [s for s in self.states if isinstance(s, ModelState)]

    def get_dataframes(self):
        return [s for s in self.states if isinstance(s, AbstractDataState)]

    def create_full_lineage_graph(self, graph_format="dot"):
        return graph_format


class Model:
    def fit(self, x, y):
        return self

    def predict(self, x):
        return x


def data(name, rows=3, parents=()):
    return DataframeState(line_no=1, value=pd.DataFrame({"a": range(rows)}), names={name}, parent=set(parents))


def test_a_python_result_gets_the_concrete_members():
    result = ListResult([])
    assert result.imports == "" and result.create_full_lineage_graph() == "dot"
    result.imports = "import pandas as pd"
    assert result.imports == "import pandas as pd"
    first, second = result.candidate_test_states, result.candidate_test_states
    assert first == [] and first is not second and result.debug_candidate_test_states == []
    assert result.training_validation_common_ancestors == set()


def test_common_ancestors_of_training_and_validation_data():
    source = data("source")
    train, test = data("train", parents=[source]), data("test", parents=[source])
    labels_source = data("labels_source")
    y_train, y_test = data("y_train", parents=[labels_source]), data("y_test", parents=[labels_source])
    other = data("other")
    shared = ModelState(line_no=1, value=Model(), training_dataset=train, validation_dataset=[test, other])
    labels_only = ModelState(line_no=1, value=Model(), training_labels=y_train, validation_labels=[y_test])
    empty_train = ModelState(
        line_no=1, value=Model(), training_dataset=data("empty", rows=0, parents=[other]), validation_dataset=[other]
    )
    result = ListResult([shared, labels_only, empty_train, ModelState(line_no=1, value=Model(), training_dataset=train)])
    assert result.training_validation_common_ancestors == {source, labels_source}


def test_a_recommender_without_a_logger_reports_at_info_on_the_contracts_logger():
    class Recommender(BaseTestRecommender):
        input_state_type = AbstractDataState

        def recommend(self, state, target_state=None):
            return [state, target_state]

    named = logging.getLogger(RECOMMENDER_LOGGER)
    named.setLevel(logging.ERROR)
    pool = object()
    first, second = Recommender(pool), Recommender(pool)
    assert first.logger is named and named.level == logging.INFO
    assert first.test_pool_config is pool and second.test_pool_config is pool
    assert first.recommend("s") == ["s", None]
    own = logging.getLogger("own")
    own.setLevel(logging.WARNING)
    assert Recommender(pool, logger=own).logger is own and own.level == logging.WARNING
    assert issubclass(Recommender.input_state_type, AbstractDataState)


def test_runners_tests_and_rca_contracts_as_bases():
    stored = []

    class Runner(ContextAwareAbstractRunner):
        def run(self, test_config, line_no=None, logs_storage=None):
            result = {"test": test_config}
            if logs_storage is not None:
                logs_storage.append(result)
            return result

    assert Runner().run("t") == {"test": "t"} and stored == []
    Runner().run("t", logs_storage=stored)
    assert stored == [{"test": "t"}]

    class Test(base_test.PellarV2Test):
        name = "z"

        def __call__(self, **kwargs):
            return None, kwargs, None

    assert Test()(dataset=1) == (None, {"dataset": 1}, None) and Test.name == "z"

    class Runs(AbstractRCARunner):
        @classmethod
        def run(cls, rca_config, test_context, code_scanner_result, logs_storage=None):
            return cls, logs_storage

    assert Runs.run(rca_config=1, test_context=2, code_scanner_result=3) == (Runs, None)

    class Recommends(AbstractRCARecommender):
        def recommend(self, test_config):
            return None

    assert Recommends().recommend(test_config=object()) is None
