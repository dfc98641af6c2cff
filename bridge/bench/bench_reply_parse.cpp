// Parse rate of reply bodies against memcpy of the same bytes, in one run.
//
//   bench_reply_parse [seconds per case, default 0.5]
//
// For each body: messages parsed per second, bytes per second, and the same for memcpy of the body into a
// buffer; "ratio" is how many times longer a parse takes than the copy, "check" what one parse gave (rows of
// a query reply, the length of a member of a report) to show the body was read whole.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OrderReplyRecords.h"
#include "QueryReplies.h"
#include "TextUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results alive so the compiler cannot drop the work.
volatile std::size_t g_sink = 0;

struct Rate {
    double per_second = 0;
    double ns_each = 0;
};

Rate measure(double seconds, const std::function<void()>& once) {
    // Warm up, then run in batches until the time is spent.
    for (int i = 0; i < 100; ++i) once();
    std::size_t n = 0;
    std::size_t batch = 64;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < limit && n < 500000000) {
        for (std::size_t i = 0; i < batch; ++i) once();
        n += batch;
        now = Clock::now();
        if (batch < (1u << 16)) batch *= 2;
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    return Rate{n / elapsed, elapsed * 1e9 / n};
}

std::string digits(std::size_t width, int seed) {
    std::string s;
    while (s.size() < width) s += std::to_string(seed++ % 10);
    return s;
}

// A fixed-layout text body: every byte printable, the length fields as the layout wants them.
std::string body_2010() {
    std::string b = digits(138, 1);
    b.replace(133, 5, "00012");  // ErrLength
    return b + "order failed";
}

std::string body_4010() {
    std::string b = digits(120, 2);
    b.replace(115, 5, "00012");  // ErrLength, then the message, then the second block
    return b + "order failed" + digits(77, 3);
}

std::string body_4011() { return digits(89 + 83, 4); }

std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// As many rows as fit below 64 KiB.
std::string body_1618() {
    std::string b = u16(0) + u16(1) + u16(1);
    const std::size_t rows = (65535 - 8) / 267;
    b += u16(static_cast<uint16_t>(rows));
    for (std::size_t i = 0; i < rows; ++i) b += digits(267, static_cast<int>(i));
    return b;
}

std::string body_1626() {
    const std::size_t rows = (65535 - 6) / 620;
    std::string b = u16(0);
    for (int i = 0; i < 4; ++i) b += static_cast<char>((rows >> (8 * i)) & 0xff);
    for (std::size_t i = 0; i < rows; ++i) b += digits(620, static_cast<int>(i));
    return b;
}

// An inventory summary reply of as many 75-field rows as fit below 64 KiB.
std::string body_4310() {
    std::vector<std::string> rows;
    std::string row;
    for (int f = 0; f < 75; ++f) row += (f ? "|" : "") + std::string(f < 2 ? "2330" : "1234.567");
    const std::string head_start = "0|ID=99990012345:inventory|";
    std::size_t n = 0;
    while (head_start.size() + 30 + (n + 1) * (row.size() + 1) <= 65535) ++n;
    std::string b = head_start + std::to_string(n) + "|" + std::to_string(n) + "|" + std::to_string(n);
    for (std::size_t i = 0; i < n; ++i) b += "|" + row;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    struct Case {
        const char* name;
        std::string body;
        std::function<std::size_t(const std::string&)> parse;
    };
    std::vector<Case> cases = {
        {"Proc_4010 stock order report", body_4010(),
         [](const std::string& b) { return ParseSPT4010(b.data(), b.size()).Cont_AfterQty.size(); }},
        {"Proc_4011 stock execution report", body_4011(),
         [](const std::string& b) { return ParseSPT4011(b.data(), b.size()).Cont_MarketNo.size(); }},
        {"Proc_2010 futures order report", body_2010(),
         [](const std::string& b) { return ParseSPT2010(b.data(), b.size()).ErrMsg.size(); }},
        {"Proc_4310 inventory summary", body_4310(),
         [](const std::string& b) { return ParseReply4310(b.data(), b.size()).Detail.size(); }},
        {"Proc_1618 position detail rows", body_1618(),
         [](const std::string& b) { return ParseReply1618(b.data(), b.size()).rows.size(); }},
        {"Proc_1626 margin rows", body_1626(),
         [](const std::string& b) { return ParseReply1626(b.data(), b.size()).rows.size(); }},
    };
    std::printf("%-34s %7s %14s %12s %14s %12s %8s %6s\n", "body", "bytes", "parse msg/s", "parse MB/s",
                "memcpy msg/s", "memcpy MB/s", "ratio", "check");
    for (Case& c : cases) {
        const std::size_t items = c.parse(c.body);
        std::vector<char> dst(c.body.size() + 1);
        Rate parse = measure(seconds, [&] { g_sink = g_sink + c.parse(c.body); });
        Rate copy = measure(seconds, [&] {
            std::memcpy(dst.data(), c.body.data(), c.body.size());
            asm volatile("" : : "r"(dst.data()) : "memory");
            g_sink = g_sink + static_cast<unsigned char>(dst[c.body.size() / 2]);
        });
        const double mb = static_cast<double>(c.body.size()) / 1e6;
        std::printf("%-34s %7zu %14.0f %12.1f %14.0f %12.1f %7.1fx %6zu\n", c.name,
                    c.body.size(), parse.per_second, parse.per_second * mb, copy.per_second, copy.per_second * mb,
                    parse.ns_each / copy.ns_each, items);
    }
    return g_sink == 42 ? 1 : 0;
}
