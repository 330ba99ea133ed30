"""Language-model back ends of the data profiler, their clients and the provider."""

from pellar_navlet._native.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm import (
    LLM,
    AIMessage,
    ChatGoogleGenerativeAI,
    ChatGPT4oLLM,
    ChatOpenAI,
    GoogleLLM,
    HumanMessage,
    LLMLoadingError,
    LLMProvider,
    LocalOllama,
    OllamaLLM,
    langchain_chat_google_present,
    langchain_chat_ollama_present,
    langchain_chat_openai_present,
)

__all__ = [
    "AIMessage",
    "ChatGPT4oLLM",
    "ChatGoogleGenerativeAI",
    "ChatOpenAI",
    "GoogleLLM",
    "HumanMessage",
    "LLM",
    "LLMLoadingError",
    "LLMProvider",
    "LocalOllama",
    "OllamaLLM",
    "langchain_chat_google_present",
    "langchain_chat_ollama_present",
    "langchain_chat_openai_present",
]
