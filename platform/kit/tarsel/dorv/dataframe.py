"""Stand-in of the kit's Taiwan frame module: the frame wrapper _tarsel_df."""
import pandas as pd


class _tarsel_df(pd.DataFrame):
    """Wraps a pandas frame; derived frames (astype and the like) keep this type."""

    @property
    def _constructor(self):
        return _tarsel_df
