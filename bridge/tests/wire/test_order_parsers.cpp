// Parsers of the order replies and reports. Bodies are built from each record's field table, read
// whole and cut short at several lengths; the optional blocks, message lengths and "|"-separated
// reports have cases of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "OrderReplyRecords.h"
#include "TextUtil.h"

namespace {

// One field as it lies in a built body: `at` is the table offset plus the length of a message
// before it, and a message field has the message's size as its width. A char field is checked
// through `ch`, the other kinds through `text`, numbers included as decimal text.
struct Placed {
    std::string name;
    std::size_t at = 0, width = 0;
    FieldKind kind = FieldKind::Text;
    std::string text;  // expected member text
    char ch = 0;       // expected char member
};

// Expected as the text "9223372036854780468"; a signed conversion would give a negative number,
// and a text read would stop at the zero bytes.
const uint64_t kBigId = 0x8000000000001234ULL;  // above 2^63, with zero bytes
// Stored as FB FF FF FF; widened without its sign it would read as 4294967291.
const int32_t kError = -5;

// Low byte first: le(1234, 8) is D2 04 and six zero bytes. The width may be at most 8, since
// shifting a 64-bit value by 64 is undefined.
std::string le(uint64_t v, std::size_t width) {
    std::string s(width, '\0');
    for (std::size_t i = 0; i < width; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// Distinct content of a text field: its name and a running digit pattern, the last byte a blank.
std::string text_for(const std::string& name, std::size_t width) {
    // One byte has no room for a name and a blank, so the letter comes from the length of the
    // name.
    if (width == 1) return std::string(1, static_cast<char>('A' + name.size() % 26));
    // CNT at width 8 becomes "CNT3456 ", and OrderNo at width 5 is clipped to "Orde ". The closing
    // blank makes a parser that trims fixed fields fail.
    std::string s = name.substr(0, width - 1);
    for (std::size_t i = s.size(); i + 1 < width; ++i) s += static_cast<char>('0' + i % 10);
    return s + " ";
}

// Builds a body for R from its field table: every field at its offset (moved by the message length
// behind a message), the text before a message holding the message's length.
template <class R>
std::string build(const std::string& msg, std::vector<Placed>* out) {
    // Two passes: the first settles position and expected value of every field, the second writes
    // the bytes. The body's size is known only after the first.
    std::vector<Placed> placed;
    const auto& fields = R::Fields();
    // Grows once a message has been placed, so the message starts at its own table offset and the
    // fields listed after it move back by its size. This needs the table to list those fields
    // after the message.
    std::size_t shift = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& d = fields[i].def;
        Placed p;
        p.name = d.name;
        p.kind = d.kind;
        p.at = d.offset + shift;
        p.width = d.width;
        // The length field is recognised by its place alone: it is the table entry directly before
        // the message.
        const bool next_is_tail = i + 1 < fields.size() && (fields[i + 1].def.kind == FieldKind::Tail ||
                                                            fields[i + 1].def.kind == FieldKind::TailTrim);
        switch (d.kind) {
            case FieldKind::Char: p.ch = static_cast<char>('a' + i % 26); break;
            case FieldKind::UInt64: p.text = std::to_string(kBigId); break;
            case FieldKind::Int32: p.text = std::to_string(kError); break;
            case FieldKind::Tail:
            case FieldKind::TailTrim: {
                // The message takes its untrimmed size in the body even where the trimmed text is
                // expected: "  message  x " fills 13 bytes and is wanted as "message  x".
                p.width = msg.size();
                shift += msg.size();
                std::string t = msg;
                p.text = d.kind == FieldKind::TailTrim ? trim(t) : msg;
                break;
            }
            default:
                // For that 13-byte message a length field of 5 bytes holds "   13", which is also
                // the text expected back from the length member.
                p.text = next_is_tail ? PadLeft(std::to_string(msg.size()), d.width, ' ') : text_for(p.name, d.width);
        }
        placed.push_back(p);
    }
    // The furthest end of any field gives the size, so the order of the table does not matter
    // here. A byte no field covers stays '#' and would show in a value read across it.
    std::size_t size = 0;
    for (const Placed& p : placed) size = std::max(size, p.at + p.width);
    std::string body(size, '#');
    for (const Placed& p : placed) {
        std::string bytes;
        switch (p.kind) {
            case FieldKind::Char: bytes = std::string(1, p.ch); break;
            // The binary kinds are written at fixed sizes, 8 and 4 bytes, whatever width the table
            // gives.
            case FieldKind::UInt64: bytes = le(kBigId, 8); break;
            case FieldKind::Int32: bytes = le(static_cast<uint32_t>(kError), 4); break;
            case FieldKind::Tail:
            case FieldKind::TailTrim: bytes = msg; break;
            default: bytes = p.text;
        }
        // As many bytes go in as come out, so the body keeps its length and the offsets of the
        // other fields hold.
        body.replace(p.at, bytes.size(), bytes);
    }
    *out = placed;
    return body;
}

// Compares through the table's pointers to members: an entry with `ch` set names a char member,
// otherwise `text` names a string. The counts are asserted first because `want` is indexed by the
// table's positions.
template <class R>
void expect_record(const R& r, const std::vector<Placed>& want, const std::string& label) {
    const auto& fields = R::Fields();
    ASSERT_EQ(fields.size(), want.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].ch) {
            EXPECT_EQ(r.*(fields[i].ch), want[i].ch) << label << " " << want[i].name;
        } else {
            EXPECT_EQ(r.*(fields[i].text), want[i].text) << label << " " << want[i].name;
        }
    }
}

