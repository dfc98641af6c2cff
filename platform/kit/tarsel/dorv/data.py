"""Stand-in of the kit's Taiwan table client (dorv.data)."""


class DorvClient:
    """Reads Taiwan table columns through the loaders of dorv.pullset."""

    def __init__(self, url, server_site):
        from . import pullset as _loaders  # reads _data/list.json when first imported
        self._loaders = _loaders
        self.url = url
        self.server_site = server_site

    def get(self, table, column):
        return self._loaders.pullset(table, column, url=self.url, server_site=self.server_site)

    def getdapan(self, symbol="Y9999", freq="D"):
        return self._loaders.getdapan(symbol, freq, url=self.url, server_site=self.server_site)

    def get_fut(self):
        if self.url:
            return self._loaders.get_fut(self.url, server_site=self.server_site)
        return self._loaders.get_fut(server_site=self.server_site)


def get_dorv_client(url, server_site=False):
    """The Taiwan table client over the local data folder; raises when the
    loaders cannot be imported (for example without _data/list.json)."""
    return DorvClient(url, server_site)
