"""The whole road through the library, as a Python program uses it: connect, log in, a stock order and a
domestic futures order checked by the server side and answered, their reports, queries answered with rows,
logout and delete. The server side is the push-server simulator on 127.0.0.1."""
import json
import struct

import pytest

from testing.pushsim import Reply
from testing.zelmarlink import SAMPLE_FUTURES as FUTURES
from testing.zelmarlink import SAMPLE_STOCK as STOCK
from testing.zelmarlink import SAMPLE_USER as USER
from testing.zelmarlink import (compact, key_text, login_reply, native_threads, reply_2002, reply_6002, report_2010,
                                report_4010, report_4011, settle, signed, wait_threads_gone)


def check_text(ev, keys):
    """ev's text is one compact, key-sorted JSON object with exactly `keys` members, all strings."""
    obj = ev.json()
    assert isinstance(obj, dict)
    assert len(obj) == keys
    assert all(isinstance(v, str) for v in obj.values())
    assert ev.text == compact(obj)
    return obj


def test_connect_login_accounts_logout(lib, sim, handle):
    h, rec = handle
    sim.rule(1502, [Reply(1503, login_reply(USER, [STOCK, FUTURES]))], topic="Login.Sv")
    assert lib.pyZelmar_GetAccounts(h) == b"[]"

    before = native_threads()
    lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
    rec.wait_status(3)
    connection_threads = native_threads() - before
    assert rec.statuses()[:2] == [2, 3]
    # the error-text file of the push host was read while connecting
    assert lib.pyZelmar_GetOrderErrMsg(h, 993001).decode() == "text from the server's file"
    assert lib.pyZelmar_GetOrderErrMsg(h, 987654321) == b""

    lib.pyZelmar_Login(h, USER.encode(), b"secret")
    rec.wait_status(4)
    login = sim.wait(type=1502)
    assert login.topic == "Login.Sv" and login.body[2:14] == USER.encode().ljust(12)

    text = lib.pyZelmar_GetAccounts(h)
    accounts = json.loads(text)
    assert text == compact(accounts)
    assert accounts == [
        {"account": "0001234", "account_flag": "S", "broker_id": "K583012"},
        {"account": "0000042", "account_flag": "F", "broker_id": "K583099"},
    ]
    assert text.startswith(b'[{"account":"0001234","account_flag":"S","broker_id":"K583012"}')

    mark = rec.mark()
    lib.pyZelmar_Logout(h)
    rec.wait_status(0, since=mark)
    wait_threads_gone(connection_threads)
    assert all(ev.sender == h for ev in rec.events)
    assert set(rec.statuses()) <= {0, 1, 2, 3, 4, 5}


def test_stock_order_reply_and_reports(lib, sim, session):
    h, rec = session
    rid = lib.pyZelmar_RetriveRequestID(h)
    assert 0 < rid < (1 << 63)
    result = lib.pyZelmar_SecurityOrder(h, rid, 0, 1, 3, b"K583012", b"0001234", b"2330", b"S", 2, b"580.5", 0,
                                        None, None, None, 1)
    assert signed(result) == 0

    pkt = sim.wait(type=6001)
    assert pkt.topic == "SecOrder.Sv" and pkt.request_id == rid
    fields = key_text(pkt.body)
    assert {k: fields[k] for k in ("brokerId", "account", "stockId", "bs", "qty", "price", "priceFlag",
                                   "ordLot", "ordClass", "TimeInForce", "ISCASIGN")} == {
        "brokerId": "K583012", "account": "0001234", "stockId": "2330", "bs": "S", "qty": "2",
        "price": "580.5", "priceFlag": "2", "ordLot": "1", "ordClass": "3", "TimeInForce": "I",
        "ISCASIGN": "N"}

    report = {"OrderFunc": "N", "BrokerID": "3012", "OrderNo": "A0001", "ActNo": "0001234", "StockID": "2330",
              "CNT": "C0000001", "BS": "S", "Price": "580.5", "BeforeQty": "00000", "AfterQty": "00002",
              "ErrCode": "0000000", "Cont_Qty": "000002", "Cont_Price": "580.5", "AgentID": "AG01"}
    execution = {"OrderFunc": "N", "BrokerID": "3012", "OrderNo": "A0001", "ActNo": "0001234",
                 "StockID": "2330", "BS": "S", "Market": "0", "DealQty": "00002", "Cont_AvgPrice": "580.5"}
    mark = rec.mark()
    sim.send_many([(6002, reply_6002(rid)), (4010, report_4010(report, "委託成功".encode())),
                   (4011, report_4011(execution))])

    pending = rec.wait("pending", 6002, since=mark)
    assert check_text(pending, 4) == {"CNT": "C000000001", "ErrorCode": "0", "RequestId": str(rid),
                                      "WEBID": "W01"}
    ev = rec.wait("report", 4010, since=mark)
    obj = check_text(ev, 32)
    assert (obj["Account"], obj["Side"], obj["StockID"], obj["OrderNo"], obj["AgentId"]) == \
        ("0001234", "S", "2330  ", "A0001", "AG01  ")
    assert obj["ErrMsg"] == "委託成功" and obj["Qty"] == "000002"
    assert obj["PriceN"] == "580.5".ljust(13)  # fields keep their width
    ev = rec.wait("execution", 4011, since=mark)
    obj = check_text(ev, 29)
    assert (obj["Side"], obj["Market"], obj["DealQty"], obj["AgentID"]) == ("S", "0", "00002", "      ")
    assert obj["AvgPriceN"] == "580.5".ljust(13)
    # one message at a time, in arrival order, each on its own callback
    assert [(e.kind, e.msgno) for e in rec.events[mark:]] == [("pending", 6002), ("report", 4010),
                                                             ("execution", 4011)]
    assert all(e.sender == h for e in rec.events)


