// The trade object's Proc_ operations: each reads the body being handed to the listener with its reply
// parser. A futures reply that the server answered also restarts its query's throttle clock.
#include <utility>

#include "MessageTable.h"
#include "OrderReplyRecords.h"
#include "QueryReplies.h"
#include "ReplyBody.h"
#include "Zelmar.h"

#define ZL_RECORD_PROC(N, RECORD, PARSER, CONVERTER, CALLBACK) \
    RECORD Zelmar::Proc_##N(const char* aData) { return PARSER(aData, ReplyBodyLength(aData)); }

ZELMAR_ORDER_MESSAGES(ZL_RECORD_PROC)
ZELMAR_QUERY_MESSAGES(ZL_RECORD_PROC)

#undef ZL_RECORD_PROC

#define ZL_FUTURES_PROC(N, ROW, PARSER, CONVERTER, CALLBACK, CLOCK)     \
    std::vector<ROW> Zelmar::Proc_##N(char* aData) {                    \
        FuturesReply<ROW> r = PARSER(aData, ReplyBodyLength(aData));    \
        if (r.answered) UpdateRetriveTime(throttle_.CLOCK);             \
        return std::move(r.rows);                                       \
    }

ZELMAR_FUTURES_MESSAGES(ZL_FUTURES_PROC)

#undef ZL_FUTURES_PROC
