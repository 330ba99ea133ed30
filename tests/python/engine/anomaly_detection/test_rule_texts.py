import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.core.rule_utils import feature_to_logical_str, rule_to_logical_expression
from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import Feature, Rule
from pellar_navlet.engine.anomaly_detection.interpreters import RuleInterpreter
from pellar_navlet.engine.entities.test_config import EntityTest


def rule(antecedent, consequent, support=0.2, confidence=0.95, fitness=0.5):
    made = Rule()
    made.antecedent, made.consequent = antecedent, consequent
    made.support, made.confidence, made.fitness = support, confidence, fitness
    return made


AGE = Feature("age", "float", 18.0, 65.0)
STATUS = Feature("status", "cat", categories=["a", "b"])


class TestRuleLogic:
    @pytest.mark.parametrize("feature, text", [
        (Feature("k", "cat", categories=[3]), "`k` == 3"),
        (Feature("k", "cat", categories=[3.0]), "`k` == 3.0"),
        (Feature("k", "cat", categories=[True]), "`k` == True"),
        (Feature("k", "cat", categories=[np.int64(4)]), "`k` == 4"),
        (Feature("city", "cat", categories=["Paris"]), '`city` == "Paris"'),
        (Feature("city", "cat", categories=["Paris", "Rome"]), '`city` in ["Paris", "Rome"]'),
        (Feature("n", "int", 2, 7), "2 <= `n` <= 7"),
        (Feature("v", "float", 1.5, 3.0), "1.5 <= `v` <= 3.0"),
        (Feature("v", "float", 0.00001, 1e16), "1e-05 <= `v` <= 1e+16"),
        (Feature("v", "float", -1e15, 1e15), "-1000000000000000.0 <= `v` <= 1000000000000000.0"),
        (Feature("v", "float", -math.inf, math.nan), "-inf <= `v` <= nan"),
        (Feature("c", "cat", categories=["é"]), '`c` == "é"'),
        (Feature("c", "cat", categories=["é", "a"]), '`c` in ["\\u00e9", "a"]'),
        (Feature("c", "cat", categories=['say "hi"\\']), '`c` == "say \\"hi\\"\\\\"'),
        (Feature("c", "cat", categories=[1.0, math.nan, None]), "`c` in [1.0, NaN, null]"),
        (Feature("my col", "cat", categories=["x"]), '`my col` == "x"'),
        (Feature(0, "float", 1.0, 2.0), "1.0 <= `0` <= 2.0"),
    ])
    def test_value_forms(self, feature, text):
        assert feature_to_logical_str(feature) == text

    @pytest.mark.parametrize("feature, error", [
        (Feature("a`b", "float", 1.0, 2.0), ValueError),
        (Feature("k", "cat", categories=None), TypeError),
        (Feature("k", "cat", categories=[]), IndexError),
    ])
    def test_refusals(self, feature, error):
        with pytest.raises(error):
            feature_to_logical_str(feature)

    @pytest.mark.parametrize("antecedent, consequent, error", [
        ([Feature("a`b", "float", 1.0, 2.0), Feature("k", "cat", categories=None)], [AGE], ValueError),
        ([Feature("k", "cat", categories=None), Feature("a`b", "float", 1.0, 2.0)], [AGE], TypeError),
        ([AGE], [Feature("k", "cat", categories=[]), Feature("a`b", "float", 1.0, 2.0)], IndexError),
        ([Feature("k", "cat", categories=[])], [Feature("a`b", "float", 1.0, 2.0)], IndexError),
    ])
    def test_a_rule_fails_at_its_first_unfit_feature(self, antecedent, consequent, error):
        with pytest.raises(error):
            rule_to_logical_expression(rule(antecedent, consequent))

    def test_whole_rule_and_empty_side(self):
        assert rule_to_logical_expression(rule([AGE], [STATUS])) == (
            'not ((18.0 <= `age` <= 65.0)) or ((`status` in ["a", "b"]))')
        assert rule_to_logical_expression(rule([], [STATUS])).startswith("not () or (")
        swapped = rule_to_logical_expression(rule([STATUS, AGE], [AGE]))
        assert swapped.startswith('not ((`status` in ["a", "b"]) and (18.0 <= `age` <= 65.0))')

    def test_written_rule_selects_the_violating_rows(self):
        frame = pd.DataFrame({"age": [10.0, 20.0, 30.0, 70.0, 40.0], "status": ["a", "c", "b", "c", "c"]})
        text = rule_to_logical_expression(rule([AGE], [STATUS]))
        violating = frame.query(f"not ({text})")
        assert violating.index.tolist() == [1, 4]