def test_refused_order_returns_its_code(lib, session):
    h, _ = session
    # not an id from RetriveRequestID: refused before anything is sent
    result = lib.pyZelmar_SecurityOrder(h, 424242, 0, 0, 0, b"K583012", b"0001234", b"2330", b"B", 1, b"10", 0,
                                        b"", b"", b"", 0)
    assert result == (1 << 64) - 9 and signed(result) == -9


def test_futures_order_reply_and_report(lib, sim, session):
    h, rec = session
    rid = lib.pyZelmar_RetriveRequestID(h)
    result = lib.pyZelmar_Order(h, 0, 0, rid, FUTURES["broker_id"].encode(), FUTURES["account"].encode(), None,
                                b"TXFA6", b"B", 0, b"17000", 0, 1, 1, 0, None, None, None)
    assert signed(result) == 0
    pkt = sim.wait(type=2005)
    assert pkt.topic == "FuturesOrder.Sv" and pkt.request_id == rid
    fields = key_text(pkt.body)
    assert {k: fields[k] for k in ("Account", "Symbol", "Side", "Qty", "Price", "PositionEffect",
                                   "ModifyType")} == {
        "Account": "0000042", "Symbol": "TXFA6", "Side": "B", "Qty": "1", "Price": "17000",
        "PositionEffect": "C", "ModifyType": " "}

    mark = rec.mark()
    report = {"OrderFunc": "N", "FrontOffice": "1", "BrokerID": "K583099", "OrderNo": "F0001", "ActNo": "0000042",
              "Symbol": "TXFA6", "BS": "B", "Price": "17000", "PositionEffect": "C", "ErrCode": "00000"}
    sim.send_many([(2002, reply_2002(rid)), (2010, report_2010(report))])
    pending = rec.wait("pending", 2002, since=mark)
    assert check_text(pending, 6) == {"CNT": "C0000002", "Error": "0", "FrontOffice": "1", "OrderNo": "F0001",
                                      "RequestID": str(rid), "WEBID": "W02"}
    obj = check_text(rec.wait("report", 2010, since=mark), 26)
    assert (obj["ActNo"], obj["BS"], obj["PositionEffect"], obj["Symbol"]) == \
        ("0000042", "B", "C", "TXFA6".ljust(20))
    assert obj["ErrLength"] == "00000" and obj["ErrMsg"] == ""


def test_queries_answered_with_rows(lib, sim, session):
    h, rec = session
    # sub-brokerage order report: a "|"-separated reply with two rows
    assert lib.pyZelmar_RetrieveRcOrderReport(h, b"K583012", b"0001234", 1) == 0
    sim.wait(type=4112)
    row = ["f%d" % i for i in range(31)]
    body = "|".join(["0", "", "", "2"] + row + row[::-1])
    mark = rec.mark()
    sim.send(4113, body.encode())
    obj = rec.wait("query", 4113, since=mark).json()
    assert sorted(obj) == ["Detail", "err_code", "err_msg", "rtn_code"]
    assert len(obj["Detail"]) == 2 and all(len(r) == 31 for r in obj["Detail"])
    assert obj["Detail"][0]["BuySell"] == "f4" and obj["Detail"][0]["channel"] == "f30"
    assert obj["Detail"][1]["create_time"] == "f30"

    # futures position summary: the market type defaults to 'I'; the answer is an array of rows
    lib.pyZelmar_RetrivePositionSum(h, None, FUTURES["broker_id"].encode(), FUTURES["account"].encode(), b"",
                                    b"")
    query = sim.wait(type=1615)
    assert query.body[2:3] == b"I"
    row1616 = (b"K583099" + b"0000042" + b"G01" + b"T00001" + b"TAIFEX" + b"F" + b"TXF".ljust(10) + b"202601"
               + b"0".rjust(13) + b"N" + b"B" + b"20260121" + b"TWD" + b"000003" + b"17000".rjust(13)
               + b"17010".rjust(13) + b"30".rjust(14) + b"17005".rjust(13))
    assert len(row1616) == 131
    mark = rec.mark()
    sim.send(1616, struct.pack("<HHHH", 0, 0, 0, 1) + row1616)
    rows = rec.wait("query", 1616, since=mark).json()
    assert len(rows) == 1 and len(rows[0]) == 18
    assert (rows[0]["BrokerId"], rows[0]["ComID"], rows[0]["BS"], rows[0]["OTQty"]) == \
        ("K583099", "TXF".ljust(10), "B", "000003")


