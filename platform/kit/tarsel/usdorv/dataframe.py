"""Stand-in of the kit's US frame module: the frame type TarselDataFrame."""
import pandas as pd


class TarselDataFrame(pd.DataFrame):
    """A pandas frame whose derived frames keep this type."""

    @property
    def _constructor(self):
        return TarselDataFrame

    def _relabel(self, labels):
        out = self.copy()
        out.index = pd.Index(labels)
        return out

    def _to_std_str_year(self):
        """Rows relabelled as four-digit year texts ("2023")."""
        return self._relabel([str(x)[:4] for x in self.index])

    def _to_std_str_quarter(self):
        """Rows relabelled as quarter texts ("2023Q1")."""
        labels = [str(x) for x in self.index]
        try:
            periods = pd.PeriodIndex(labels, freq="Q")
        except (ValueError, TypeError):
            periods = pd.DatetimeIndex(pd.to_datetime(labels, format="mixed")).to_period("Q")
        return self._relabel([str(p) for p in periods])

    def index_str_to_date(self):
        """Rows relabelled as dates (texts or numbers such as 20240102)."""
        labels = [str(x) for x in self.index]
        if labels and all(len(x) == 8 and x.isdigit() for x in labels):
            return self._relabel(pd.to_datetime(labels, format="%Y%m%d"))
        if labels and all(len(x) == 6 and x[4] == "Q" for x in labels):
            return self._relabel(pd.PeriodIndex(labels, freq="Q").to_timestamp(how="end").normalize())
        return self._relabel(pd.to_datetime(labels))