class TestRuleInterpreter:
    def test_description_and_record(self):
        (test,) = RuleInterpreter().interpret([rule([AGE], [STATUS])], min_support=0.2, min_fitness=0.5)
        assert isinstance(test, EntityTest)
        assert test.description == (
            'When (age >= 18.0 & age <= 65.0), expect (status in ["a", "b"]). Confidence: 0.95, Support: 0.2.')
        assert test.name == test.alias == "pandas_logic_test"
        assert test.parameters == {"rule_logic": rule_to_logical_expression(rule([AGE], [STATUS]))}
        assert test.category == "data_patterns" and test.feature_type == ["categorical", "numerical"]
        assert (test.number_of_datasets_required, test.number_of_models_required, test.active) == (1, 0, True)
        assert str(test.version) == "2.0.0"
        assert str(RuleInterpreter(version="3.1.0").generate_test_logic_from_rule(rule([AGE], [STATUS])).version) == "3.1.0"

    @pytest.mark.parametrize("features, condition", [
        ([Feature("name", "cat", categories=None)], "(name in [])"),
        ([Feature("name", "cat", categories=["x", 3])], '(name in ["x", 3])'),
        ([Feature("O'Hara", "cat", categories=["x"])], '(O"Hara in ["x"])'),
        ([Feature("O'Hara", "int", 1, 2)], "(O'Hara >= 1 & O'Hara <= 2)"),
        ([], ""),
        ([AGE, Feature("n", "int", 2, 7)], "(age >= 18.0 & age <= 65.0) & (n >= 2 & n <= 7)"),
    ])
    def test_readable_conditions(self, features, condition):
        assert RuleInterpreter()._parse_antecedent_to_pandas_condition(features) == condition

    def test_unknown_kind_is_refused(self):
        with pytest.raises(ValueError, match="^Unsupported feature type: bool$"):
            RuleInterpreter().interpret([rule([Feature("f", "bool")], [STATUS])])

    def test_passing_rules_and_the_cap_of_nine(self):
        rules = [rule([Feature("n", "int", i, i + 1)], [STATUS]) for i in range(12)]
        tests = RuleInterpreter().interpret(rules)
        assert [t.parameters["rule_logic"] for t in tests] == [rule_to_logical_expression(r) for r in rules[:9]]
        assert RuleInterpreter().interpret([]) == []
        edge = rule([AGE], [STATUS], support=0.3, fitness=0.4)
        assert len(RuleInterpreter().interpret([edge], min_support=0.3, min_fitness=0.4)) == 1
        assert RuleInterpreter().interpret([rule([AGE], [STATUS], support=math.nan)]) == []

    def test_conditional_expectations(self):
        records = RuleInterpreter()._generate_expectations_from_rule(rule([AGE], [STATUS, Feature("n", "int", 2, 7)]))
        assert [r.name for r in records] == ["expect_column_values_to_be_in_set", "expect_column_values_to_be_between"]
        assert records[0].parameters == {"column": "status", "value_set": ["a", "b"],
                                         "row_condition": "(age >= 18.0 & age <= 65.0)", "condition_parser": "pandas"}
        assert records[1].description == (
            "When (age >= 18.0 & age <= 65.0), expect n to satisfy the condition. Condition -> value_set: "
            "min-> 2, max-> 7 \nConfidence: 0.95, Support: 0.2.")
        assert records[0].category == "great_expectations"