def test_null_callback_drops_its_kind_only(lib, sim, session):
    h, rec = session
    rec.register(h, pending=False)
    rid = lib.pyZelmar_RetriveRequestID(h)
    assert signed(lib.pyZelmar_SecurityOrder(h, rid, 0, 0, 0, b"K583012", b"0001234", b"2330", b"B", 1, b"10", 0,
                                             b"", b"", b"", 0)) == 0
    sim.wait(type=6001)
    mark = rec.mark()
    sim.send_many([(6002, reply_6002(rid)), (4010, report_4010({"StockID": "2330"}))])
    rec.wait("report", 4010, since=mark)
    assert [e.kind for e in rec.events[mark:]] == ["report"]


def test_unparsable_text_is_delivered_as_empty_object(lib, sim, session):
    h, rec = session
    mark = rec.mark()
    # an error message in a double-byte code page is not UTF-8: the whole report becomes "{}"
    sim.send(4010, report_4010({"StockID": "2330"}, b"\xa9\x65\xb0\x55"))
    ev = rec.wait("report", 4010, since=mark)
    assert ev.text == b"{}"
    # short raw bodies are not read past their end
    sim.send_many([(4002, b"\x01\x02"), (2110, b"too short")])
    assert rec.wait("pending", 4002, since=mark).text == b"{}"
    assert rec.wait("report", 2110, since=mark).text == b"{}"


@pytest.mark.parametrize("trader, multi, dtype", [(None, False, 3320), (b"", True, 3326), (b"A1", False, 3322)])
def test_foreign_report_recovery_forms(lib, sim, session, trader, multi, dtype):
    h, _ = session
    mark = sim.info()["received"]
    lib.pyZelmar_ReceiveFReport(h, FUTURES["broker_id"].encode(), FUTURES["account"].encode(), trader, multi)
    pkt = sim.wait(topic="ForeignFuturesReport.Sv", since=mark)
    assert pkt.type == dtype


def test_foreign_futures_order_defaults_and_reply(lib, sim, session, capfd):
    h, rec = session
    rid = lib.pyZelmar_RetriveRequestID(h)
    capfd.readouterr()
    result = lib.pyZelmar_FOrderSingle(h, 0, 0, rid, 0, FUTURES["broker_id"].encode(), FUTURES["account"].encode(),
                                       b"", b"CME", b"ES", b"202603", b"0", None, b"S", 0, None, 0, 0, b"5000",
                                       b"0", 1, b"", b"", b"", b"", b"", b"", b"", b"", b"")
    assert "[pyZelmar_FOrderSingle]\n" in capfd.readouterr().out
    assert signed(result) == 0
    pkt = sim.wait(type=3303)
    assert pkt.topic == "FuturesOrder.Sv" and pkt.request_id == rid
    fields = key_text(pkt.body)
    # null CP and DayTrade arrive as their defaults; "S" sells
    assert (fields["CP"], fields["DayTrade"], fields["BS"], fields["Symbol"]) == ("F", "N", "S", "ES")

    mark = rec.mark()
    reply = struct.pack("<Q", rid) + b"T01" + b"W03" + b"1" + b"CNT0000000000003" + struct.pack("<i", -2)
    sim.send(3302, reply)
    assert check_text(rec.wait("pending", 3302, since=mark), 6) == {
        "CNT": "CNT0000000000003", "ErrorCode": "-2", "RequestID": str(rid), "SOURCE": "1", "TradeNo": "T01",
        "WEBID": "W03"}


