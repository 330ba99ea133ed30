"""Test definitions: categories, feature types, preconditions and the test record."""

from pellar_navlet._native.engine.entities.test_config.entity_test import (
    Category,
    EntityTest,
    FeatureType,
    TestCondition,
)

__all__ = ["Category", "EntityTest", "FeatureType", "TestCondition"]
