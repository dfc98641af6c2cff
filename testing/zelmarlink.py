"""ctypes binding of the trade bridge library and helpers that play the server's side of a session.

    lib = load()                              # libzelmarlink.so of the assembled package (import tarsel)
    rec = Recorder(lib)                       # the five callbacks; events are recorded in arrival order
    h = lib.pyZelmar_New(b"demo")
    rec.register(h)
    lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
    rec.wait_status(3)
    ev = rec.wait(kind="report", msgno=4010)  # ev.sender, ev.msgno, ev.text (bytes), ev.json()

Server-side bodies: login_reply(), fixed() for fixed-layout records, and the layouts of the stock and
domestic futures replies and reports. make_certificate() writes a user certificate for the signing library.
"""
import ctypes
import datetime
import json
import os
import struct
import threading
import time
from ctypes import CFUNCTYPE, c_bool, c_char_p, c_int, c_long, c_uint16, c_uint64, c_void_p
from dataclasses import dataclass

LIBRARY = "libzelmarlink.so"

STATUS_CB = CFUNCTYPE(None, c_void_p, c_int)
DATA_CB = CFUNCTYPE(None, c_void_p, c_int, c_char_p)

S = c_char_p
I = c_int

# name -> (result, argument types); every function but SetDebugMode and New takes the handle first.
PROTOTYPES = {
    "pyZelmar_SetDebugMode": (None, [I]),
    "pyZelmar_New": (c_void_p, [S]),
    "pyZelmar_Delete": (I, [c_void_p]),
    "pyZelmar_SetCallbackFunction": (None, [c_void_p, STATUS_CB, DATA_CB, DATA_CB, DATA_CB, DATA_CB]),
    "pyZelmar_GetSenderPtr": (c_void_p, [c_void_p]),
    "pyZelmar_SetCA_PFX": (None, [c_void_p, S]),
    "pyZelmar_SetCA_PW": (None, [c_void_p, S]),
    "pyZelmar_SetStrategyName": (None, [c_void_p, S]),
    "pyZelmar_KeepPushClientData": (None, [c_void_p, I]),
    "pyZelmar_Connect": (None, [c_void_p, S, c_uint16, S]),
    "pyZelmar_Login": (None, [c_void_p, S, S]),
    "pyZelmar_Logout": (None, [c_void_p]),
    "pyZelmar_GetAccounts": (c_char_p, [c_void_p]),
    "pyZelmar_GetOrderErrMsg": (c_char_p, [c_void_p, I]),
    "pyZelmar_RetriveRequestID": (c_uint64, [c_void_p]),
    "pyZelmar_RetriveSecProduct": (None, [c_void_p]),
    "pyZelmar_RetrieveFProduct": (None, [c_void_p]),
    "pyZelmar_SecurityOrder": (c_uint64, [c_void_p, c_uint64, I, I, I, S, S, S, S, I, S, I, S, S, S, I]),
    "pyZelmar_SecuritySubOrder": (c_uint64, [c_void_p, c_uint64, I, S, S, I, S, S, I, S, I, S, S, I]),
    "pyZelmar_Order": (c_uint64, [c_void_p, I, I, c_uint64, S, S, S, S, S, I, S, I, I, I, I, S, S, S]),
    "pyZelmar_FOrderSingle": (c_uint64, [c_void_p, I, I, c_uint64, I, S, S, S, S, S, S, S, S, S, I, S, I, I,
                                         S, S, I, S, S, S, S, S, S, S, S, S]),
    "pyZelmar_FOrderMulti": (c_uint64, [c_void_p, I, I, c_uint64, I, S, S, S, S, S, S, S, S, S, I, S, I, I,
                                        S, S, I, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S]),
    "pyZelmar_ReceiveReport": (None, [c_void_p, S, S]),
    "pyZelmar_ReceiveFReport": (None, [c_void_p, S, S, S, c_bool]),
    "pyZelmar_ReceiveSReport": (None, [c_void_p, S, S]),
    "pyZelmar_RetrivePositionSum": (None, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetrivePositionDetail": (None, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetriveFMargin": (None, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetriveFMargin_EX": (None, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetriveCOVER": (c_long, [c_void_p, S, S, S, S, S, S, S, S, S, S]),
    "pyZelmar_RetriveCOVERDetail": (c_long, [c_void_p, S, S, S, S, S, S, S, S, S, c_uint64, S]),
    "pyZelmar_RetrieveWsSettleAmtTrial": (c_long, [c_void_p, S, S, S, S]),
    "pyZelmar_RetrieveWsSettleAmtDetail": (c_long, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetrieveWsSettleAmt": (c_long, [c_void_p, S, S, S]),
    "pyZelmar_RetrieveWsInventory": (c_long, [c_void_p, S, S, S, S, S]),
    "pyZelmar_RetrieveWsInventorySum": (c_long, [c_void_p, S, S, S, S]),
    "pyZelmar_RetrieveWsBalanceStatement": (c_long, [c_void_p, S, S, S, S, S, S, S, I]),
    "pyZelmar_RetrieveWsRealizePL": (c_long, [c_void_p, S, S, S, S, S, S, S, I]),
    "pyZelmar_RetrieveRcOrderReport": (c_long, [c_void_p, S, S, I]),
    "pyZelmar_RetrieveRcMatchReportSum": (c_long, [c_void_p, S, S, I]),
    "pyZelmar_RetrieveRcMatchReportDetail": (c_long, [c_void_p, S, S, I]),
    "pyZelmar_RetrieveRcPositionDetailReport": (c_long, [c_void_p, S, S]),
    "pyZelmar_RetrieveRcCurrencyReport": (c_long, [c_void_p, S, S, S]),
    "pyZelmar_RetrieveRcStockPositionReport": (c_long, [c_void_p, S, S, I, I]),
    "pyZelmar_RetrieveRcDeliveryReport": (c_long, [c_void_p, S, S, S]),
    "pyZelmar_RetrieveTSECreditInfo": (c_long, [c_void_p, S, I, S]),
}

# The trace switch, exported by the Linux library beside the 46 functions (not by the Windows one).
TRACE_PROTOTYPES = {"EnableDebugTrace": (None, [c_bool])}

# A login of one user with a stock account and a futures account (server side of tests and the demo).
SAMPLE_USER = "A123456789"
SAMPLE_STOCK = {"broker_id": "K583012", "account": "0001234", "account_flag": "S"}
SAMPLE_FUTURES = {"broker_id": "K583099", "account": "0000042", "account_flag": "F"}

STATUS_NAMES = {0: "disconnected", 1: "connect failed", 2: "connecting", 3: "connected", 4: "logon ready",
                5: "logon failed"}


def library_path():
    """The library of the assembled package."""
    import tarsel
    return os.path.join(os.path.dirname(os.path.abspath(tarsel.__file__)), LIBRARY)


def load(path=None):
    """The library with the prototypes of PROTOTYPES (and of TRACE_PROTOTYPES where it exports them): a void
    function has the result None, so a call of it gives nothing to show."""
    lib = ctypes.CDLL(path or library_path())
    for name, (res, args) in list(PROTOTYPES.items()) + list(TRACE_PROTOTYPES.items()):
        try:
            fn = getattr(lib, name)
        except AttributeError:
            if name in TRACE_PROTOTYPES:
                continue
            raise
        fn.restype = res
        fn.argtypes = args
    return lib


def signed(value):
    """An order result (unsigned 64 bits) read as the signed code it carries."""
    return value - (1 << 64) if value >= (1 << 63) else value


@dataclass
class Event:
    kind: str        # status, pending, report, execution, query
    sender: int
    msgno: int       # the status for status events
    text: bytes = b""

    def json(self):
        return json.loads(self.text.decode("utf-8"))


class Recorder:
    """The five callbacks of one or more handles; keeps its ctypes callbacks alive while it lives."""

    KINDS = ("pending", "report", "execution", "query")

    def __init__(self, lib, echo=None):
        self._lib = lib
        self._cond = threading.Condition()
        self.events = []
        self._echo = echo
        self._status = STATUS_CB(self._on_status)
        self._data = [DATA_CB(self._data_handler(kind)) for kind in self.KINDS]

    def register(self, handle, **enabled):
        """Registers the callbacks on handle; pending=False (and so on) registers null for that kind."""
        cbs = [self._status if enabled.get("status", True) else STATUS_CB()]
        for kind, cb in zip(self.KINDS, self._data):
            cbs.append(cb if enabled.get(kind, True) else DATA_CB())
        self._lib.pyZelmar_SetCallbackFunction(handle, *cbs)

    def _add(self, ev):
        with self._cond:
            self.events.append(ev)
            self._cond.notify_all()
        if self._echo:
            self._echo(ev)

    def _on_status(self, sender, status):
        self._add(Event("status", sender or 0, status))

    def _data_handler(self, kind):
        def handler(sender, msgno, text):
            self._add(Event(kind, sender or 0, msgno, bytes(text or b"")))
        return handler

    def wait(self, kind=None, msgno=None, since=0, timeout=5.0):
        """The first event at or after index since that matches; raises TimeoutError."""
        def find():
            for ev in self.events[since:]:
                if (kind is None or ev.kind == kind) and (msgno is None or ev.msgno == msgno):
                    return ev
            return None
        with self._cond:
            found = self._cond.wait_for(find, timeout)
        if found is None:
            raise TimeoutError("no %s event %s within %.1f s; got %r" % (kind, msgno, timeout, self.events))
        return found

    def wait_status(self, status, since=0, timeout=5.0):
        return self.wait("status", status, since, timeout)

    def mark(self):
        with self._cond:
            return len(self.events)

    def statuses(self):
        with self._cond:
            return [e.msgno for e in self.events if e.kind == "status"]


# ---- server side ---------------------------------------------------------------------------------------


def settle(sim, rec, timeout=5.0):
    """A round trip through the handle's receive thread: returns once the thread has handled every packet
    the simulator sent before.  The console lines the thread writes for them (the login report follows the
    logon-ready status) are then written inside the test that caused them, where its capture takes them."""
    mark = rec.mark()
    sim.send(4033, b"|".join([b"settle"] * 34))
    return rec.wait("query", 4033, since=mark, timeout=timeout)


def native_threads():
    """Ids of this process's threads that Python did not start (the library's own)."""
    python = {t.native_id for t in threading.enumerate()}
    return {int(tid) for tid in os.listdir("/proc/self/task")} - python


def wait_threads_gone(threads, timeout=5.0):
    """Waits until none of the given native threads runs any more (a receive thread that is leaving writes
    its last console line first), so that its lines fall inside the test that ended the connection."""
    deadline = time.monotonic() + timeout
    while threads & native_threads():
        if time.monotonic() > deadline:
            raise TimeoutError("library threads %r still running" % sorted(threads & native_threads()))
        time.sleep(0.01)


def fixed(layout, values, fill=b" "):
    """A fixed-layout body: layout is [(name, width)], values maps names to bytes or str (cut/padded)."""
    out = bytearray()
    for name, width in layout:
        v = values.get(name, b"")
        if isinstance(v, str):
            v = v.encode("utf-8")
        out += (bytes(v) + fill * width)[:width]
    return bytes(out)


# Login reply header (84 bytes) and one account row (72 bytes).
LOGIN_HEADER = [("code", 2), ("id", 12), ("name", 20), ("ca_ymd", 8), ("ca_flag", 1), ("ca_type", 1),
                ("ca_ymdw", 8), ("qnum", 2), ("layout", 1), ("login_type", 1), ("as400_ip", 8),
                ("as400_port", 2), ("session_id", 2), ("quote_index", 1), ("act_cnt_match", 1), ("temp", 12),
                ("count", 2)]
LOGIN_ACCOUNT = [("broker_id", 7), ("account", 7), ("account_flag", 1), ("ae", 5), ("ac_class", 1),
                 ("ac_credition", 1), ("is_casign", 1), ("ac_sbl_stus", 1), ("center", 1), ("internal_order", 1),
                 ("internal_ip", 15), ("mit", 1), ("ib", 3), ("authorized", 1), ("group", 3), ("trader", 6),
                 ("trader_name", 12), ("order_route", 3), ("vantrel_flag", 1), ("temp", 1)]


def login_reply(user_id, accounts, code=0, login_type="N"):
    """Body of the login reply 1503. accounts: dicts with broker_id, account, account_flag and optionally
    is_casign ('1': no signature needed), trader, ac_class."""
    head = fixed(LOGIN_HEADER, {"id": user_id, "login_type": login_type,
                                "code": struct.pack("<H", code), "count": struct.pack("<h", len(accounts))})
    body = head
    for a in accounts:
        row = {"ac_class": "1", "is_casign": "1", "ib": "IB1", "order_route": "   "}
        row.update(a)
        body += fixed(LOGIN_ACCOUNT, row)
    return body


# Reply to a stock order (6002), 30 bytes.
REPLY_6002 = [("RequsetID", 8), ("WEBID", 3), ("CNT", 10), ("OrderNo", 5), ("ErrrCode", 4)]
# Reply to a domestic futures order (2002), 29 bytes.
REPLY_2002 = [("RequestID", 8), ("WEBID", 3), ("CNT", 8), ("OrderNo", 5), ("FrontOffice", 1), ("Error", 4)]
# Stock order report (4010): 120 bytes, the message (ErrLength bytes), then a 77-byte block.
REPORT_4010 = [("OrderFunc", 1), ("BrokerID", 4), ("OrderNo", 5), ("ActNo", 7), ("SubAccount", 2),
               ("OmniAccount", 4), ("AgentID", 6), ("TradeDate", 8), ("ReportTime", 6), ("SendTime", 14),
               ("StockID", 6), ("CNT", 8), ("Channel", 1), ("Market", 1), ("BS", 1), ("ordLot", 1),
               ("ordClass", 1), ("Price", 10), ("BeforeQty", 5), ("AfterQty", 5), ("Temp", 12), ("ErrCode", 7),
               ("ErrLength", 5)]
REPORT_4010_BLOCK = [("Cont_ReportTime", 12), ("Cont_SendTime", 20), ("Cont_CNT", 10), ("Cont_Channel", 2),
                     ("Cont_PriceFlag", 1), ("Cont_TimeInForce", 1), ("Cont_Price", 13), ("Cont_Qty", 6),
                     ("Cont_BeforeQty", 6), ("Cont_AfterQty", 6)]
# Stock execution report (4011): 89 bytes (side at 58 before market at 59), then an 83-byte block.
REPORT_4011 = [("OrderFunc", 1), ("BrokerID", 4), ("OrderNo", 5), ("ActNo", 7), ("SubAccount", 2),
               ("OmniAccount", 4), ("AgentID", 6), ("TradeDate", 8), ("ReportTime", 6), ("StockID", 6),
               ("CNT", 8), ("Channel", 1), ("BS", 1), ("Market", 1), ("ordLot", 1), ("ordClass", 1),
               ("Price", 10), ("DealQty", 5), ("MarketNo", 12)]
REPORT_4011_BLOCK = [("Cont_ReportTime", 12), ("Cont_CNT", 10), ("Cont_Channel", 2), ("Cont_PriceFlag", 1),
                     ("Cont_TimeInForce", 1), ("Cont_Price", 13), ("Cont_DealQty", 8), ("Cont_AvgPrice", 13),
                     ("Cont_SumQty", 8), ("Cont_MarketNo", 15)]
# Domestic futures order report (2010): 138 bytes, then the message (ErrLength bytes).
REPORT_2010 = [("OrderFunc", 1), ("FrontOffice", 1), ("SubAccount", 6), ("IB", 3), ("TaiCode", 2),
               ("TradeHour", 1), ("Temp", 6), ("BrokerID", 7), ("OrderNo", 5), ("ActNo", 7), ("TradeDate", 8),
               ("ReportTime", 9), ("SendTime", 17), ("WEBID", 3), ("CNT", 8), ("Symbol", 20), ("BS", 1),
               ("Price", 10), ("TimeInForce", 1), ("PriceFlag", 1), ("PositionEffect", 1), ("BeforeQty", 5),
               ("AfterQty", 5), ("ErrCode", 5), ("ErrLength", 5)]


def reply_6002(request_id, web="W01", cnt="C000000001", order_no="A0001", error=0):
    return fixed(REPLY_6002, {"RequsetID": struct.pack("<Q", request_id), "WEBID": web, "CNT": cnt,
                              "OrderNo": order_no, "ErrrCode": struct.pack("<i", error)})


def reply_2002(request_id, web="W02", cnt="C0000002", order_no="F0001", front="1", error=0):
    return fixed(REPLY_2002, {"RequestID": struct.pack("<Q", request_id), "WEBID": web, "CNT": cnt,
                              "OrderNo": order_no, "FrontOffice": front, "Error": struct.pack("<i", error)})


def report_4010(values, message=b""):
    v = dict(values, ErrLength="%05d" % len(message))
    return fixed(REPORT_4010, v) + message + fixed(REPORT_4010_BLOCK, v)


def report_4011(values):
    return fixed(REPORT_4011, values) + fixed(REPORT_4011_BLOCK, values)


def report_2010(values, message=b""):
    v = dict(values, ErrLength="%05d" % len(message))
    return fixed(REPORT_2010, v) + message


def compact(obj):
    """The text of obj as the library writes it: compact, keys in byte order, non-ASCII unescaped."""
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def key_text(body):
    """A key=value| request text as a dict (the first value of a repeated key wins)."""
    out = {}
    for part in body.decode("utf-8", "replace").split("|"):
        if "=" in part:
            k, v = part.split("=", 1)
            out.setdefault(k, v)
    return out


# ---- certificates ---------------------------------------------------------------------------------------


def make_certificate(folder, user_id, days=365):
    """Writes <folder>/<user_id>.crt and .key (unencrypted, mode 0600): a self-signed certificate that the
    signing library finds when CGCRYPT_CERT_DIR names folder."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, user_id)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=days))
            .sign(key, hashes.SHA256()))
    crt = os.path.join(str(folder), user_id + ".crt")
    with open(crt, "wb") as fh:
        fh.write(cert.public_bytes(serialization.Encoding.PEM))
    key_path = os.path.join(str(folder), user_id + ".key")
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as fh:
        fh.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                   serialization.NoEncryption()))
    return crt
