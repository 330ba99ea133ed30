"""Data issues and their builder."""

import dataclasses

import pytest

from pellar_navlet.core.issues import DataIssue, DataIssueBuilder


def test_a_fresh_builder_builds_the_all_none_record():
    assert DataIssueBuilder().build() == DataIssue(None, None, None, None)


def test_a_full_builder_builds_the_record_and_its_text_lists_the_fields_in_order():
    builder = DataIssueBuilder()
    chained = builder.add_issue_name("Missing Value").add_feature_name("age").add_segment("all").add_value(3)
    assert chained is builder
    record = builder.build()
    assert (record.name, record.feature, record.segment, record.value) == ("Missing Value", "age", "all", 3)
    assert repr(record) == "DataIssue(name='Missing Value', feature='age', value=3, segment='all')"
    assert builder.build() == record and hash(builder.build()) == hash(record)
    assert DataIssue("n", "f", 3, "all") != DataIssue("n", "f", "3", "all")
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.value = 4
    assert builder.reset().build() == DataIssue(None, None, None, None)
