// Parsers of the order replies and the order and execution reports.
//
// Every parser is given the body and its length and reads nothing behind
// that length: a field that lies wholly or partly beyond the end stays empty
// (0 for a one-character member), a message whose length runs past the end
// takes the bytes that are there.
#include <cstring>

#include "OrderReplyRecords.h"
#include "ReplyBody.h"
#include "TextUtil.h"

namespace {

// Length of the body as text: up to its first NUL, at most len.
std::size_t text_length(const char* body, std::size_t len) {
    if (!body) return 0;
    const void* nul = std::memchr(body, 0, len);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - body) : len;
}

// Fills R's members in order from the "|"-separated fields of the body.
template <class R>
R read_pipe_fields(const char* body, std::size_t len) {
    R rec{};
    if (!body) return rec;
    const std::vector<std::string> fields = StrSplitText(std::string(body, text_length(body, len)), "|");
    std::size_t i = 0;
    for (const ReplyField<R>& rf : R::Fields()) {
        if (i >= fields.size()) break;
        const std::string& f = fields[i++];
        if (rf.ch) {
            rec.*(rf.ch) = f.empty() ? 0 : f[0];
        } else {
            rec.*(rf.text) = f;
        }
    }
    return rec;
}

template <class R>
R read_fixed(const char* body, std::size_t len) {
    if (!body) return R{};
    return ReadFixedLayout<R>(body, len);
}

}  // namespace

SPT2002 ParseSPT2002(const char* body, std::size_t len) { return read_fixed<SPT2002>(body, len); }
SPT2010 ParseSPT2010(const char* body, std::size_t len) { return read_fixed<SPT2010>(body, len); }
SPT2011 ParseSPT2011(const char* body, std::size_t len) { return read_fixed<SPT2011>(body, len); }
SPT3302 ParseSPT3302(const char* body, std::size_t len) { return read_fixed<SPT3302>(body, len); }
SPT3310 ParseSPT3310(const char* body, std::size_t len) { return read_fixed<SPT3310>(body, len); }
SPT3311 ParseSPT3311(const char* body, std::size_t len) { return read_fixed<SPT3311>(body, len); }
SPT3314 ParseSPT3314(const char* body, std::size_t len) { return read_fixed<SPT3314>(body, len); }
SPT3315 ParseSPT3315(const char* body, std::size_t len) { return read_fixed<SPT3315>(body, len); }
SPT6002 ParseSPT6002(const char* body, std::size_t len) { return read_fixed<SPT6002>(body, len); }
SPT4102 ParseSPT4102(const char* body, std::size_t len) { return read_fixed<SPT4102>(body, len); }

SPT4010 ParseSPT4010(const char* body, std::size_t len) {
    SPT4010 r = read_fixed<SPT4010>(body, len);
    long n = AtoiText(r.ErrLength);
    if (n < 0) n = 0;
    // The second block counts only when the whole of it is there.
    if (text_length(body, len) < kSPT4010Size + static_cast<std::size_t>(n) + kSPT4010BlockSize) {
        r.Cont_ReportTime = r.ReportTime;
        r.Cont_SendTime = r.SendTime;
        r.Cont_CNT = r.CNT;
        r.Cont_Channel = r.Channel;
        r.Cont_PriceFlag = " ";
        r.Cont_TimeInForce = " ";
        r.Cont_Price = r.Price;
        r.Cont_Qty = "0";
        r.Cont_BeforeQty = r.BeforeQty;
        r.Cont_AfterQty = r.AfterQty;
    }
    return r;
}

SPT4011 ParseSPT4011(const char* body, std::size_t len) {
    SPT4011 r = read_fixed<SPT4011>(body, len);
    if (text_length(body, len) < kSPT4011Size + kSPT4011BlockSize) {
        r.Cont_ReportTime = r.ReportTime;
        r.Cont_CNT = r.CNT;
        r.Cont_Channel = r.Channel;
        r.Cont_PriceFlag = " ";
        r.Cont_TimeInForce = " ";
        r.Cont_Price = r.Price;
        r.Cont_DealQty = "0";
        r.Cont_AvgPrice = "0";
        r.Cont_SumQty = "0";
        r.Cont_MarketNo = r.MarketNo;
    }
    return r;
}

SPT4110 ParseSPT4110(const char* body, std::size_t len) { return read_pipe_fields<SPT4110>(body, len); }
SPT4111 ParseSPT4111(const char* body, std::size_t len) { return read_pipe_fields<SPT4111>(body, len); }
