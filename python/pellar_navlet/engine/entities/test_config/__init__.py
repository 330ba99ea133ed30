"""Test definitions, their categories and feature types."""

from pellar_navlet.engine.entities.test_config.entity_test import Category, EntityTest, FeatureType

__all__ = ["Category", "EntityTest", "FeatureType"]
