"""Stand-in sub-package of the kit's Python layer."""
