// libFuzzer target over every reply parser of the message table (wire/MessageTable.h). The first
// input byte picks the parser, the rest is the body; the body is handed over
// as the trade object hands it to its listener (a copy with a NUL behind it)
// together with its length. Run under ASan and UBSan:
//   fuzz_reply_parsers -max_total_time=60 [corpus folder]
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MessageTable.h"
#include "OrderReplyRecords.h"
#include "QueryReplies.h"
#include "ReplyBody.h"

namespace {

using Parser = void (*)(const char*, std::size_t);

template <auto Parse>
void run(const char* b, std::size_t n) {
    auto record = Parse(b, n);
    // Keep the parsed record observable so the call cannot be dropped.
    asm volatile("" : : "r"(&record) : "memory");
}

// Every parser of the message table, in the table's order.
#define ZL_FUZZ_RECORD(N, RECORD, PARSER, CONVERTER, KIND) run<PARSER>,
#define ZL_FUZZ_ROWS(N, ROW, PARSER, CONVERTER, KIND, CLOCK) run<PARSER>,
const Parser kParsers[] = {
    ZELMAR_ORDER_MESSAGES(ZL_FUZZ_RECORD) ZELMAR_QUERY_MESSAGES(ZL_FUZZ_RECORD) ZELMAR_FUTURES_MESSAGES(ZL_FUZZ_ROWS)};
#undef ZL_FUZZ_ROWS
#undef ZL_FUZZ_RECORD
constexpr std::size_t kCount = sizeof kParsers / sizeof kParsers[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Parser parse = kParsers[data[0] % kCount];
    // Exactly the body bytes: ASan reports any read past them.
    std::vector<char> body(data + 1, data + size);
    parse(body.data(), body.size());
    // The delivered form: a NUL behind the body, the length recorded for this thread.
    std::vector<char> copy(body);
    copy.push_back(0);
    ReplyBodyScope scope(copy.data(), body.size());
    parse(copy.data(), ReplyBodyLength(copy.data()));
    return 0;
}
