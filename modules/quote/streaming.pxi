# Subscriptions and permissions: the validator of _subscribe/_unsubscribe,
# the symbol rules, the permission fetch and the streaming clients' members.
# Placeholders until the subscription side is built; quote.pyx binds each
# _impl_<Client>_<name> as the member <Client>.<name> and applies
# validate_websocket_subscription_params to _subscribe and _unsubscribe.


def fetch_permissions(perm_type, auth, use_ssl_verify=True, allow_wildcard=True):
    raise NotImplementedError("not built yet")


def validate_websocket_subscription_params(func):
    @wraps(func)
    def wrapper(self, quote_type, symbol, session, version):
        return func(self, quote_type, symbol, session, version)
    return wrapper


def check_symbol_subscription_allowed(market_type):
    raise NotImplementedError("not built yet")


def is_symbol_subscription_allowed(self, market, symbol, quote_type, version):
    raise NotImplementedError("not built yet")


def is_valid_symbol_subscription(market_type, symbol):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                      max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                      show_api_id_in_log=False):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__subscribe(self, quote_type, symbol, is_odd, version):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__unsubscribe(self, quote_type, symbol, is_odd, version):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                      max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                      show_api_id_in_log=False):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__subscribe(self, quote_type, symbol, session, version):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__unsubscribe(self, quote_type, symbol, session, version):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                      max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                      show_api_id_in_log=False):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__subscribe(self, quote_type, symbol, session, version):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__unsubscribe(self, quote_type, symbol, session, version):
    raise NotImplementedError("not built yet")
