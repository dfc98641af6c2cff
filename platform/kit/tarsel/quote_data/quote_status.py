"""Status codes, event codes and the error of the quote-data package."""
import enum


class QuotationCode(enum.Enum):
    """Status codes written in log lines as "StatusCode: " + value."""
    QUOTE_SUCCESS = "0"
    QUOTE_SUBSCRIPTION_PARAM_QUOTE_TYPE_NONE = "1001"
    QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY = "1002"
    QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT = "1003"
    QUOTE_SUBSCRIPTION_PARAM_VERSION_NONE = "1004"
    QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED = "2001"
    QUOTE_WS_SUBSCRIPTION_REJECTED = "2002"
    QUOTE_WS_PERMISSION_NOT_ALLOWED_RULE = "2003"
    QUOTE_WS_SUBSCRIPTION_NOT_FOUND = "2004"
    QUOTE_WS_CONNECTION_ERROR = "2005"
    QUOTE_STATICDATA_FETCH_PARSE_EXCEPTION = "3001"
    QUOTE_STATICDATA_PRODUCT_FILE_PARSE_ERROR = "3002"
    QUOTE_STATICDATA_REQUEST_FAILED = "3003"
    QUOTE_STATICDATA_TLS_VERIFY_OFF = "3004"
    QUOTE_PERMISSION_EMPTY = "4001"


class QuoteEventCode(enum.Enum):
    """Events raised to the user's event callback."""
    CONNECTED = "CONNECTED"
    DISCONNECTED = "DISCONNECTED"
    SUBSCRIBED = "SUBSCRIBED"
    SUBSCRIBE_FAIL = "SUBSCRIBE_FAIL"
    UNSUBSCRIBED = "UNSUBSCRIBED"
    UNSUBSCRIBE_FAIL = "UNSUBSCRIBE_FAIL"
    ERROR = "ERROR"


class QuotationError(Exception):
    """A quote operation failed; `code` is the `QuotationCode` member when known."""

    def __init__(self, message="", code=None):
        super().__init__(message)
        self.code = code
