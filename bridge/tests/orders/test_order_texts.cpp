// Orders end to end against the push-server simulator: the exact request text of each order kind, its
// data type, topic and request id, the text that was signed, the request id leaving the registry; a
// failed send; reports pushed by the server reaching the listener and its parsers.
#include <gtest/gtest.h>

#include "TextUtil.h"
#include "order_fixture.h"

using namespace std::chrono_literals;

using namespace ordertest;

namespace {

// Order calls hand back an unsigned 64-bit value in which a refusal is a negative code: -9 arrives
// as 2^64 - 9. Turning it back to signed lets the tests compare it with 0, -9 or a ZL_ constant.
int64_t code_of(uint64_t r) { return static_cast<int64_t>(r); }

// Logs in four accounts, so that each order kind has one it may use: a futures account that signs,
// a futures account with signature digit 1 that goes unsigned, a stock account and a sub-brokerage
// account. Broker and account values not set here are the defaults of Row.
class OrderTexts : public ConnectedOrders {
protected:
    void SetUp() override {
        ConnectedOrders::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function. Without this test the login
        // would go on with an object that never connected.
        if (HasFatalFailure()) return;
        Row fut;
        fut.trader = "TR1";
        Row dma = fut;
        dma.account = "1111111";
        dma.is_casign = '1';
        Row stock;
        stock.account = "0000345";
        stock.flag = 'S';
        // Comes back as accountFlag=2 in the stock order text.
        stock.ac_class = '2';
        Row sub;
        sub.account = "0000777";
        sub.flag = 'O';
        LogIn("A123456789", 'C', {fut, dma, stock, sub});
    }
    // Places an order and returns the packet it sent (data type, topic, request id, body).
    template <class F>
    pushsim::Packet Place(uint16_t data_type, F order) {
        // Counted before the order is placed, so that Next cannot return an earlier packet of the
        // same type. FuturesOrderTexts, for one, sends 2005 twice.
        const std::size_t from = sim_->ReceivedCount();
        EXPECT_EQ(code_of(order()), 0);
        return Next(data_type, from);
    }
    std::vector<std::string> Signed() {
        // The texts are copied while the signer's mutex is held, so the caller compares a copy
        // that later signing cannot change.
        std::lock_guard<std::mutex> g(signer_->mu);
        return signer_->signed_texts;
    }
};

}  // namespace

TEST_F(OrderTexts, SignedStockOrderReachesTheServer) {
    z_->SetStrategyName("strat");
    const uint64_t id = z_->RetriveRequestID();
    // The short forms are completed from the login: broker "12" is sent as K583012 and account
    // "345" as 0000345. The blanks around the stock id are kept, unlike those around an order
    // number.
    pushsim::Packet p = Place(6001, [&] {
        return z_->SecurityOrder(id, SOT_NEW, Even_Lot, SC_Ordinary, "12", "345", " 2330 ", SF_BUY, 1, "600",
                                 SP_FixedPrice, "", "AG1", "", TIF_ROD);
    });
    EXPECT_EQ(p.topic, "SecOrder.Sv");
    EXPECT_EQ(p.request_id, id);
    const std::string rid = PadLeft(std::to_string(id), 19, '0');
    // The send time changes with each run, so it is masked before the whole text is compared.
    // Everything else must match exactly, including field order and the closing bar.
    EXPECT_EQ(MaskTime(p.body, "clientSendTime="),
              "UserNo=42|IP=127.0.0.1|clientSendTime=<time>|source=APPX|requestID=" + rid +
                  "|ISCASIGN=2|id=A123456789|modifytype= |ordLot=0|ordClass=0|brokerId=K583012|account=0000345|"
                  "accountFlag=2|SubAccount=|OmniAccount=|market=0|stockId= 2330 |bs=B|qty=1|price=600|priceFlag=2|"
                  "orderSession=0|AgentID=AG1|cnt=|ordNo=|TimeInForce=R|ExeName=strat|certNo=1A|"
                  "signature=U0lHTkFUVVJF|");
    ASSERT_EQ(Signed().size(), 1u);
    // The signature covers the part from modifytype to ExeName. The user, address, time and
    // request id before it are not signed, nor are certNo and the signature itself, which follow
    // it.
    EXPECT_EQ(Signed()[0],
              "modifytype= |ordLot=0|ordClass=0|brokerId=K583012|account=0000345|accountFlag=2|SubAccount=|"
              "OmniAccount=|market=0|stockId= 2330 |bs=B|qty=1|price=600|priceFlag=2|orderSession=0|AgentID=AG1|"
              "cnt=|ordNo=|TimeInForce=R|ExeName=strat|");
    EXPECT_EQ(signer_->sign_ids.back(), "A123456789");
    EXPECT_TRUE(z_->Logged(" > Send > 6001 > UserNo=42|"));
    // The id has been used: it leaves the registry, and a second order with it is refused.
    EXPECT_FALSE(z_->IsRequestIDRegistered(id));
    EXPECT_EQ(code_of(z_->SecurityOrder(id, SOT_NEW, Even_Lot, SC_Ordinary, "12", "345", "2330", SF_BUY, 1, "600",
                                        SP_FixedPrice, "", "", "", TIF_ROD)),
              -9);
}

