// libFuzzer target over every reply parser of the trade object. The first
// input byte picks the parser, the rest is the body; the body is handed over
// as the trade object hands it to its listener (a copy with a NUL behind it)
// together with its length. Run under ASan and UBSan:
//   fuzz_reply_parsers -max_total_time=60 [corpus folder]
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrderReplyRecords.h"
#include "QueryReplies.h"
#include "ReplyBody.h"

namespace {

using Parser = void (*)(const char*, std::size_t);

template <class R, R (*P)(const char*, std::size_t)>
void run(const char* b, std::size_t n) {
    R record = P(b, n);
    // Keep the parsed record observable so the call cannot be dropped.
    asm volatile("" : : "r"(&record) : "memory");
}

const Parser kParsers[] = {
    run<SPT2002, ParseSPT2002>, run<SPT2010, ParseSPT2010>, run<SPT2011, ParseSPT2011>,
    run<SPT3302, ParseSPT3302>, run<SPT3310, ParseSPT3310>, run<SPT3311, ParseSPT3311>,
    run<SPT3314, ParseSPT3314>, run<SPT3315, ParseSPT3315>, run<SPT4010, ParseSPT4010>,
    run<SPT4011, ParseSPT4011>, run<SPT4102, ParseSPT4102>, run<SPT4110, ParseSPT4110>,
    run<SPT4111, ParseSPT4111>, run<SPT6002, ParseSPT6002>,
    run<FuturesReply<SPB1614_Data>, ParseReply1614>, run<FuturesReply<SPB1616_Data>, ParseReply1616>,
    run<FuturesReply<SPB1618_Data>, ParseReply1618>, run<FuturesReply<SPB1624_Data>, ParseReply1624>,
    run<FuturesReply<SPB1626_Data>, ParseReply1626>, run<FuturesReply<SPB1639_Data>, ParseReply1639>,
    run<SPT4302, ParseReply4302>, run<SPT4304, ParseReply4304>, run<SPT4306, ParseReply4306>,
    run<SPT4316, ParseReply4316>, run<SPT4310, ParseReply4310>, run<SPT4312, ParseReply4312>,
    run<SPT4314, ParseReply4314>, run<SPT4113, ParseReply4113>, run<SPT4115, ParseReply4115>,
    run<SPT4117, ParseReply4117>, run<SPT4119, ParseReply4119>, run<SPT4121, ParseReply4121>,
    run<SPT4123, ParseReply4123>, run<SPT4125, ParseReply4125>, run<SPT4033, ParseReply4033>,
};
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
