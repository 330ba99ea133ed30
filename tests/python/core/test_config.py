"""The configuration stack and the pipeline context."""

import dataclasses
import re

import pytest

from pellar_navlet.core.config import (
    PipelineDetails,
    clear_config,
    get_config,
    get_function_config,
    get_pipeline_details,
    load_config,
    pellar_config,
    pellar_pipeline_details,
)


def test_nothing_is_current_before_anything_is_loaded():
    assert get_config() is None
    assert get_pipeline_details() is None
    assert get_function_config() is None


def test_nested_blocks_make_the_innermost_configuration_current(write_config):
    a, b = write_config("a.json", {"s": {"x": 1}}), write_config("b.json", {"s": {"x": 2}})
    with pellar_config(a):
        with pellar_config(str(b)):
            assert get_config() == {"s": {"x": 2}}
        assert get_config() == {"s": {"x": 1}}
    assert get_config() is None


def test_a_block_over_a_loaded_configuration_restores_it(write_config):
    a, b = write_config("a.json", {"a": {}}), write_config("b.json", {"b": {}})
    assert load_config(a) == {"a": {}}
    with pellar_config(b):
        assert get_config() == {"b": {}}
    assert get_config() == {"a": {}}


def test_a_block_removes_its_own_entry_even_when_another_was_loaded_inside_it(write_config):
    b, c = write_config("b.json", {"b": {}}), write_config("c.json", {"c": {}})
    with pellar_config(b):
        load_config(c)
    assert get_config() == {"c": {}}


def test_a_block_whose_entry_was_cleared_ends_quietly(write_config):
    with pellar_config(write_config("a.json", {})):
        clear_config()
    assert get_config() is None


def test_clear_config_empties_the_stack_and_does_nothing_when_empty(write_config):
    clear_config()
    load_config(write_config("a.json", {"a": {}}))
    load_config(write_config("b.json", {"b": {}}))
    clear_config()
    assert get_config() is None


def test_a_missing_file_fails_on_entry_and_changes_nothing(tmp_path, write_config):
    load_config(write_config("a.json", {"a": {}}))
    with pytest.raises(FileNotFoundError):
        with pellar_config(tmp_path / "missing.json"):
            pass
    assert get_config() == {"a": {}}


def test_content_that_is_not_json_fails_with_the_parsers_position(tmp_path):
    path = tmp_path / "bad.json"
    path.write_text('{"a": ')
    with pytest.raises(ValueError, match="line 1 column 7"):
        load_config(path)
    assert get_config() is None


@pytest.mark.parametrize("encoding", ["utf-8", "utf-8-sig", "utf-16", "utf-32"])
def test_files_in_any_json_encoding_are_read(write_config, encoding):
    assert load_config(write_config("a.json", {"s": {"name": "é"}}, encoding)) == {"s": {"name": "é"}}


@pytest.mark.parametrize("document", [[1, 2], 3])
def test_documents_of_any_shape_load_without_complaint(write_config, document):
    assert load_config(write_config("a.json", document)) == document


def test_an_error_inside_a_block_still_removes_its_entry(write_config):
    with pytest.raises(KeyError):
        with pellar_config(write_config("a.json", {})):
            raise KeyError("inside")
    assert get_config() is None
    with pytest.raises(KeyError):
        with pellar_pipeline_details("p"):
            raise KeyError("inside")
    assert get_pipeline_details() is None


def test_pipeline_blocks_hand_out_records_with_fresh_or_given_run_ids():
    block = pellar_pipeline_details("p")
    with block as first:
        assert get_pipeline_details() is first
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", first.run_id)
        with pellar_pipeline_details("q", "") as inner:
            assert inner == PipelineDetails("q", "")
            assert get_pipeline_details() is inner
        assert get_pipeline_details() is first
    with block as second:
        assert second.name == "p"
        assert second.run_id != first.run_id
    assert get_pipeline_details() is None


def test_pipeline_details_are_immutable_hashable_records():
    record = PipelineDetails(name="p", run_id="r")
    assert hash(record) == hash(PipelineDetails("p", "r"))
    assert [field.name for field in dataclasses.fields(record)] == ["name", "run_id"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.name = "q"
