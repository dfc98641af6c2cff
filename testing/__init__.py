"""Test support shared by the kit's Python tests (loopback peers, fixtures)."""
