# Stream messages: the streaming clients' message handlers and processors.
# Placeholders until the decoders are built; quote.pyx binds each
# _impl_<Client>_<name> as the member <Client>.<name>.

def _impl_TWStockMarketDataClient__on_kiv5_trade_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_trade_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_quote_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_quote_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__on_kiv5_index_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_orderbook_stock_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_trade_stock_v0(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_trade_stock_v1(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_quote_stock_v0(self, all_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_quote_stock_v1(self, all_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWStockMarketDataClient__process_kiv5_index_stock_v0(self, index_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__on_kiv5_trade_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__on_kiv5_trade_USStk_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__on_kiv5_orderbook_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__on_kiv5_quote_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__on_kiv5_quote_USStk_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__process_kiv5_orderbook_USStk_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__process_kiv5_trade_USStk_v0(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__process_kiv5_trade_USStk_v1(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__process_kiv5_quote_USStk_v0(self, all_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_USStockMarketDataClient__process_kiv5_quote_USStk_v1(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_trade_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_trade_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_quote_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__on_kiv5_quote_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v1(self, bid_ask_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_trade_future_v0(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_trade_future_v1(self, tick_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_quote_future_v0(self, all_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")


def _impl_TWFutureMarketDataClient__process_kiv5_quote_future_v1(self, all_data, sub_exchange, sub_symbol, data):
    raise NotImplementedError("not built yet")
