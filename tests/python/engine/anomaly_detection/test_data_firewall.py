"""The data firewall: its configuration, run, analyses and threshold guardian, on real frames and YAML files."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.data_firewall import DataFirewall
from pellar_navlet.engine.anomaly_detection.data_firewall.config_parser import ConfigParser
from pellar_navlet.engine.anomaly_detection.data_firewall.data_guardian import (
    BaseDataGuardian,
    DataValidationError,
    ThresholdGuardian,
)
from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import DominantTypeTest, MissingValuesTest
from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import (
    CorrelationInterpreter,
    DateRangeInterpreter,
    NumericRangeInterpreter,
    TypeDominanceInterpreter,
    UnivariateThresholdInterpreter,
)

DETECTORS = "pellar_navlet.engine.anomaly_detection.detectors"


@pytest.fixture
def write(tmp_path):
    def write_config(text):
        path = tmp_path / "firewall.yml"
        path.write_text(text)
        return str(path)
    return write_config


def small_frame():
    return pd.DataFrame({"age": [20, 30, 40, 95, 120], "city": pd.Categorical(list("abcab")), "name": list("vwxyz"),
                         "flag": [True, False, True, True, False], "day": pd.to_datetime(["2020-01-01"] * 5),
                         "category_red": [0, 1, 0, 1, 0]})


class TestConfiguration:
    def test_columns_are_classified_by_type_and_prefix(self):
        firewall = DataFirewall(small_frame().assign(Category_x=1.5))
        assert firewall.numerical_features == ["age", "flag", "Category_x"]
        assert firewall.categorical_features == ["city", "category_red"]
        assert firewall.input_features == list(small_frame().columns) + ["Category_x"]
        features = ["nope"]
        assert DataFirewall(small_frame(), input_features=features).input_features is features
        assert DataFirewall(small_frame()).config_parser is None

    @pytest.mark.parametrize("text, error, message", [
        ("tests:\n  - name: Nope\ninterpreters:\n  - name: Gone\n", ValueError,
         r"^Test class 'Nope' not found\. Please ensure it is correctly defined\.$"),
        ("interpreters:\n  - name: ZScoreTest\n", ValueError,
         r"^Interpreter class 'ZScoreTest' not found\. Please ensure it is correctly defined\.$"),
        ("recommendations:\n  analyze_things: {}\n", ValueError,
         r"^Recommendation function 'analyze_things' not found in DataFirewall class\. Please ensure it is correctly defined\.$"),
        ("", AttributeError, None),
        ("tests:\n", TypeError, None),
        ("tests: !!python/object/apply:os.system [echo]\n", ValueError, "plain-data reader"),
    ])
    def test_invalid_files_leave_no_parser(self, write, text, error, message):
        with pytest.raises(error, match=message):
            ConfigParser(write(text))

    def test_the_lookup_error_is_the_cause_and_the_lookup_is_a_fixed_table(self, write):
        with pytest.raises(ValueError) as raised:
            ConfigParser(write("tests:\n  - name: Nope\n"))
        cause = raised.value.__cause__
        assert isinstance(cause, ImportError)
        assert str(cause) == f"Class 'Nope' not found in module '{DETECTORS}' or its submodules."
        parser = ConfigParser(write("{}\n"))
        assert parser._import_class(DETECTORS, "MissingValuesTest") is MissingValuesTest
        for name in ("np", "IsolationForest", "__builtins__", "BaseTest"):
            with pytest.raises(ImportError):
                parser._import_class(DETECTORS, name)

    def test_instances_and_the_test_to_interpreter_mapping(self, write):
        parser = ConfigParser(write(
            "tests:\n  - name: DominantTypeTest\n    parameters: {mostly_threshold: 0.5}\n  - name: MissingValuesTest\n"
            "  - name: DominantTypeTest\n    parameters: {mostly_threshold: 0.7}\n"
            "interpreters:\n  - {name: TypeDominanceInterpreter, test: DominantTypeTest, tests: [MissingValuesTest]}\n"
            "  - {name: NumericRangeInterpreter, tests: [MissingValuesTest, Unconfigured]}\n  - {name: BaseInterpreter}\n"
            "recommendations:\n  run_all_from_config: {}\n"))
        tests = parser.initialize_tests()
        assert list(tests) == ["DominantTypeTest", "MissingValuesTest"]
        assert isinstance(tests["DominantTypeTest"], DominantTypeTest) and tests["DominantTypeTest"].mostly_threshold == 0.7
        frame = small_frame()
        interpreters = parser.initialize_interpreters(frame)
        assert interpreters["TypeDominanceInterpreter"].total_data_points == 5
        assert interpreters["BaseInterpreter"].data is frame and interpreters["NumericRangeInterpreter"].data is None
        assert parser.get_test_interpreter_mapping() == {"DominantTypeTest": "TypeDominanceInterpreter",
                                                         "MissingValuesTest": "NumericRangeInterpreter",
                                                         "Unconfigured": "NumericRangeInterpreter"}

    @pytest.mark.parametrize("text, error", [
        ("tests:\n  - name: PositiveValueTest\n    parameters: {pattern_threshold: 2}\n", ValueError),
        ("tests:\n  - name: ZScoreTest\n    parameters: {limit: 2}\n", TypeError),
        ("tests:\n  - name: MahalanobisTest\n", TypeError),
    ])
    def test_constructor_failures_come_at_creation(self, write, text, error):
        parser = ConfigParser(write(text))
        with pytest.raises(error):
            parser.initialize_tests()


class TestRun:
    def test_without_a_path(self):
        with pytest.raises(ValueError, match=r"^No config path supplied to interpreter\.$"):
            DataFirewall(small_frame()).run_all_from_config()

    def test_empty_configuration_and_a_missing_interpreter(self, write):
        assert DataFirewall(small_frame(), config_path=write("{}\n")).run_all_from_config() == {}
        firewall = DataFirewall(small_frame(), config_path=write("tests:\n  - name: ZScoreTest\n"))
        with pytest.raises(ValueError, match=r"^No interpreter found for test 'ZScoreTest' or interpreter 'None' is "
                                             r"missing in configuration\.$"):
            firewall.run_all_from_config()
        firewall = DataFirewall(small_frame(), config_path=write(
            "recommendations:\n  analyze_overall_recommendations:\n    interpreters: [Foo]\n"))
        with pytest.raises(ValueError, match=r"^Interpreters \{'Foo'\} not found\. Please check your configuration\.$"):
            firewall.run_all_from_config()

    def test_summary_order_and_shared_results(self, write):
        firewall = DataFirewall(small_frame(), config_path=write(
            "tests:\n  - name: IQRTest\n  - name: MADTest\n  - name: MissingValuesTest\n"
            "interpreters:\n  - {name: UnivariateThresholdInterpreter, tests: [IQRTest, MADTest]}\n"
            "  - {name: MissingValuesInterpreter, test: MissingValuesTest}\n"
            "recommendations:\n  consolidate_numerical_interpretations:\n    interpreters: [UnivariateThresholdInterpreter]\n"
            "  analyze_overall_recommendations: {}\n"))
        summary = firewall.run_all_from_config()
        assert list(summary) == ["IQRTest", "MADTest", "MissingValuesTest", "consolidate_numerical_interpretations",
                                 "analyze_overall_recommendations"]
        assert list(summary["IQRTest"]) == ["results", "interpretations", "summary"]
        assert summary["analyze_overall_recommendations"] == []
        consolidated = summary["consolidate_numerical_interpretations"]
        assert list(consolidated) == ["age", "flag"]
        assert consolidated["age"]["test"] == "MAD Test"  # the interpreter last read MADTest's results
        assert firewall._get_relevant_results(summary, ["Missing", ""]) == summary
        assert list(firewall._get_relevant_results(summary, ["Test"])) == ["IQRTest", "MADTest", "MissingValuesTest"]
        assert firewall._get_relevant_results(summary, ["iqr"]) == {} and firewall._get_relevant_results(summary, []) == {}
        # Names given as an iterator are read once and serve every key.
        assert list(firewall._get_relevant_results(summary, iter(["MAD", "Missing"]))) == ["MADTest",
                                                                                         "MissingValuesTest"]


class TestAnalyses:
    def firewall(self):
        return DataFirewall(small_frame())

    def interpreter(self, cls, results, *args):
        built = cls(*args)
        built.results = results
        return built

    def test_outlier_texts_and_consolidation(self):
        first = self.interpreter(UnivariateThresholdInterpreter, {
            "age": {"outlier_values": [120, 95, 101], "outlier_count": 3}, "name": {"outlier_values": ["x"]}},
            small_frame())
        second = self.interpreter(UnivariateThresholdInterpreter, {"age": {"outlier_values": [1], "outlier_count": 2}},
                                  small_frame())
        firewall = self.firewall()
        consolidated = firewall.consolidate_numerical_interpretations([first, second, CorrelationInterpreter()])
        assert consolidated == {"age": {"outlier_values": [120, 95, 101], "outlier_count": 5}}
        assert first.results["age"]["outlier_count"] == 3
        assert firewall.analyze_numerical_outlier_recommendations([first, second]) == {
            "age": "For feature 'age': Minimum threshold for outliers: 95, Maximum threshold for outliers: 120."}
        assert firewall.analyze_numerical_outlier_recommendations({"age": {"outlier_values": [18.0, 65.5]}, "x": {}}) == {
            "age": "For feature 'age': Minimum threshold for outliers: 18.0, Maximum threshold for outliers: 65.5.",
            "x": "For feature 'x': No outliers detected."}
        assert firewall.analyze_numerical_outlier_recommendations(first)["age"].endswith("120.")

    @pytest.mark.parametrize("value, shown", [(0.95, "0.950"), (-0.98765, "-0.988"), (float("nan"), "nan")])
    def test_correlation_texts(self, value, shown):
        pairs = {"correlations": [{"columns": ["a", "b"], "correlation_value": value, "warning": True},
                                  {"columns": ["a", "c"], "correlation_value": 0.1}]}
        assert self.firewall().analyze_correlation_results(pairs) == [
            f"Warning: High correlation detected between 'a' and 'b' (Correlation: {shown}). Consider removing one "
            "of these features (a or b) from the input features to avoid redundancy."]

    def test_type_texts(self):
        texts = self.firewall().analyze_type_recommendations({
            "f": {"is_mixed_type": True, "dominant_type": "t", "dominant_type_percentage": 70.01},
            "g": {"is_mixed_type": True, "unique_types": ["float", "str"], "dominant_type_percentage": 70},
            "h": {"dominant_type": "int", "dominant_type_percentage": 100}, "k": {}})
        assert texts == {
            "f": "Feature 'f' has a dominant type 't' appearing in 70.01% of the data. Consider adding a type conformity "
                 "test to ensure all values in 'f' match the 't' type.",
            "g": "Feature 'g' has mixed types: ['float', 'str']. The data types are fairly balanced, consider treating "
                 "'g' as a categorical variable.",
            "h": "Feature 'h' has consistent type 'int'. No type-related issues detected.",
            "k": "Feature 'k' has consistent type 'None'. No type-related issues detected."}
        with pytest.raises(AttributeError, match=r"^The provided interpreter 'TypeDominanceInterpreter' does not have a "
                                                 r"'results' attribute\.$"):
            self.firewall().analyze_type_recommendations([TypeDominanceInterpreter(small_frame())])

    def test_date_and_numeric_range_texts(self):
        bounds = {"outlier_count": 3, "lower_bound": pd.Timestamp("2024-03-07 12:00"),
                  "upper_bound": pd.Timestamp("2024-03-09 12:00")}
        date = self.interpreter(DateRangeInterpreter, {"d": bounds, "e": {"outlier_count": 0}})
        assert self.firewall().analyze_date_results(date) == [
            "Warning: 3 outliers detected in 'd'. Dates should be between 2024-03-07 and 2024-03-09."]
        ranges = self.interpreter(NumericRangeInterpreter, {"x": {"min_value": 1, "max_value": 5}})
        assert self.firewall().analyze_numeric_range_recommendations([ranges]) == [
            "Values in column 'x' are within the range [1, 5]. Consider filtering out values outside this range or "
            "setting new bounds if appropriate."]
        assert self.firewall().analyze_overall_recommendations([]) == []


class TestGuardian:
    AGE = "For feature 'age': Minimum threshold for outliers: 18, Maximum threshold for outliers: 65."
    INCOME = "For feature 'income': Minimum threshold for outliers: 100, Maximum threshold for outliers: 900."

    def test_all_violations_in_one_error(self):
        frame = pd.DataFrame({"age": [17], "income": [950]})
        with pytest.raises(DataValidationError) as raised:
            ThresholdGuardian(frame).apply_recommendations({"age": self.AGE, "income": self.INCOME, "other": self.AGE})
        assert str(raised.value) == ("Data validation failed:\nFeature 'age' has values below the minimum threshold of "
                                     "18.0.\nFeature 'income' has values above the maximum threshold of 900.0.")
        assert isinstance(raised.value, Exception)

    @pytest.mark.parametrize("text, expected", [
        ("For feature 'age': Minimum threshold for outliers: 18.0, Maximum threshold for outliers: 65.5.",
         {"min": 18.0, "max": 65.5}),
        # The outlier texts are read by their two numbers, sign and exponent included, whatever the feature name.
        ("For feature 'x1': Minimum threshold for outliers: -5, Maximum threshold for outliers: 1e-05.",
         {"min": -5.0, "max": 1e-05}),
        ("For feature 'above_5': Minimum threshold for outliers: -2.5, Maximum threshold for outliers: 9.75.",
         {"min": -2.5, "max": 9.75}),
        ("For feature 'x': No outliers detected.", {}),
        ("For feature 'above_5': No outliers detected.", {"max": 5.0}),
        ("keep values below 0", {"min": 0.0}),
        ("KEEP ABOVE 100", {"max": 100.0}),
        ("between 10 and 20", {"min": 10.0, "max": 20.0}),
        ("between 10", {}),
        ("below 0 and above 100", {"min": 0.0, "max": 0.0}),
        ("3 or 10 below", {"min": 3.0}),
        ("between 1 and 9, above", {"min": 1.0, "max": 9.0}),
        ("minimum threshold 1 maximum threshold 2", {}),
        ("Minimum threshold 1 and 2", {}),
        ("below -3.5", {"min": -3.5}), ("below +.5", {"min": 0.5}), ("below 12.", {"min": 12.0}), ("below -3", {"min": 3.0}),
    ])
    def test_reading_thresholds(self, text, expected):
        assert ThresholdGuardian(pd.DataFrame())._parse_thresholds(text) == expected

    def test_passing_frames_and_the_factory(self):
        frame = pd.DataFrame({"age": [18, 65, np.nan], "income": [100, 900, 500]})
        guardian = ThresholdGuardian(frame)
        guardian.apply_recommendations({})
        guardian.apply_recommendations({"age": self.AGE, "income": self.INCOME})
        built = DataFirewall(frame).create_data_guardian(ThresholdGuardian, {"age": self.AGE})
        assert isinstance(built, ThresholdGuardian) and built.data is frame
        with pytest.raises(DataValidationError):
            DataFirewall(pd.DataFrame({"age": [1]})).create_data_guardian(ThresholdGuardian, {"age": self.AGE})
        with pytest.raises(TypeError):
            ThresholdGuardian(pd.DataFrame({"age": ["a"]})).apply_recommendations({"age": self.AGE})

    def test_the_base_is_abstract_and_can_be_subclassed(self):
        with pytest.raises(TypeError, match="abstract"):
            BaseDataGuardian(pd.DataFrame())

        class Empty(BaseDataGuardian):
            def apply_recommendations(self, recommendations):
                if recommendations:
                    raise DataValidationError("no")

        frame = pd.DataFrame()
        assert DataFirewall(frame).create_data_guardian(Empty, {}).data is frame
