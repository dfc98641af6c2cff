// Reply parsers of the account queries.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "QueryReplies.h"
#include "ReplyBody.h"
#include "TextUtil.h"

namespace {

// ---- fixed-layout rows ------------------------------------------------------------------------------------

uint16_t le16(const char* p) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}

int32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return static_cast<int32_t>(v);
}

enum class CountField { RowsAt6, RowsAt14, Int32At2 };

// Reads the header (code at 0, the row count where `kind` says) and every row that the body holds whole.
template <class Row>
FuturesReply<Row> parse_fixed_rows(const char* body, std::size_t len, CountField kind) {
    FuturesReply<Row> out;
    const std::size_t header = kind == CountField::RowsAt6 ? 8 : kind == CountField::RowsAt14 ? 16 : 6;
    if (!body || len < header) return out;
    if (le16(body) != 0) return out;
    out.answered = true;
    long count = kind == CountField::RowsAt6    ? le16(body + 6)
                 : kind == CountField::RowsAt14 ? le16(body + 14)
                                                : le32(body + 2);
    if (count <= 0) return out;
    const std::size_t held = (len - header) / Row::kSize;
    std::size_t n = static_cast<std::size_t>(count) < held ? static_cast<std::size_t>(count) : held;
    out.rows.resize(n);
    const std::vector<ReplyField<Row>>& fields = Row::Fields();
    const char* p = body + header;
    for (std::size_t i = 0; i < n; ++i, p += Row::kSize) {
        Row& row = out.rows[i];
        for (const ReplyField<Row>& f : fields) {
            if (f.ch) {
                row.*(f.ch) = p[f.def.offset];
            } else {
                (row.*(f.text)).assign(p + f.def.offset, f.def.width);
            }
        }
    }
    return out;
}

// ---- "|"-separated bodies ---------------------------------------------------------------------------------

// Fields of a "|"-separated text in sequence, one running index. The text ends at its first NUL or at len.
// "a|b" gives a, b; "a|b|" gives a, b and an empty field; an empty text gives one empty field.
class Fields {
public:
    Fields(const char* body, std::size_t len) {
        if (!body) len = 0;
        const void* nul = len ? std::memchr(body, 0, len) : nullptr;
        p_ = body;
        end_ = nul ? static_cast<const char*>(nul) : body + len;
    }
    bool Next(std::string_view* out) {
        if (done_) return false;
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        const void* bar = left ? std::memchr(p_, '|', left) : nullptr;
        if (!bar) {
            *out = std::string_view(p_, left);
            done_ = true;
            return true;
        }
        const char* b = static_cast<const char*>(bar);
        *out = std::string_view(p_, static_cast<std::size_t>(b - p_));
        p_ = b + 1;
        return true;
    }
    // Next field as text; "" when the fields are used up.
    std::string Text() {
        std::string_view v;
        return Next(&v) ? std::string(v) : std::string();
    }
    // Next field read as a decimal integer (atoi rules); 0 when the fields are used up.
    int Int() { return AtoiText(Text()); }
    // Reads one row of R; false when the fields ran out before the row was complete.
    template <class R>
    bool Row(R* row) {
        std::string_view v;
        for (const PipeField<R>& f : R::Fields()) {
            if (!Next(&v)) return false;
            (row->*(f.text)).assign(v.data(), v.size());
        }
        return true;
    }
    // Appends up to count rows of R (none for count <= 0); a row the body does not hold whole is dropped.
    // Room is reserved for no more rows than the rest of the body can hold (a row of k fields takes at
    // least k bytes with its bars), whatever the count says.
    template <class R>
    void Rows(int count, std::vector<R>* list) {
        if (count <= 0 || done_) return;
        const std::size_t k = R::Fields().size();
        const std::size_t fit = (static_cast<std::size_t>(end_ - p_) + 1) / k + 1;
        list->reserve(list->size() + std::min(static_cast<std::size_t>(count), fit));
        for (int i = 0; i < count && !done_; ++i) {
            list->emplace_back();
            if (!Row(&list->back())) {
                list->pop_back();
                return;
            }
        }
    }

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    bool done_ = false;
};

// A securities reply of code, message, one row count and its rows.
template <class Reply, class Row>
Reply parse_one_list(const char* body, std::size_t len, int Reply::*count, std::vector<Row> Reply::*rows) {
    Reply r;
    Fields f(body, len);
    r.CODE = f.Text();
    r.MESSAGE = f.Text();
    r.*count = f.Int();
    f.Rows(r.*count, &(r.*rows));
    return r;
}

// Code, message and the page counts of a securities reply that comes in pages.
template <class Reply>
void read_page_head(Fields& f, Reply& r) {
    r.CODE = f.Text();
    r.MESSAGE = f.Text();
    r.TotalCount = f.Int();
    r.NowCount = f.Int();
}

template <class Reply>
Reply parse_sub_brokerage(const char* body, std::size_t len) {
    Reply r;
    Fields f(body, len);
    r.rtn_code = f.Text();
    r.err_code = f.Text();
    r.err_msg = f.Text();
    r.row_cnt = f.Text();
    if (r.rtn_code == "0") f.Rows(AtoiText(r.row_cnt), &r.Detail);
    return r;
}

}  // namespace

// ---- futures ----------------------------------------------------------------------------------------------