// Reads R whole and cut at several lengths; members wholly inside the cut keep their values, the rest
// are empty (0 for a char). Records whose message is cut are checked by the message cases below.
template <class R>
void whole_and_cut(R (*parse)(const char*, std::size_t), const char* label, const std::string& msg = "") {
    std::vector<Placed> full;
    const std::string body = build<R>(msg, &full);
    expect_record(parse(body.data(), body.size()), full, std::string(label) + " whole");
    // Bytes behind the layout are ignored.
    const std::string longer = body + "EXTRA";
    // Where a message comes last, its length field is what keeps EXTRA out of it.
    expect_record(parse(longer.data(), longer.size()), full, std::string(label) + " longer");
    // Without a message this stays at the end of the body, so the last cuts then fall in the last
    // field.
    std::size_t tail_at = body.size();
    for (const Placed& p : full)
        if (p.kind == FieldKind::Tail || p.kind == FieldKind::TailTrim) tail_at = p.at;
    // The cuts around tail_at take two bytes, one byte and nothing off the field before the
    // message. For SPT2002, 29 bytes long, they are 0, 1, 14, 27, 28 and 29; the 100 is skipped as
    // too long.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), body.size() / 2, std::size_t(100), tail_at - 2,
                            tail_at - 1, tail_at}) {
        if (cut > tail_at || cut > body.size()) continue;
        std::vector<Placed> want = full;
        for (Placed& p : want) {
            if (p.kind == FieldKind::Tail || p.kind == FieldKind::TailTrim) {
                p.text.clear();  // the cut is at or before the message: nothing of it is there
                continue;
            }
            // A field cut in the middle is wanted empty, not shortened. SPT2002 cut at 14 keeps
            // RequestID (0 to 7) and WEBID (8 to 10) but loses CNT, which runs from 11 to 18.
            if (p.at + p.width > cut) {
                p.text.clear();
                p.ch = 0;
            }
        }
        expect_record(parse(body.data(), cut), want, std::string(label) + " cut " + std::to_string(cut));
    }
}

// Field offsets of R sorted: contiguous from 0 to size, a message taking no room in the table.
template <class R>
void expect_contiguous(std::size_t size, const char* label) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& f : R::Fields()) spans.emplace_back(f.def.offset, f.def.width);
    // Pairs sort by offset, then width, so a message of width 0 comes before the field that shares
    // its offset. The other way round, its offset would lie behind the running end and the check
    // would fail.
    std::stable_sort(spans.begin(), spans.end());
    std::size_t at = 0;
    for (const auto& s : spans) {
        // A gap and an overlap both fail here; a field missing at the very end shows in the size
        // check after the loop.
        EXPECT_EQ(s.first, at) << label;
        at = s.first + s.second;
    }
    EXPECT_EQ(at, size) << label;
}

}  // namespace

