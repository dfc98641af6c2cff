"""Streaming base of the quote clients (minimal: subscription book-keeping only)."""
import threading

from ..md_logger import LoggingType, write_log
from .quote_status import QuotationCode, QuotationError


class MarketDataClient:
    """Base of the streaming clients: keeps the handler table and the
    subscriptions by id; it opens no connection."""

    def __init__(self, name="", url="", auth=None, api_id="", use_async_handler=True, max_queue_size=None,
                 auto_reconnect_when_disconnected=True, show_api_id_in_log=False):
        self._name = name
        self._url = url
        self._auth = auth
        self._api_id = api_id
        self._use_async_handler = use_async_handler
        self._max_queue_size = max_queue_size
        self._auto_reconnect = auto_reconnect_when_disconnected
        self._show_api_id_in_log = show_api_id_in_log
        self._subscription_lock = threading.RLock()
        self._handlers = {}
        self._subscriptions = {}

    def set_subscription_handlers(self, handlers):
        self._handlers = handlers

    def _log_message(self, level, text):
        if self._show_api_id_in_log and self._api_id:
            text = "[" + str(self._api_id) + "] " + text
        write_log(level, text)

    def get_subscriptions_count(self):
        with self._subscription_lock:
            return len(self._subscriptions)

    def get_subscriptions(self):
        with self._subscription_lock:
            return list(self._subscriptions.values())

    def _subscribe_websocket(self, destination, sub_id):
        with self._subscription_lock:
            self._subscriptions[sub_id] = destination
        return True

    def _unsubscribe_by_id(self, sub_id):
        with self._subscription_lock:
            if self._subscriptions.pop(sub_id, None) is None:
                raise QuotationError("no subscription " + str(sub_id),
                                     QuotationCode.QUOTE_WS_SUBSCRIPTION_NOT_FOUND)
        return True

    def _unsubscribeAll(self):
        with self._subscription_lock:
            self._subscriptions.clear()

    def stop(self):
        self._unsubscribeAll()


__all__ = ["MarketDataClient"]
