"""The login page served on the loopback interface."""