// The tables of 4010 and 4011 include the second block, so their size is the sum of both parts.
// 4110 and 4111 are split at "|" and have no byte layout to check, so their fields are just
// counted.
TEST(OrderReplyTables, OffsetsAreContiguousAndSized) {
    expect_contiguous<SPT2002>(kSPT2002Size, "2002");
    expect_contiguous<SPT2010>(kSPT2010Size, "2010");
    expect_contiguous<SPT2011>(kSPT2011Size, "2011");
    expect_contiguous<SPT3302>(kSPT3302Size, "3302");
    expect_contiguous<SPT3310>(kSPT3310Size, "3310");
    expect_contiguous<SPT3311>(kSPT3311Size, "3311");
    expect_contiguous<SPT3314>(kSPT3314Size, "3314");
    expect_contiguous<SPT3315>(kSPT3315Size, "3315");
    expect_contiguous<SPT6002>(kSPT6002Size, "6002");
    expect_contiguous<SPT4102>(kSPT4102Size, "4102");
    expect_contiguous<SPT4010>(kSPT4010Size + kSPT4010BlockSize, "4010");
    expect_contiguous<SPT4011>(kSPT4011Size + kSPT4011BlockSize, "4011");
    EXPECT_EQ(SPT4010::Fields().size(), 34u);
    EXPECT_EQ(SPT4011::Fields().size(), 29u);
    EXPECT_EQ(SPT4110::Fields().size(), 25u);
    EXPECT_EQ(SPT4111::Fields().size(), 15u);
}

// The messages have blanks at both ends, so trimmed and kept text differ. 4010 and 4011 are not
// run here: when their second block is cut off, its members take presets, whereas whole_and_cut
// wants them empty.
TEST(OrderReplyParsers, FixedLayoutsWholeAndCutShort) {
    whole_and_cut<SPT2002>(ParseSPT2002, "2002");
    whole_and_cut<SPT2010>(ParseSPT2010, "2010", "  message  x ");
    whole_and_cut<SPT2011>(ParseSPT2011, "2011");
    whole_and_cut<SPT3302>(ParseSPT3302, "3302");
    whole_and_cut<SPT3310>(ParseSPT3310, "3310", " kept blanks ");
    whole_and_cut<SPT3311>(ParseSPT3311, "3311");
    whole_and_cut<SPT3314>(ParseSPT3314, "3314", " kept blanks ");
    whole_and_cut<SPT3315>(ParseSPT3315, "3315");
    whole_and_cut<SPT6002>(ParseSPT6002, "6002");
    whole_and_cut<SPT4102>(ParseSPT4102, "4102");
}

// These bodies are written out by hand, so a wrong offset that build() would copy from the table
// shows up here.
TEST(OrderReplyParsers, ReplyExamples) {
    std::string b2002 = le(1234, 8) + "W01" + "CNT00001" + "A0001" + "9" + le(static_cast<uint32_t>(-1), 4);
    SPT2002 r = ParseSPT2002(b2002.data(), b2002.size());
    EXPECT_EQ(r.RequestID, "1234");
    EXPECT_EQ(r.WEBID, "W01");
    EXPECT_EQ(r.CNT, "CNT00001");
    EXPECT_EQ(r.OrderNo, "A0001");
    EXPECT_EQ(r.FrontOffice, '9');
    EXPECT_EQ(r.Error, "-1");
    // Two bytes short: the error code is not there.
    EXPECT_EQ(ParseSPT2002(b2002.data(), b2002.size() - 2).Error, "");

    // All bits set reads as the largest unsigned number in the 8-byte id, but as -1 in the signed
    // 4-byte error code. CNT is 10 bytes here, against 8 in 2002.
    std::string b6002 = le(0xFFFFFFFFFFFFFFFFULL, 8) + "W01" + "0123456789" + "A0001" + le(0xFFFFFFFFu, 4);
    SPT6002 s = ParseSPT6002(b6002.data(), b6002.size());
    EXPECT_EQ(s.RequsetID, "18446744073709551615");
    EXPECT_EQ(s.CNT, "0123456789");
    EXPECT_EQ(s.ErrrCode, "-1");

    std::string b3302 = le(77, 8) + "T01" + "W02" + "S" + "CNT-0000000000016" + le(0, 4);
    // 8 + 3 + 3 + 1 = 15 bytes stand before CNT, so index 31 is the 17th character of the literal,
    // its final 6. Removing it puts the error code at 31, right behind CNT.
    b3302.erase(15 + 16, 1);  // CNT is 16 bytes
    SPT3302 f = ParseSPT3302(b3302.data(), b3302.size());
    EXPECT_EQ(f.Request, "77");
    EXPECT_EQ(f.SOURCE, 'S');
    EXPECT_EQ(f.CNT, "CNT-000000000001");
    EXPECT_EQ(f.Error, "0");
}

