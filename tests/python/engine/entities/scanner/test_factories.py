"""The state factories: registries in their fixed order, the choice of kind, and their warnings."""

import json
import logging
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.engine.entities.scanner as scanner
from pellar_navlet.engine.entities.scanner import AgentStateFactory, DataframeState, DataStateFactory, State

# pandas 3 names its classes by their public module (`pandas.DataFrame`), pandas 2 by
# the module that defines them.
FRAME = f"{pd.DataFrame.__module__}.{pd.DataFrame.__qualname__}"
SERIES = f"{pd.Series.__module__}.{pd.Series.__qualname__}"


DATA_LOGGER = "pellar_navlet.engine.entities.scanner.datastate_factory"
AGENT_LOGGER = "pellar_navlet.engine.entities.scanner.agentstate_factory"


def test_the_package_publishes_its_names_in_order_and_sets_the_tensorflow_log_level():
    assert scanner.__all__ == [
        "AbstractDataState",
        "AbstractAgentState",
        "ClassifierProtocol",
        "DataStateFactory",
        "DataStateType",
        "DataframeState",
        "FunctionMapping",
        "ModelDataset",
        "ModelState",
        "State",
        "AgentStateFactory",
        "UnstructuredState",
    ]
    assert os.environ["TF_CPP_MIN_LOG_LEVEL"] == "3"


def registry_in_subprocess(blocked):
    """The two registries as a fresh interpreter loads them, with some libraries made unimportable."""
    code = textwrap.dedent(
        f"""
        import sys
        for name in {blocked!r}:
            sys.modules[name] = None
        from pellar_navlet.engine.entities.scanner import AgentStateFactory, DataStateFactory
        from pellar_navlet.engine.entities.scanner import agentstate_objects, datastate_objects
        import json
        print(json.dumps([
            [f"{{t.__module__}}.{{t.__qualname__}}" for t in DataStateFactory.registered_types()],
            [k.__name__ for k in DataStateFactory.registry.values()],
            [AgentStateFactory.registered_types(), datastate_objects.__all__, agentstate_objects.__all__,
             agentstate_objects.PydanticAgent, agentstate_objects.LangchainAgent],
        ]))
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stderr == ""
    return json.loads(result.stdout)


def test_without_the_optional_libraries_only_pandas_and_numpy_register():
    types, kinds, rest = registry_in_subprocess(["polars", "pyspark", "tensorflow", "pydantic_ai", "langgraph"])
    assert types == [FRAME, SERIES, "numpy.ndarray"]
    assert kinds == ["DataframeState", "DataframeState", "NumpyArrayState"]
    assert rest == [[], ["DataframeState", "NumpyArrayState", "pyspark_available"], ["LangchainAgent", "PydanticAgent"], None, None]


def test_with_polars_its_series_frame_and_lazy_frame_follow_in_order():
    pytest.importorskip("polars")
    types, kinds, _ = registry_in_subprocess(["pyspark", "tensorflow", "pydantic_ai", "langgraph"])
    assert types == [
        FRAME,
        SERIES,
        "numpy.ndarray",
        "polars.series.series.Series",
        "polars.dataframe.frame.DataFrame",
        "polars.lazyframe.frame.LazyFrame",
    ]
    assert kinds[3:] == ["PolarsDataFrameState", "PolarsDataFrameState", "PolarsLazyDataFrameState"]


def test_registered_types_is_a_new_list():
    types = DataStateFactory.registered_types()
    types.clear()
    assert DataStateFactory.registered_types()[:3] == [pd.DataFrame, pd.Series, np.ndarray]


def test_a_frame_becomes_a_frame_state_and_a_subclass_instance_too():
    class MyFrame(pd.DataFrame):
        pass

    frame = pd.DataFrame({"a": [1]})
    state = DataStateFactory.create_datastate(line_no=4, value=frame)
    assert type(state) is DataframeState and state.value is frame and state.line_no == 4
    assert state.names == set() and state.parent_func_mapping is None and state.func_stack == ()
    assert type(DataStateFactory.create_datastate(line_no=1, value=MyFrame())) is DataframeState
    assert DataStateFactory.in_registry(MyFrame()) and not DataStateFactory.in_registry([1])


def test_an_unregistered_value_gives_no_state_and_a_warning(caplog):
    with caplog.at_level(logging.WARNING):
        assert DataStateFactory.create_datastate(line_no=1, value=[1]) is None
        assert AgentStateFactory.create_agentstate(line_no=1, value=object()) is None
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        (DATA_LOGGER, logging.WARNING, "Datastate for <class 'list'> does not exist in the registry"),
        (AGENT_LOGGER, logging.WARNING, "Agent state for <class 'object'> does not exist in the registry"),
    ]


def test_a_record_without_value_fails_before_any_lookup(caplog):
    with pytest.raises(KeyError):
        DataStateFactory.create_datastate(line_no=1)
    assert caplog.records == []


def test_a_construction_error_reaches_the_caller():
    with pytest.raises(ValueError, match="line_no"):
        DataStateFactory.create_datastate(value=pd.DataFrame())


def test_an_empty_agent_registry_matches_nothing():
    assert AgentStateFactory.registered_types() == []
    assert not AgentStateFactory.in_registry(object())


def test_registration_replaces_in_place_and_the_first_match_wins():
    # Run in a fresh interpreter: the registries are process-wide and have no reset.
    code = textwrap.dedent(
        """
        import logging, sys
        import pandas as pd
        from pellar_navlet.engine.entities.scanner import DataStateFactory, DataframeState
        from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState

        class Special(pd.DataFrame):
            pass

        class OtherKind(DataframeState):
            pass

        logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s|%(message)s", force=True)
        assert DataStateFactory.register(Special)(OtherKind) is OtherKind
        assert DataStateFactory.registered_types()[-1] is Special
        assert type(DataStateFactory.create_datastate(line_no=1, value=Special())) is DataframeState
        before = DataStateFactory.registered_types()
        DataStateFactory.register(pd.DataFrame)(OtherKind)
        assert DataStateFactory.registered_types() == before
        print(type(DataStateFactory.create_datastate(line_no=1, value=pd.DataFrame())).__name__)
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    assert lines == [
        "pellar_navlet.engine.entities.scanner.datastate_factory|Registered class for <class "
        f"'{FRAME}'> already exists. Replacing it with <class '__main__.OtherKind'>",
        "OtherKind",
    ]


def test_a_scan_builds_a_registered_subclass_through_its_own_init():
    # Run in a fresh interpreter: the registries are process-wide and have no reset.
    code = textwrap.dedent(
        """
        import pandas as pd
        from pellar_navlet.engine.entities.scanner import DataStateFactory, DataframeState
        from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

        class Audited(DataframeState):
            def __init__(self, **fields):
                super().__init__(**fields)
                self.audited = fields["line_no"]

        DataStateFactory.register(pd.DataFrame)(Audited)
        result = DebuggerCodeScanner().scan_code("import pandas as pd\\nraw = pd.DataFrame({'a': [1]})\\n")
        print(sorted((type(s).__name__, s.state_name, getattr(s, "audited", None)) for s in result.values))
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == ["[('Audited', 'raw', 2)]"]


def test_factory_created_states_keep_every_given_field():
    parent = State(line_no=1, value=1)
    state = DataStateFactory.create_datastate(
        line_no=2, value=pd.Series([1]), names={"s"}, state_name="s", parent={parent}, func_stack=("f",)
    )
    assert state.parent == {parent} and state.state_name == "s" and state.func_stack == ("f",)
