"""The records of a code-fix run: what is a well-formed fix and output, and the schema the
model is given."""

import pytest

from pellar_navlet.agent.code_fix_base_agent import CodeFixOutput, FullCodeContext, InvalidPythonCodeError, SingleCodeFix


def test_an_empty_list_of_fixes_is_well_formed_and_ids_may_repeat():
    assert CodeFixOutput(code_fixes=[]).code_fixes == []
    fix = {"object_id": 3, "code_fix": "a = 1", "code_fix_description": "d"}
    output = CodeFixOutput.model_validate({"code_fixes": [fix, dict(fix, code_fix="a = 2")]})
    assert [f.code_fix for f in output.code_fixes] == ["a = 1", "a = 2"]
    assert output.model_dump() == {"code_fixes": [fix, dict(fix, code_fix="a = 2")]}
    assert SingleCodeFix(**fix) == SingleCodeFix.model_validate(fix)


@pytest.mark.parametrize("fields, finding", [
    ({"code_fix": "a", "code_fix_description": "d"}, "object_id\n  Field required"),
    ({"object_id": "3", "code_fix": "a", "code_fix_description": "d"}, "object_id\n  Input should be a valid integer"),
    ({"object_id": True, "code_fix": "a", "code_fix_description": "d"}, "object_id\n  Input should be a valid integer"),
    ({"object_id": 3, "code_fix_description": "d"}, "code_fix\n  Field required"),
    ({"object_id": 3, "code_fix": "a", "code_fix_description": None}, "code_fix_description\n  Input should be a valid string"),
])
def test_a_fix_missing_or_mistyping_a_field_is_refused(fields, finding):
    with pytest.raises(ValueError) as raised:
        SingleCodeFix(**fields)
    assert str(raised.value).startswith("1 validation error for SingleCodeFix\n")
    assert finding in str(raised.value)


def test_the_output_schema_names_every_field():
    schema = CodeFixOutput.model_json_schema()
    assert schema["description"] == "A data class representing the output of a code fix operation."
    assert schema["required"] == ["code_fixes"]
    item = schema["properties"]["code_fixes"]["items"]
    assert list(item["properties"]) == ["object_id", "code_fix", "code_fix_description"]
    assert [p["type"] for p in item["properties"].values()] == ["integer", "string", "string"]
    assert CodeFixOutput.__doc__ == schema["description"]


def test_the_context_keeps_its_mappings_in_insertion_order():
    context = FullCodeContext(original_code="x", code_fix_regions={2: None, 1: None}, test_result_metadata={},
                              dataset_metadata={}, code_scan_results=None)
    assert list(context.code_fix_regions) == [2, 1]
    assert FullCodeContext.__doc__ == "A context container for managing code fixes and related metadata."
    assert issubclass(InvalidPythonCodeError, ValueError)
