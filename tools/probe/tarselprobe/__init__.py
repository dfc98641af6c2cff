"""Probe package: pins how the build names compiled modules."""
TOP_MARK = "top"
