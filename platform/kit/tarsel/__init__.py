"""Stand-in of the kit's pure-Python top package.

Only what the compiled modules need of the kit's Python layer is here; the
layer itself is not part of this repository.
"""