TEST_F(OrderTexts, StockOrderMappings) {
    // A fixed id has to be registered by hand, as an order with an id missing from the registry is
    // refused. 42 is then written as 17 zeros and "42", 19 digits in all.
    z_->RegisterId(42);
    pushsim::Packet p = Place(6001, [&] {
        return z_->SecurityOrder(42, SOT_MODIFY_PRICE, Odd_InTraday, SC_DayTrade, "K583012", "0000345", SM_GTSM,
                                 "00631L", SF_SELL, 3, "99.5", SP_MarketPrice, TIF_FOK, AfterHours, "01", "", "C9",
                                 " 0A1 ");
    });
    EXPECT_NE(p.body.find("|requestID=0000000000000000042|"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("|ISCASIGN=2|"), std::string::npos);
    EXPECT_NE(p.body.find("|modifytype=3|ordLot=4|ordClass=9|"), std::string::npos) << p.body;
    // For a market order the given price 99.5 is dropped and sent as price=0 with priceFlag=1. The
    // order number " 0A1 " loses its blanks, and AfterHours still gives orderSession=0 for this
    // intraday odd lot.
    EXPECT_NE(p.body.find("|SubAccount=01|OmniAccount=|market=1|stockId=00631L|bs=S|qty=3|price=0|priceFlag=1|"
                          "orderSession=0|AgentID=|cnt=C9|ordNo=0A1|TimeInForce=F|ExeName=|"),
              std::string::npos)
        << p.body;
}

TEST_F(OrderTexts, LongRequestIdsAreWrittenUnpadded) {
    // This id has 20 digits, one more than the padded width, and lies above the largest signed
    // 64-bit value, 9223372036854775807. A cut to 19 digits or a signed conversion on the way
    // would show in the text.
    const uint64_t big = 12345678901234567890ULL;
    z_->RegisterId(big);
    pushsim::Packet p = Place(6001, [&] {
        return z_->SecurityOrder(big, SOT_NEW, Even_Lot, SC_Ordinary, "12", "345", "2330", SF_BUY, 1, "600",
                                 SP_FixedPrice, "", "", "", TIF_ROD);
    });
    EXPECT_EQ(p.request_id, big);
    EXPECT_NE(p.body.find("|requestID=12345678901234567890|"), std::string::npos) << p.body;
}

TEST_F(OrderTexts, FuturesOrderTexts) {
    // An account whose signature digit is 1 goes unsigned; the id is written zero padded.
    z_->RegisterId(1234);
    pushsim::Packet p = Place(2005, [&] {
        return z_->Order(OT_NEW, MF_FUT, 1234, "12", "1111111", "X", "TXFA5", SF_BUY, PF_SPECIFIED, "17000", TIF_ROD,
                         2, PE_AUTO, OF_AS400);
    });
    EXPECT_EQ(p.topic, "FuturesOrder.Sv");
    EXPECT_EQ(p.request_id, 1234u);
    // The futures text carries only the last three digits of the broker id, so K583012 becomes
    // BrokerId=012. The unsigned account shows as ISCASIGN=N, CertNo=NO_CERT and an empty
    // signature. The argument "X" appears nowhere in the text.
    EXPECT_EQ(MaskTime(p.body, "DateTime="),
              "UserNo=42|IP=127.0.0.1|RequestID=0000000000000001234|FrontOffice=9|Source =APPX|ID=A123456789|"
              "ISCASIGN=N|NewCnt=|DateTime=<time>|IBno=IB1|BrokerId=012|Account=1111111|AccountFlag=1|"
              "SubAccount=|Market=F|Symbol=TXFA5|WEBID=|Cnt=|OrderNo=|Side=B|ModifyType= |Qty=2|Price=17000|"
              "TimeInForce=R|PositionEffect=A|CertNo=NO_CERT|Signature=|");
    EXPECT_TRUE(z_->Logged("* [FOrder][CheckCASIGN](NeedCA=1)K583012-1111111 DMA,Skip Sign."));
    // An empty list shows that the signer was not called at all, rather than called and its result
    // dropped. It also means that the single text counted further down belongs to the second
    // order.
    EXPECT_TRUE(Signed().empty());

    // A signed modification: empty modify type, stop-market price "MP", the signed subset.
    const uint64_t id = z_->RetriveRequestID();
    p = Place(2005, [&] {
        return z_->Order(OT_MODIFY, MF_OPT, id, "K583012", "1234567", "", "TXO17000L5", SF_SELL, PF_STOP_MARKET,
                         "123", TIF_IOC, 1, PE_DAY_TRADE, OF_VANTREL, "W01", "12345678", "A0001");
    });
    EXPECT_NE(p.body.find("|ISCASIGN=2|"), std::string::npos);
    // A new order sends one blank as ModifyType, a modification sends nothing between the equals
    // sign and the bar. The given price 123 gives way to "MP".
    EXPECT_NE(p.body.find("|Market=O|Symbol=TXO17000L5|WEBID=W01|Cnt=12345678|OrderNo=A0001|Side=S|ModifyType=|"
                          "Qty=1|Price=MP|TimeInForce=I|PositionEffect=T|CertNo=1A|Signature=U0lHTkFUVVJF|"),
              std::string::npos)
        << p.body;
    ASSERT_EQ(Signed().size(), 1u);
    // The signed part runs from IBno to PositionEffect, a block of the body without the header
    // before it or the certificate fields after it.
    EXPECT_EQ(Signed()[0],
              "IBno=IB1|BrokerId=012|Account=1234567|AccountFlag=1|SubAccount=|Market=O|Symbol=TXO17000L5|"
              "WEBID=W01|Cnt=12345678|OrderNo=A0001|Side=S|ModifyType=|Qty=1|Price=MP|TimeInForce=I|"
              "PositionEffect=T|");
    EXPECT_TRUE(z_->Logged("* [FOrder][CheckCASIGN](NeedCA=0)K583012-1234567 ISCASIGN  2."));
}

TEST_F(OrderTexts, ForeignFuturesTexts) {
    const uint64_t id = z_->RetriveRequestID();
    // A two-leg option order. The last five arguments describe the second leg, and the 'y' before
    // them turns on isMLEG.
    pushsim::Packet p = Place(3303, [&] {
        return z_->FOrder(OK_NOCONTROL, OT_NEW, id, MF_OPT_SPREAD, "12", "1234567", "TRX", "CME", "ES", "202612",
                          "4500", 'C', SF_SELL, PF_STOP_SPECIFIED, 'y', PE_AUTO, TIF_FOK, "8.2", "-1.5", 3, "", "", "",
                          "SRC", "", "", "", "", "", 'y', "ES2", SF_BUY, "202703", "4600.5", 'p');
    });
    EXPECT_EQ(p.topic, "FuturesOrder.Sv");
    EXPECT_EQ(p.request_id, id);
    const std::string rid = PadLeft(std::to_string(id), 19, '0');
    // Prices are written as 13 characters with six implied decimals: 8.2 becomes 8200000 and is
    // padded to 0000008200000. A minus sign takes the first of the 13 places, so -1.5 becomes
    // -000001500000. This block is used twice, inside the body and as the signed text, so the two
    // must agree byte for byte.
    const std::string plain =
        "Func=O|FCM=|FFUT_ACCOUNT=|WEBID=|Cnt=|ORDNO=|BrokerID=K583012|Account=1234567|AccountFlag=F|AE=|"
        "EXCHANGE=CME|Market=|Symbol=ES|BS=S|ComYM=202612|PriceFlag=4|DayTrade=y|PositionEffect= |TimeInForce=F|"
        "OrderPrice=0000008200000|StopPrice=-000001500000|OrderQty=3|TradeDate=|Keyin=|"
        "StrikePrice=0004500000000|CP=C|isMLEG=Y|Symbol2=ES2|BS2=B|ComYM2=202703|StrikePrice2=0004600500000|CP2=P|"
        "ListNo=|isGTC=N|GTCDate=|";
    EXPECT_EQ(MaskTime(p.body, "DateTime="), "UserNo=42|RequestID=" + rid +
                                                 "|IP=127.0.0.1|Channel=APPX|OrderMod=|Type=1|ID=A123456789|"
                                                 "ISCASIGN=2|DateTime=<time>|" +
                                                 plain + "CertNo=1A|Signature=U0lHTkFUVVJF|");
    ASSERT_EQ(Signed().size(), 1u);
    EXPECT_EQ(Signed()[0], plain);
    EXPECT_FALSE(z_->IsRequestIDRegistered(id));

    // The single form: no second leg; a given Idno is sent and signs.
    const uint64_t id2 = z_->RetriveRequestID();
    p = Place(3303, [&] {
        return z_->FOrder(OK_CONTROL, OT_CANCEL, id2, MF_FUT, "K583012", "1234567", "", "CME", "ES", "202612", "", 'f',
                          SF_BUY, PF_MARKET_RANGE, 'N', PE_DAY_TRADE, TIF_ROD, "", "", 1, "Z999", "FCM1", "FA1", "",
                          "1234567890123456", "O1", "20261217", "W1", "KEY1234");
    });
    EXPECT_NE(p.body.find("|Type=0|ID=Z999|"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("|Func=C|FCM=FCM1|FFUT_ACCOUNT=FA1|WEBID=W1|Cnt=1234567890123456|ORDNO=O1|"),
              std::string::npos)
        << p.body;
    // Empty prices of the first leg are written as 13 zeros, while the fields of the missing
    // second leg, StrikePrice2 among them, stay empty. The call-put letter 'f' is upper-cased to
    // F.
    EXPECT_NE(p.body.find("|Market=F|Symbol=ES|BS=B|ComYM=202612|PriceFlag=|DayTrade=N|PositionEffect=|"
                          "TimeInForce=R|OrderPrice=0000000000000|StopPrice=0000000000000|OrderQty=1|"
                          "TradeDate=20261217|Keyin=KEY1234|StrikePrice=0000000000000|CP=F|isMLEG=N|Symbol2=|BS2=|"
                          "ComYM2=|StrikePrice2=|CP2=|ListNo=|isGTC=N|GTCDate=|"),
              std::string::npos)
        << p.body;
    // The order above passed an empty Idno and went out under the login id. Here Z999 replaces it
    // both in the text and as the id handed to the signer.
    EXPECT_EQ(signer_->sign_ids.back(), "Z999");
}

TEST_F(OrderTexts, SubBrokerageText) {
    const uint64_t id = z_->RetriveRequestID();
    // This text has no field names, so a value is known only by its position, and an empty field
    // must keep its bar.
    pushsim::Packet p = Place(4101, [&] {
        return z_->SecuritySubOrder(id, SOT_MODIFY_QTY, "K583012", "777", SSM_JP, "7203", SF_SELL, 100, "2500",
                                    SSC_MUT, " O1 ", "5", 300);
    });
    EXPECT_EQ(p.topic, "SecSubOrder.Sv");
    EXPECT_EQ(p.request_id, id);
    const std::string rid = PadLeft(std::to_string(id), 19, '0');
    // With no field name in front of the time, it is found by place: 17 digits after the user
    // number and address. The match is asserted first because regex_replace returns the text
    // unchanged when nothing matches.
    const std::regex time_value("^42\\|127\\.0\\.0\\.1\\|\\d{17}\\|");
    ASSERT_TRUE(std::regex_search(p.body, time_value)) << p.body;
    EXPECT_EQ(std::regex_replace(p.body, time_value, "42|127.0.0.1|<time>|"),
              "42|127.0.0.1|<time>|APPX|" + rid +
                  "|2|2|K583012|0000777|A123456789|JP|S|7203|100|2500|300||MUT|O1|5|1A|U0lHTkFUVVJF||");
    ASSERT_EQ(Signed().size(), 1u);
    // The signed text starts at the second of the two 2s after the request id, the modify type,
    // and ends before the certificate number.
    EXPECT_EQ(Signed()[0], "2|K583012|0000777|A123456789|JP|S|7203|100|2500|300||MUT|O1|5|");

    // A price change sends "0" as the new quantity; the strategy name ends the text.
    z_->SetStrategyName("S1");
    const uint64_t id2 = z_->RetriveRequestID();
    p = Place(4101, [&] {
        // The form that takes strings for its choices: side "0" is sent as B and currency "0" as
        // TWD. The last argument, 77, is the new quantity that the price change replaces by "0".
        return z_->SecuritySubOrder(id2, "3", "K583012", "777", "HK", "0700", "0", "5", "300", "0", "O2", "", "77");
    });
    EXPECT_NE(p.body.find("|3|K583012|0000777|A123456789|HK|B|0700|5|300|0||TWD|O2||1A|U0lHTkFUVVJF|S1|"),
              std::string::npos)
        << p.body;
}

TEST_F(OrderTexts, FailedSendKeepsTheId) {
    sim_->CloseConnection();
    // Waiting for the status makes sure the trade object has noticed the closed connection; an
    // order placed sooner might still be accepted by the socket.
    ASSERT_TRUE(listener_.WaitStatus(cs_disconnect));
    const uint64_t id = z_->RetriveRequestID();
    // The disconnect cleared the account tables; put the account back so the order reaches the transport.
    z_->TakeLogin(LoginReply("A123456789", 'C', {Row{}}));
    EXPECT_EQ(code_of(z_->Order(OT_NEW, MF_FUT, id, "12", "1234567", "", "TXFA5", SF_BUY, PF_SPECIFIED, "1", TIF_ROD,
                                1, PE_OPEN, OF_VANTREL)),
              ZL_ORDER_SEND_FAILED);
    // An id is used up only by an order that was sent, so after a failed send it stays registered.
    // Compare SignedStockOrderReachesTheServer, where the id is gone after success.
    EXPECT_TRUE(z_->IsRequestIDRegistered(id));
}

TEST_F(OrderTexts, RepliesAndReportsReachTheListener) {
    // A reply whose request id holds zero bytes: the parser reads the whole body by its length.
    std::string b2002(8, '\0');
    // The id is stored low byte first: 0xD2 is 210, 0x04 counts 4 * 256 = 1024, together 1234. The
    // other six bytes stay zero, so a parser that stopped at a zero byte would lose all that
    // follows.
    b2002[0] = static_cast<char>(0xD2);
    b2002[1] = 0x04;  // 1234
    // The last four bytes, all 0xff, are a 32-bit -1 and are expected back as the text "-1".
    b2002 += std::string("W01") + "CNT00001" + "A0001" + "9" + std::string("\xff\xff\xff\xff", 4);
    ASSERT_TRUE(sim_->SendPacket(2002, b2002));
    OrderListener::Seen seen;
    ASSERT_TRUE(listener_.WaitData(2002, &seen));
    EXPECT_EQ(seen.r2002.RequestID, "1234");
    EXPECT_EQ(seen.r2002.OrderNo, "A0001");
    EXPECT_EQ(seen.r2002.Error, "-1");

    // A record of fixed offsets, blank at first. Each replace puts in as many characters as it
    // takes out, so the length stays 120 and the message starts right behind it. The 00004 equals
    // the length of "fail".
    std::string b4010(120, ' ');
    b4010.replace(5, 5, "A0001");
    b4010.replace(57, 6, "2330  ");
    b4010.replace(115, 5, "00004");
    b4010 += "fail";
    ASSERT_TRUE(sim_->SendPacket(4010, b4010));
    ASSERT_TRUE(listener_.WaitData(4010, &seen));
    EXPECT_EQ(seen.r4010.OrderNo, "A0001");
    EXPECT_EQ(seen.r4010.StockID, "2330  ");
    EXPECT_EQ(seen.r4010.ErrMsg, "fail");
    // No quantity was put into the record, and the parser gives "0" for it instead of blanks.
    EXPECT_EQ(seen.r4010.Cont_Qty, "0");

    // This reply is separated by bars and stops after the symbol, so SymbolName, which the server
    // did not send, must come out empty.
    ASSERT_TRUE(sim_->SendPacket(4110, "20261217|20261217|C1|Name|S|US|AAPL"));
    ASSERT_TRUE(listener_.WaitData(4110, &seen));
    EXPECT_EQ(seen.r4110.BS, 'S');
    EXPECT_EQ(seen.r4110.Symbol, "AAPL");
    EXPECT_EQ(seen.r4110.SymbolName, "");
}