TEST(OrderReplyParsers, MessageLengths) {
    struct Case {
        std::string length;   // the 5-byte length field
        std::string message;  // bytes behind it
        std::string trimmed;  // ErrMsg of 2010
        std::string kept;     // ErrMsg of 3310 and 3314
    };
    // Leading digits count and what follows them is ignored, so "  3xy" means 3. Zero, a negative
    // number or no digits at all give an empty message.
    const Case cases[] = {
        {"   12", "  hello wo  ", "hello wo", "  hello wo  "},
        {"00000", "ignored", "", ""},
        {"abcde", "ignored", "", ""},
        {"-0005", "ignored", "", ""},
        {"   40", "only this", "only this", "only this"},  // runs past the end: the bytes that are there
        {"  3xy", "abcdef", "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The filler puts the length field at 133, 243 and 281 in the three records, with the
        // message 5 bytes later.
        std::string b2010 = std::string(133, 'x') + c.length + c.message;
        EXPECT_EQ(ParseSPT2010(b2010.data(), b2010.size()).ErrMsg, c.trimmed);
        std::string b3310 = std::string(243, 'x') + c.length + c.message;
        EXPECT_EQ(ParseSPT3310(b3310.data(), b3310.size()).ErrMsg, c.kept);
        std::string b3314 = std::string(281, 'x') + c.length + c.message;
        EXPECT_EQ(ParseSPT3314(b3314.data(), b3314.size()).ErrMsg, c.kept);
    }
    // In 3314 the first leg's symbol is 20 bytes wide and the contract month starts at 146; in 3310 the
    // symbol is 30 bytes wide.
    std::string b(300, ' ');
    b.replace(126, 20, "SYM3314_____________");
    b.replace(146, 6, "202612");
    SPT3314 r14 = ParseSPT3314(b.data(), b.size());
    EXPECT_EQ(r14.Symbol, "SYM3314_____________");
    EXPECT_EQ(r14.ComYM, "202612");
    SPT3310 r10 = ParseSPT3310(b.data(), b.size());
    // The same bytes read as 30 from 126 on: the 20 of the symbol, the six of the month and four
    // blanks, which are kept.
    EXPECT_EQ(r10.Symbol, "SYM3314_____________202612    ");
}

TEST(OrderReplyParsers, StockOrderReportSecondBlock) {
    // Fixed part of 120 bytes with a message of n bytes, then the block of 77.
    auto fixed = [](const std::string& len_field) {
        std::string b(120, ' ');
        b.replace(37, 6, "093001");          // ReportTime
        b.replace(43, 14, "20261217093001");  // SendTime
        b.replace(57, 6, "2330  ");           // StockID
        b.replace(63, 8, "CNT00001");
        b.replace(71, 1, "K");                // Channel
        b.replace(72, 1, "0");                // Market
        b.replace(73, 1, "B");                // BS
        b.replace(76, 10, "0000600.00");      // Price
        b.replace(86, 5, "00002");            // BeforeQty
        b.replace(91, 5, "00001");            // AfterQty
        b.replace(115, 5, len_field);
        return b;
    };
    // The widths are 12, 20, 10, 2, 1, 1, 13, 6, 6 and 6, together 77. Several are wider than
    // their counterparts in the fixed part, so each value shows which part it was read from.
    const std::string block = std::string("093001123456") + std::string(20, 'S') + "CNT0000002" + "C2" + "1" +
                              "I" + "0000000601.00" + "000003" + "000004" + "000005";
    ASSERT_EQ(block.size(), kSPT4010BlockSize);
    // The 9-byte message moves the block from 120 to 129, so a parser with a fixed block offset
    // would pass the first round and fail the second.
    for (const std::string& msg : {std::string(), std::string("rejected ")}) {
        SCOPED_TRACE("message of " + std::to_string(msg.size()));
        const std::string head = fixed(PadLeft(std::to_string(msg.size()), 5, '0')) + msg;
        // The block counts whole or not at all: with 76 of its 77 bytes there, even its complete
        // fields are passed over.
        for (std::size_t extra : {std::size_t(0), std::size_t(76), std::size_t(77)}) {
            const std::string body = head + block.substr(0, extra);
            SPT4010 r = ParseSPT4010(body.data(), body.size());
            EXPECT_EQ(r.StockID, "2330  ");
            EXPECT_EQ(r.Market, "0");
            EXPECT_EQ(r.BS, "B");
            EXPECT_EQ(r.ErrMsg, msg);
            if (extra < 77) {
                // Presets: time, send time, CNT, channel, price and both quantities before and
                // after repeat the fixed part. The two flags have no counterpart there and become
                // a blank, and Cont_Qty becomes "0".
                EXPECT_EQ(r.Cont_ReportTime, "093001");
                EXPECT_EQ(r.Cont_SendTime, "20261217093001");
                EXPECT_EQ(r.Cont_CNT, "CNT00001");
                EXPECT_EQ(r.Cont_Channel, "K");
                EXPECT_EQ(r.Cont_PriceFlag, " ");
                EXPECT_EQ(r.Cont_TimeInForce, " ");
                EXPECT_EQ(r.Cont_Price, "0000600.00");
                EXPECT_EQ(r.Cont_Qty, "0");
                EXPECT_EQ(r.Cont_BeforeQty, "00002");
                EXPECT_EQ(r.Cont_AfterQty, "00001");
            } else {
                EXPECT_EQ(r.Cont_ReportTime, "093001123456");
                EXPECT_EQ(r.Cont_SendTime, std::string(20, 'S'));
                EXPECT_EQ(r.Cont_CNT, "CNT0000002");
                EXPECT_EQ(r.Cont_Channel, "C2");
                EXPECT_EQ(r.Cont_PriceFlag, "1");
                EXPECT_EQ(r.Cont_TimeInForce, "I");
                EXPECT_EQ(r.Cont_Price, "0000000601.00");
                EXPECT_EQ(r.Cont_Qty, "000003");
                EXPECT_EQ(r.Cont_BeforeQty, "000004");
                EXPECT_EQ(r.Cont_AfterQty, "000005");
            }
        }
    }
    // The block counts by text length: a NUL inside it leaves the presets.
    std::string body = fixed("00000") + block;
    // Byte 150 is the block's byte 30, inside its send time, so the text ends 47 bytes short of
    // the 77.
    body[150] = '\0';
    EXPECT_EQ(ParseSPT4010(body.data(), body.size()).Cont_Qty, "0");
}

TEST(OrderReplyParsers, StockExecutionReportSecondBlock) {
    std::string fixed(89, ' ');
    fixed.replace(37, 6, "100000");
    fixed.replace(49, 8, "CNT00009");
    fixed.replace(57, 1, "K");
    fixed.replace(58, 1, "S");  // BS comes before the market here
    fixed.replace(59, 1, "1");
    fixed.replace(62, 10, "0000055.50");
    fixed.replace(77, 12, "MKT000000001");
    const std::string block = std::string("100000123456") + "CNT0000010" + "C3" + "2" + "F" + "0000000055.60" +
                              "00000007" + "0000000055.55" + "00000008" + "MKT000000000002";
    ASSERT_EQ(block.size(), kSPT4011BlockSize);
    // 82 of the block's 83 bytes, one short, so the presets stand: market number, time, CNT,
    // channel and price from the fixed part, "0" for the deal quantity, average price and sum.
    std::string b171 = fixed + block.substr(0, 82);
    SPT4011 p = ParseSPT4011(b171.data(), b171.size());
    EXPECT_EQ(p.BS, "S");
    EXPECT_EQ(p.Market, "1");
    EXPECT_EQ(p.Cont_ReportTime, "100000");
    EXPECT_EQ(p.Cont_CNT, "CNT00009");
    EXPECT_EQ(p.Cont_Channel, "K");
    EXPECT_EQ(p.Cont_PriceFlag, " ");
    EXPECT_EQ(p.Cont_TimeInForce, " ");
    EXPECT_EQ(p.Cont_Price, "0000055.50");
    EXPECT_EQ(p.Cont_DealQty, "0");
    EXPECT_EQ(p.Cont_AvgPrice, "0");
    EXPECT_EQ(p.Cont_SumQty, "0");
    EXPECT_EQ(p.Cont_MarketNo, "MKT000000001");
    std::string b172 = fixed + block;
    SPT4011 q = ParseSPT4011(b172.data(), b172.size());
    EXPECT_EQ(q.Cont_ReportTime, "100000123456");
    EXPECT_EQ(q.Cont_CNT, "CNT0000010");
    EXPECT_EQ(q.Cont_Channel, "C3");
    EXPECT_EQ(q.Cont_PriceFlag, "2");
    EXPECT_EQ(q.Cont_TimeInForce, "F");
    EXPECT_EQ(q.Cont_Price, "0000000055.60");
    EXPECT_EQ(q.Cont_DealQty, "00000007");
    EXPECT_EQ(q.Cont_AvgPrice, "0000000055.55");
    EXPECT_EQ(q.Cont_SumQty, "00000008");
    EXPECT_EQ(q.Cont_MarketNo, "MKT000000000002");
    // A body shorter than the fixed part leaves what lies beyond it empty.
    SPT4011 s = ParseSPT4011(fixed.data(), 59);
    // 59 bytes end just behind BS at 58, so the market at 59 is already outside. Cont_Price
    // repeats an empty price, while Cont_DealQty has its constant "0" whatever the length.
    EXPECT_EQ(s.BS, "S");
    EXPECT_EQ(s.Market, "");
    EXPECT_EQ(s.Price, "");
    EXPECT_EQ(s.Cont_Price, "");
    EXPECT_EQ(s.Cont_DealQty, "0");
}

TEST(OrderReplyParsers, SubBrokerageReports) {
    std::vector<std::string> f4110;
    for (int i = 1; i <= 25; ++i) f4110.push_back("v" + std::to_string(i));
    // BS is a single char and takes the first letter of its field, here 'S'.
    f4110[4] = "Sell";
    f4110[19] = " message with blanks ";
    std::string body;
    for (std::size_t i = 0; i < f4110.size(); ++i) body += (i ? "|" : "") + f4110[i];
    // Fields past the 25th are dropped; they must not run into Channel, the last member.
    body += "|extra|fields";
    SPT4110 r = ParseSPT4110(body.c_str(), body.size());
    EXPECT_EQ(r.CreateDate, "v1");
    EXPECT_EQ(r.CustomerName, "v4");
    EXPECT_EQ(r.BS, 'S');
    EXPECT_EQ(r.Market, "v6");
    EXPECT_EQ(r.ErrorMsg, " message with blanks ");
    EXPECT_EQ(r.Channel, "v25");

    // An empty fifth field gives BS 0; ten fields fill the first ten members only.
    SPT4110 t = ParseSPT4110("a|b|c|d||f|g|h|i|j", 18);
    EXPECT_EQ(t.BS, 0);
    EXPECT_EQ(t.Qty, "j");
    EXPECT_EQ(t.Qty2, "");
    EXPECT_EQ(t.Channel, "");
    // The length bounds the text as a NUL does.
    SPT4110 u = ParseSPT4110("a|b|c|d|B|f", 9);
    // Nine bytes end right after the B, so the sixth field is not seen although it follows in
    // memory.
    EXPECT_EQ(u.BS, 'B');
    EXPECT_EQ(u.Market, "");
    const char with_nul[] = "a|b\0c|d|B";
    // Minus 1 leaves out the literal's own terminator, so the NUL after b is the one that ends the
    // text, well before the given length.
    SPT4110 v = ParseSPT4110(with_nul, sizeof with_nul - 1);
    EXPECT_EQ(v.TradeDate, "b");
    EXPECT_EQ(v.CustomerId, "");

    // Fifteen fields and a closing bar: the empty piece behind that bar belongs to no member and
    // leaves Channel as "API".
    const std::string b4111 = "20261217|C1|Name|B|US|AAPL|Apple|190|10|189.5|10|O1|M1|SYS|API|";
    SPT4111 m = ParseSPT4111(b4111.data(), b4111.size());
    EXPECT_EQ(m.TradeDate, "20261217");
    EXPECT_EQ(m.BS, 'B');
    EXPECT_EQ(m.MatchPrice, "189.5");
    EXPECT_EQ(m.Channel, "API");
    SPT4111 empty = ParseSPT4111("", 0);
    EXPECT_EQ(empty.TradeDate, "");
    EXPECT_EQ(empty.BS, 0);
    // A null pointer gives an empty record even with a length of 10, so the pointer has to be
    // checked before the length is used.
    EXPECT_EQ(ParseSPT4111(nullptr, 10).TradeDate, "");
}