FuturesReply<SPB1614_Data> ParseReply1614(const char* body, std::size_t len) {
    return parse_fixed_rows<SPB1614_Data>(body, len, CountField::RowsAt6);
}
FuturesReply<SPB1616_Data> ParseReply1616(const char* body, std::size_t len) {
    return parse_fixed_rows<SPB1616_Data>(body, len, CountField::RowsAt6);
}
FuturesReply<SPB1618_Data> ParseReply1618(const char* body, std::size_t len) {
    FuturesReply<SPB1618_Data> r = parse_fixed_rows<SPB1618_Data>(body, len, CountField::RowsAt6);
    for (SPB1618_Data& row : r.rows) row.sp_key = std::to_string(AtoiText(row.sp_key));
    return r;
}
FuturesReply<SPB1624_Data> ParseReply1624(const char* body, std::size_t len) {
    return parse_fixed_rows<SPB1624_Data>(body, len, CountField::RowsAt14);
}
FuturesReply<SPB1626_Data> ParseReply1626(const char* body, std::size_t len) {
    return parse_fixed_rows<SPB1626_Data>(body, len, CountField::Int32At2);
}
FuturesReply<SPB1639_Data> ParseReply1639(const char* body, std::size_t len) {
    return parse_fixed_rows<SPB1639_Data>(body, len, CountField::Int32At2);
}

// ---- securities -------------------------------------------------------------------------------------------

SPT4302 ParseReply4302(const char* body, std::size_t len) {
    SPT4302 r;
    Fields f(body, len);
    r.CODE = f.Text();
    r.MESSAGE = f.Text();
    r.PB4302_1_CNT = f.Int();
    r.PB4302_2_CNT = f.Int();
    r.PB4302_3_CNT = f.Int();
    r.PB4302_4_CNT = f.Int();
    f.Rows(r.PB4302_1_CNT, &r.Detail1);
    f.Rows(r.PB4302_2_CNT, &r.Detail2);
    f.Rows(r.PB4302_3_CNT, &r.Detail3);
    f.Rows(r.PB4302_4_CNT, &r.Detail4);
    return r;
}

SPT4304 ParseReply4304(const char* body, std::size_t len) {
    return parse_one_list(body, len, &SPT4304::PB4304_CNT, &SPT4304::Detail);
}

SPT4306 ParseReply4306(const char* body, std::size_t len) {
    return parse_one_list(body, len, &SPT4306::PB4306_CNT, &SPT4306::Detail);
}

SPT4316 ParseReply4316(const char* body, std::size_t len) {
    SPT4316 r;
    Fields f(body, len);
    r.CODE = f.Text();
    r.MESSAGE = f.Text();
    r.PB4316_1_CNT = f.Int();
    r.PB4316_2_CNT = f.Int();
    r.PB4316_3_CNT = f.Int();
    r.BatchCount = f.Int();
    r.BatchSeq = f.Int();
    f.Rows(r.PB4316_1_CNT, &r.Detail1);
    f.Rows(r.PB4316_2_CNT, &r.Detail2);
    f.Rows(r.PB4316_3_CNT, &r.Detail3);
    return r;
}

int SPT4310::GetAccount() {
    BrokerID.clear();
    Account.clear();
    const std::size_t colon = MESSAGE.find(':');
    if (colon == std::string::npos) return -1;
    const std::string before = MESSAGE.substr(0, colon);
    const std::size_t eq = before.find('=');
    if (eq == std::string::npos) return -1;
    const std::string value = before.substr(eq + 1);
    if (value.size() <= 6) return -1;
    Account = value.substr(value.size() - 7);
    BrokerID = value.substr(0, value.size() - 7);
    return 0;
}

SPT4310 ParseReply4310(const char* body, std::size_t len) {
    SPT4310 r;
    Fields f(body, len);
    read_page_head(f, r);
    r.PB4310_CNT = f.Int();
    const int rc = r.GetAccount();
    if (rc < 0) {
        std::printf("* [Proc_4310] GetAccount failed ... (%d)\n", rc);
        std::fflush(stdout);
    }
    f.Rows(r.PB4310_CNT, &r.Detail);
    return r;
}

SPT4312 ParseReply4312(const char* body, std::size_t len) {
    SPT4312 r;
    Fields f(body, len);
    read_page_head(f, r);
    r.PB4312_CNT = f.Int();
    f.Rows(r.PB4312_CNT, &r.Detail);
    return r;
}

SPT4314 ParseReply4314(const char* body, std::size_t len) {
    SPT4314 r;
    Fields f(body, len);
    read_page_head(f, r);
    const std::string cnt = f.Text();
    r.PB4314_CNT = AtoiText(cnt);
    std::printf("* [Proc_4314][CNT] %s\n", cnt.c_str());
    std::fflush(stdout);
    f.Rows(r.PB4314_CNT, &r.Detail);
    return r;
}

// ---- sub-brokerage ----------------------------------------------------------------------------------------

SPT4113 ParseReply4113(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4113>(body, len); }
SPT4115 ParseReply4115(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4115>(body, len); }
SPT4117 ParseReply4117(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4117>(body, len); }
SPT4119 ParseReply4119(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4119>(body, len); }
SPT4121 ParseReply4121(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4121>(body, len); }
SPT4123 ParseReply4123(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4123>(body, len); }
SPT4125 ParseReply4125(const char* body, std::size_t len) { return parse_sub_brokerage<SPT4125>(body, len); }

// ---- credit information -----------------------------------------------------------------------------------

// Fields beyond the end of a short body leave their members empty.
SPT4033 ParseReply4033(const char* body, std::size_t len) {
    SPT4033 r;
    Fields f(body, len);
    std::string_view v;
    for (const PipeField<SPT4033>& field : SPT4033::Fields()) {
        if (!f.Next(&v)) break;
        (r.*(field.text)).assign(v.data(), v.size());
    }
    return r;
}
