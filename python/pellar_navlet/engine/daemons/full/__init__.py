"""The full editor daemon."""
