from collections import Counter

import pytest

import tarsel.twdata._quenlit as q

VOCAB = vars(q)["__tw_table_id_dict"]
WS_IDS = {"WS-00001", "WS-00002", "WS-00028", "WS-00029", "WS-00034"}


def distinct_ids():
    return list(dict.fromkeys(VOCAB.values()))


def test_vocabulary_counts():
    assert len(VOCAB) == 168
    ids = distinct_ids()
    assert len(ids) == 107
    names_per_id = Counter(Counter(VOCAB.values()).values())
    assert names_per_id == {2: 59, 3: 1, 1: 47}


def test_vocabulary_order_of_ids():
    ids = distinct_ids()
    assert ids[:4] == ["BU25-14693b", "BU1-12735b", "BU1-12734b", "BU1-12995b"]
    assert ids[-9:] == ["fut_d", "fut_n", "BU1-10039b", "API-02-00012",
                        "WS-00001", "WS-00002", "WS-00028", "WS-00029", "WS-00034"]
    names = list(VOCAB)
    assert names[:3] == ["股號產業別對照", "台股產業對照表", "全額交割股"]
    assert names[-1] == "個股、興櫃最佳五檔"


def test_argument_classes():
    sizes = {k: len(v) for k, v in q.main_dict.items()}
    assert list(sizes) == ["no_args", "special_no_args", "1_arg_symbol", "special_1_arg_symbol",
                           "1_arg_date", "1_arg_minutes", "1_arg_symbol_ls_post",
                           "2_args_symbol_minutes", "2_args_symbol_dates"]
    assert list(sizes.values()) == [19, 10, 29, 10, 2, 2, 5, 3, 2]
    all_ids = [i for v in q.main_dict.values() for i in v]
    assert len(set(all_ids)) == 82
    assert set(all_ids) <= set(VOCAB.values())
    # sets made from the lists; dictionaries shared, not copied
    assert q.NO_ARGS == set(q.main_dict["no_args"])
    assert q.SPECIAL_ONE_ARG_SYMBOL == set(q.main_dict["special_1_arg_symbol"])
    assert q.ONE_ARG_SYMBOL_POST is q.main_dict["1_arg_symbol_ls_post"]
    assert q.TWO_ARG_SYMBOL_MINUTES is q.main_dict["2_args_symbol_minutes"]


def test_every_id_is_served_except_stream_ids(svc, capsys):
    """Arguments that no route accepts make every served id raise before
    sending; only the stream ids reach the fallback."""
    bad = (object(),) * 5
    for tid in distinct_ids():
        if tid in WS_IDS:
            assert q._get_basic(tid, svc.url, {}, *bad) is None
            assert capsys.readouterr().out == tid + " 沒有被定義\n"
        else:
            with pytest.raises((ValueError, TypeError)):
                q._get_basic(tid, svc.url, {}, *bad)
    assert svc.requests == []


@pytest.mark.parametrize("name, tid", [
    ("股號產業別對照", "BU25-14693b"),
    ("台股產業對照表", "BU25-14693b"),
    ("查詢買超賣超TOP15主力分點n日加總資料", "API-12-00001"),
    ("查詢TOP15主力分點n日買賣超加總資料", "API-12-00001"),
    ("查詢TOP15主力分點買賣超加總資料(指定起訖日)", "API-12-00001"),
    ("大盤/ETF，本益/淨值比-單股多期", "BU1-10017a"),
    ("取得期貨日盤1分K(指定起訖日)", "fut_d"),
    ("個股成交", "WS-00001"),
])
def test_lookup_by_name(name, tid):
    assert q.tw_table_ids.get(name) == tid


@pytest.mark.parametrize("name", ["BU1-10001a", "券資比 ", "", "券資"])
def test_lookup_unknown_name(name):
    with pytest.raises(ValueError) as info:
        q.tw_table_ids.get(name)
    assert str(info.value) == "找不到 table: " + name
    assert isinstance(info.value.__context__, KeyError)


class StrChild(str):
    pass


class DictChild(dict):
    pass


@pytest.mark.parametrize("value, given", [(None, "NoneType"), (1, "int"),
                                          (StrChild("券資比"), "StrChild")])
def test_lookup_wants_exact_text(value, given):
    with pytest.raises(TypeError) as info:
        q.tw_table_ids.get(value)
    assert str(info.value) == "Argument 'table' has incorrect type (expected str, got %s)" % given


@pytest.mark.parametrize("value, given", [(None, "NoneType"), (DictChild(), "DictChild"),
                                          ([], "list")])
def test_lookup_wants_exact_dict(value, given):
    with pytest.raises(TypeError) as info:
        q.TableIdLookup(value)
    assert str(info.value) == "Argument 'mapping' has incorrect type (expected dict, got %s)" % given


def test_lookup_keeps_mapping_by_reference():
    mapping = {"a": "X-1"}
    lookup = q.TableIdLookup(mapping)
    mapping["b"] = "X-2"
    assert lookup.get("b") == "X-2"
    assert q.tw_table_ids._mapping is VOCAB
