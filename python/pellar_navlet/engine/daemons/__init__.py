"""The editor daemon, its request handlers and helpers."""
