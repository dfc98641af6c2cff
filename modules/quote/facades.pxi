# API object and facades: environment report, the endpoint holder, the
# API object's members and the facades' constructors and subscriptions.
# Placeholders until the facade side is built; quote.pyx binds each
# _impl_<Class>_<name> as the member <Class>.<name>.


def detect_conda_environment():
    raise NotImplementedError("not built yet")


def detect_jupyter_shell():
    raise NotImplementedError("not built yet")


def print_version_and_env(use_info_log=False):
    raise NotImplementedError("not built yet")


def disable_ssl_warning(use_ssl_verify=True):
    raise NotImplementedError("not built yet")


def _impl__KIVURL___init__(self, auth):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI___init__(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI_unsubscribe_All(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI_get_subscriptions(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI___set_record_log(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI_start(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TarselQuoteAPI_stop(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote___init__(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_subscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_subscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_subscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_subscribe_index(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_subscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribe_index(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWStockQuote_unsubscribeAll(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote___init__(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_subscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_subscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_subscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_subscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_unsubscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_unsubscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_unsubscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_unsubscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_USStockQuote_unsubscribeAll(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote___init__(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_subscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_subscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_subscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_subscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_unsubscribe_tick(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_unsubscribe_bidask(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_unsubscribe_all(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_unsubscribe_kbar(self, *args, **kwargs):
    raise NotImplementedError("not built yet")


def _impl_TWFutureQuote_unsubscribeAll(self, *args, **kwargs):
    raise NotImplementedError("not built yet")