def test_credit_information_kind_and_answer(lib, sim, session):
    h, rec = session
    for kind, text in [(1, b"STKNO"), (0, b"INDUS"), (2, b"INDUS"), (-1, b"INDUS")]:
        mark = sim.info()["received"]
        assert lib.pyZelmar_RetrieveTSECreditInfo(h, STOCK["broker_id"].encode(), kind, b"2330") == 0
        pkt = sim.wait(type=4032, since=mark)
        assert text in pkt.body, (kind, pkt.body)
    assert lib.pyZelmar_RetrieveTSECreditInfo(h, b"K583999", 1, b"2330") == -1
    assert lib.pyZelmar_RetrieveTSECreditInfo(h, STOCK["broker_id"].encode(), 1, b"") == -2

    values = ["v%02d" % i for i in range(34)]
    values[3] = "台積電"
    mark = rec.mark()
    sim.send(4033, "|".join(values).encode("utf-8"))
    obj = check_text(rec.wait("query", 4033, since=mark), 34)
    assert (obj["ErrCode"], obj["StockName"], obj["MarignQty"], obj["CurrName"]) == ("v00", "台積電", "v16", "v33")


def test_accounts_not_in_utf8_give_an_empty_list(lib, sim, handle, capfd):
    h, rec = handle
    odd = {"broker_id": b"K58\xa5\x78", "account": "0001234", "account_flag": "S"}
    sim.rule(1502, [Reply(1503, login_reply(USER, [odd, FUTURES]))], topic="Login.Sv")
    lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
    rec.wait_status(3)
    lib.pyZelmar_Login(h, USER.encode(), b"secret")
    rec.wait_status(4)
    settle(sim, rec)
    capfd.readouterr()
    assert lib.pyZelmar_GetAccounts(h) == b"[]"
    assert "Convert accounts to JSON fail! [json.exception.type_error.316]" in capfd.readouterr().out


def test_foreign_futures_multi_leg_defaults(lib, sim, session, capfd):
    h, _ = session
    rid = lib.pyZelmar_RetriveRequestID(h)
    capfd.readouterr()
    result = lib.pyZelmar_FOrderMulti(h, 0, 0, rid, 0, FUTURES["broker_id"].encode(), FUTURES["account"].encode(),
                                      b"", b"CME", b"ES", b"202603", b"0", None, b"B", 0, None, 0, 0, b"5000",
                                      b"0", 1, b"", b"", b"", b"", b"", b"", b"", b"", b"",
                                      None, b"ES", b"S", b"202606", b"0", b"")
    # only the single-leg form writes a console line
    assert "[pyZelmar_FOrderSingle]" not in capfd.readouterr().out
    assert signed(result) == 0
    fields = key_text(sim.wait(type=3303).body)
    # null MLEG and an empty CP2 arrive as their defaults; the second leg's "S" sells
    assert (fields["isMLEG"], fields["CP"], fields["DayTrade"], fields["BS"]) == ("Y", "F", "N", "B")
    assert (fields["Symbol2"], fields["BS2"], fields["CP2"]) == ("ES", "S", "F")


def test_cover_queries_single_character_defaults(lib, sim, session):
    h, _ = session
    broker, account = FUTURES["broker_id"].encode(), FUTURES["account"].encode()
    # the market type is cut to its first character; a null call/put is sent as a blank
    assert lib.pyZelmar_RetriveCOVER(h, b"FUT", broker, account, b"", b"TXF", b"202601", b"0", None, b"TAIFEX",
                                     b"") == 0
    body = sim.wait(type=1613).body
    assert (body[2:3], body[61:62]) == (b"F", b" ")
    # an empty market type takes its default as null does; a call/put text gives its first character
    assert lib.pyZelmar_RetriveCOVERDetail(h, b"", broker, account, b"", b"TXF", b"202601", b"0", b"CALL",
                                           b"TAIFEX", 7, b"") == 0
    body = sim.wait(type=1623).body
    assert (body[2:3], body[61:62]) == (b"I", b"C")


# The callback kinds of the message table and the recorder's names for them.
RECORDER_KIND = {"OrderPending": "pending", "OrderReport": "report", "ExecReport": "execution",
                 "QueryResult": "query"}


def test_every_message_of_the_table_reaches_its_callback(lib, sim, session):
    h, rec = session
    table = sim.messages()
    assert set(table.values()) == set(RECORDER_KIND)
    mark = rec.mark()
    # bodies too short to read: each still reaches the callback of its kind, once
    sim.send_many([(msgno, b"\x00") for msgno in sorted(table)])
    last = max(table)  # sent last: once it arrived, every earlier one was handled
    rec.wait(RECORDER_KIND[table[last]], last, since=mark)
    got = sorted((e.msgno, e.kind) for e in rec.events[mark:] if e.kind != "status")
    assert got == sorted((msgno, RECORDER_KIND[kind]) for msgno, kind in table.items())
