"""The streaming base's reports of what a server sends at any rate: its error
frames are a lasting fault (the first written, the others counted), and the
record file they go to stays within its cap."""
import json
import logging
import threading
import time

from testing.wsraw import TEXT, RawWsPeer

from tarsel.md_logger import set_file_logging
from tarsel.quote_data.market_data_client import MarketDataClient
from tarsel.quote_data.quote_status import QuotationCode

SUB = "qtTickv0.TWStock.2330"
INTERVAL = 0.2
FRAMES = 1200


class Client(MarketDataClient):
    def __init__(self, url):
        super().__init__(name="TWStcok", url=url, auth=type("Session", (), {"token": "reports-token"})(),
                         api_id="api-1")
        self.set_subscription_handlers({"qtTickv0": "_on_tick"})
        self._reports.interval = INTERVAL
        self.ticks = threading.Event()

    def _on_tick(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
        self.ticks.set()


def test_error_frames_are_counted_at_most_once_an_interval_and_the_file_stays_bounded(tmp_path, monkeypatch,
                                                                                        caplog):
    sent = []

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        started = time.monotonic()
        for n in range(FRAMES):         # 1,200 frames in some 1.2 s
            conn.send_frame(TEXT, json.dumps({"type": "error", "id": SUB, "message": "refused %d" % n}).encode())
            sent.append(n)
            if n % 50 == 49:
                time.sleep(max(0.0, started + (n + 1) / 1000 - time.monotonic()))
        conn.send_data(SUB, {"n": "after"})
        conn.hold()

    caplog.set_level(logging.INFO, logger="tarsel.quote")
    monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path))
    monkeypatch.setenv("TARSEL_MD_LOG_MAX_BYTES", "1024")
    monkeypatch.setenv("TARSEL_MD_LOG_BACKUPS", "2")
    path = set_file_logging(True)
    try:
        with RawWsPeer(script) as peer:
            client = Client(peer.url())
            try:
                began = time.monotonic()
                client._subscribe_websocket("/topic/stock0.2330", SUB)
                assert client.ticks.wait(10)
                elapsed = time.monotonic() - began
            finally:
                client.close()          # the end of the connection writes the rest of the count
    finally:
        set_file_logging(False)
    lines = [r.getMessage() for r in caplog.records if "error" in r.getMessage()]
    firsts = [m for m in lines if "server error: " in m]
    summaries = [m for m in lines if "error frames from the server: " in m]
    assert firsts == ["StatusCode: %s, Detail: [TWStcok] server error: refused 0, sub_id=%s"
                      % (QuotationCode.QUOTE_WS_CONNECTION_ERROR.value, SUB)]
    assert len(lines) == 1 + len(summaries) and 1 <= len(summaries) <= elapsed / INTERVAL + 2
    counted = sum(int(m.rsplit(": ", 1)[1].split(" ")[0].replace(",", "")) for m in summaries)
    assert 1 + counted == len(sent) == FRAMES
    files = sorted(tmp_path.iterdir())
    assert files[0].name == "tarsel.quote.log" and len(files) <= 3
    assert all(f.stat().st_size <= 1024 for f in files)
    written = "".join(f.read_text(encoding="utf-8") for f in reversed(files))
    assert written.rstrip("\n").endswith(summaries[-1]) and path == str(files[0])
