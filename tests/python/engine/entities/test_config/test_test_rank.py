import copy

import pytest

from pellar_navlet.engine.entities.test_config import EntityTest


def make_test(category, parameters, datasets=1, models=0):
    return EntityTest.model_validate({
        "name": "t", "category": category, "parameters": parameters, "number_of_datasets_required": datasets,
        "number_of_models_required": models, "description": "", "feature_type": [], "version": "2.0.0",
        "active": True,
    })


class TestRanking:
    @pytest.mark.parametrize(
        "category, parameters, datasets, models, rank",
        [
            ("model", {"model": 105}, 1, 1, 1),
            ("general", {"dataset": 101}, 1, 1, 2),
            ("general", {"dataset": 104}, 1, 0, 3),  # validation labels of the model
            ("general", {"dataset": 101}, 1, 0, 3),  # training data of the model
            ("general", {"dataset": 100}, 1, 0, 4),  # raw data: no model trained on it
            ("general", {"dataset": 101}, 0, 0, 4),  # needs no dataset: the scan is not read
            ("general", {"threshold": 0.1, "features": ["age"]}, 1, 0, 4),
            ("distribution_differences", {"dataset": 101}, 2, 0, 4),
            ("univariate", {"dataset": 103}, 1, 0, 4),
        ],
    )
    def test_ranks_against_the_states_of_a_training_script(self, pipeline_scan, category, parameters, datasets,
                                                            models, rank):
        assert make_test(category, parameters, datasets, models).get_test_rank(pipeline_scan) == rank

    def test_a_model_test_ranks_first_without_reading_the_scan(self, fakes):
        scan = fakes.ScanResult()
        assert make_test("model", {}, 0, 1).get_test_rank(scan) == 1
        assert make_test("general", {"dataset": 1}, 1, 1).get_test_rank(scan) == 2
        assert scan.get_models_calls == 0

    def test_without_models_a_general_test_ranks_last(self, fakes):
        assert make_test("general", {"dataset": 104}).get_test_rank(fakes.ScanResult()) == 4

    def test_empty_parameters_never_list_the_models(self, pipeline_scan):
        test = make_test("general", {})
        assert test.has_train_validation_dataset(pipeline_scan) is False
        assert pipeline_scan.get_models_calls == 0

    def test_the_models_are_listed_anew_for_each_parameter(self, pipeline_scan):
        make_test("general", {"a": 1, "b": 2, "c": 3}).has_train_validation_dataset(pipeline_scan)
        assert pipeline_scan.get_models_calls == 3

    def test_empty_training_data_takes_no_part(self, fakes):
        empty = fakes.DataState(7, ["X"], rows=0)
        scan = fakes.ScanResult(empty, fakes.ModelState(8, ["m"], training_dataset=empty))
        assert make_test("general", {"dataset": 7}).get_test_rank(scan) == 4
        assert make_test("general", {"dataset": None}).get_test_rank(scan) == 4

    def test_the_first_answer_is_kept_also_by_copies(self, pipeline_scan, fakes):
        test = make_test("general", {"dataset": 104})
        assert test.get_test_rank(pipeline_scan) == 3
        assert test.get_test_rank(fakes.ScanResult()) == 3
        assert copy.deepcopy(test).get_test_rank(fakes.ScanResult()) == 3
        assert test._rank == 3 and test._has_train_validation_dataset is True

    def test_a_test_read_from_json_ranks_afresh(self, pipeline_scan, fakes):
        test = make_test("general", {"dataset": 104})
        test.get_test_rank(pipeline_scan)
        again = EntityTest.model_validate_json(test.to_json())
        assert again._rank is None
        assert again.get_test_rank(fakes.ScanResult()) == 4

    def test_an_error_of_the_scan_leaves_the_memo_empty(self, pipeline_scan):
        class Failing:
            def get_models(self):
                raise RuntimeError("scan gone")

        test = make_test("general", {"dataset": 104})
        with pytest.raises(RuntimeError, match="scan gone"):
            test.get_test_rank(Failing())
        assert test._rank is None and test._has_train_validation_dataset is None
        assert test.get_test_rank(pipeline_scan) == 3
