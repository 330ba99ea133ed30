"""The LLM agents: the agent layer, prompts, the code-fix agent and its providers."""
