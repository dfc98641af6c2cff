// Cost of turning one stock order report (4010) into its JSON text, against a bare nlohmann::json::dump of
// an object with the same 32 keys and values. Prints one JSON line with the per-message times.
//
//   bench_convert [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "qorZelmar.h"

// Times three ways of producing JSON text from one fixed record: the converter, a dump of a
// ready-made object, and building that object before dumping it. The object is parsed from the
// converter's own output, so the conversion has to run once before anything is timed. Each timed
// call adds its text length to one shared total.
struct qorZelmarTestPeer {
    static std::string From4010(const SPT4010& r) { return qorZelmar::From4010ToJson(r); }
};

namespace {

// Padded values keep their trailing blanks, as in the price, 580.5 followed by five spaces, so the
// converter gets text of that width.
SPT4010 Sample() {
    SPT4010 r{};
    r.OrderFunc = "N";
    r.BrokerID = "3012";
    r.OrderNo = "A0001";
    r.ActNo = "0001234";
    r.SubAccount = "  ";
    r.OmniAccount = "    ";
    r.AgentID = "AG01  ";
    r.TradeDate = "20261217";
    r.ReportTime = "093001";
    r.SendTime = "20261217093001";
    r.StockID = "2330  ";
    r.CNT = "C0000001";
    r.Channel = "1";
    r.Market = "0";
    r.BS = "S";
    r.ordLot = "0";
    r.ordClass = "0";
    r.Price = "580.5     ";
    r.BeforeQty = "00000";
    r.AfterQty = "00002";
    r.ErrCode = "0000000";
    r.ErrMsg = "";
    r.Cont_ReportTime = "093001123456";
    r.Cont_SendTime = "20261217093001123456";
    r.Cont_CNT = "C000000001";
    r.Cont_Channel = "01";
    r.Cont_PriceFlag = "2";
    r.Cont_TimeInForce = "R";
    r.Cont_Price = "580.50000    ";
    r.Cont_Qty = "000002";
    r.Cont_BeforeQty = "000000";
    r.Cont_AfterQty = "000002";
    return r;
}

// Reads the clock only outside the loop, so its cost is spread over n calls: 200000 calls in 0.5 s
// give 2500 ns each. n is the divisor and must be above zero.
template <class F>
double NsPerCall(long n, F f) {
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) f();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 200000;
    const SPT4010 rec = Sample();
    const std::string text = qorZelmarTestPeer::From4010(rec);
    const nlohmann::json prebuilt = nlohmann::json::parse(text);  // the same keys and values
    // Printed at the end, which keeps the timed calls' results in use.
    std::size_t sink = 0;

    // warm-up
    NsPerCall(n / 10 + 1, [&] { sink += qorZelmarTestPeer::From4010(rec).size(); });
    const double convert = NsPerCall(n, [&] { sink += qorZelmarTestPeer::From4010(rec).size(); });
    const double dump = NsPerCall(n, [&] { sink += prebuilt.dump().size(); });
    const double build_dump = NsPerCall(n, [&] {
        nlohmann::json j = nlohmann::json::object();
        // get_ref throws unless the value is a string, so this loop relies on the converter
        // writing every value as one.
        for (auto it = prebuilt.begin(); it != prebuilt.end(); ++it) j[it.key()] = it.value().get_ref<const std::string&>();
        sink += j.dump().size();
    });
    std::printf(
        "{\"message\": 4010, \"iterations\": %ld, \"bytes\": %zu, \"convert_ns\": %.1f, \"bare_dump_ns\": %.1f, "
        "\"build_and_dump_ns\": %.1f, \"convert_over_bare_dump\": %.2f, \"sink\": %zu}\n",
        n, text.size(), convert, dump, build_dump, convert / dump, sink % 10);
    return 0;
}
