"""Market-data records of the client package."""
import enum


class BVDataType(enum.IntEnum):
    TRADE = 1
    BIDASK = 2
    SNAPSHOT = 3


class BVMarketData:
    """The latest data of one symbol as the service sent it."""

    __slots__ = ("exchange", "symbol", "data_type", "time", "price", "volume", "total_volume",
                 "bid_prices", "bid_volumes", "ask_prices", "ask_volumes")

    def __init__(self, exchange, symbol, data_type=BVDataType.TRADE, time="", price=0.0, volume=0,
                 total_volume=0, bid_prices=(), bid_volumes=(), ask_prices=(), ask_volumes=()):
        self.exchange = exchange
        self.symbol = symbol
        self.data_type = data_type
        self.time = time
        self.price = price
        self.volume = volume
        self.total_volume = total_volume
        self.bid_prices = list(bid_prices)
        self.bid_volumes = list(bid_volumes)
        self.ask_prices = list(ask_prices)
        self.ask_volumes = list(ask_volumes)

    @classmethod
    def from_message(cls, msg):
        """A record from one "data" message of the channel server; ValueError when malformed."""
        try:
            data_type = BVDataType[str(msg.get("type", "TRADE"))]
            return cls(str(msg["exchange"]), str(msg["symbol"]), data_type, str(msg.get("time", "")),
                       float(msg.get("price", 0.0)), int(msg.get("volume", 0)), int(msg.get("total_volume", 0)),
                       [float(v) for v in msg.get("bid_prices", ())], [int(v) for v in msg.get("bid_volumes", ())],
                       [float(v) for v in msg.get("ask_prices", ())], [int(v) for v in msg.get("ask_volumes", ())])
        except (KeyError, TypeError, ValueError) as e:
            raise ValueError("malformed market data: %s" % e) from None

    def __repr__(self):
        return "BVMarketData(%s.%s %s price=%r volume=%r time=%r)" % (
            self.exchange, self.symbol, self.data_type.name, self.price, self.volume, self.time)
