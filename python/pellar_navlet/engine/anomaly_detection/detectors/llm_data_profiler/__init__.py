"""The LLM data profiler: language-model back ends, their provider and the rule validator."""
