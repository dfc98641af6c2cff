// The trade object's Proc_ operations: each reads the body being handed to the listener with its reply
// parser. A futures reply that the server answered also restarts its query's throttle clock.
#include <utility>

#include "OrderReplyRecords.h"
#include "QueryReplies.h"
#include "ReplyBody.h"
#include "Zelmar.h"

// ---- order replies and reports ----

#define ZL_ORDER_PROC(N) \
    SPT##N Zelmar::Proc_##N(const char* aData) { return ParseSPT##N(aData, ReplyBodyLength(aData)); }

ZL_ORDER_PROC(2002)
ZL_ORDER_PROC(2010)
ZL_ORDER_PROC(2011)
ZL_ORDER_PROC(3302)
ZL_ORDER_PROC(3310)
ZL_ORDER_PROC(3311)
ZL_ORDER_PROC(3314)
ZL_ORDER_PROC(3315)
ZL_ORDER_PROC(4010)
ZL_ORDER_PROC(4011)
ZL_ORDER_PROC(4102)
ZL_ORDER_PROC(4110)
ZL_ORDER_PROC(4111)
ZL_ORDER_PROC(6002)

#undef ZL_ORDER_PROC

// ---- query replies ----

// A futures reply that the server answered restarts its query's throttle clock.
#define ZL_FUTURES_PROC(N, CLOCK)                                                      \
    std::vector<SPB##N##_Data> Zelmar::Proc_##N(char* aData) {                         \
        FuturesReply<SPB##N##_Data> r = ParseReply##N(aData, ReplyBodyLength(aData));  \
        if (r.answered) UpdateRetriveTime(CLOCK);                                      \
        return std::move(r.rows);                                                      \
    }

ZL_FUTURES_PROC(1614, G_RetriveCOVER_Time)
ZL_FUTURES_PROC(1616, G_RetrivePositionSum_Time)
ZL_FUTURES_PROC(1618, G_RetrivePositionDetail_Time)
ZL_FUTURES_PROC(1624, G_RetriveCOVERDetail_Time)
ZL_FUTURES_PROC(1626, G_RetriveFMargin_Time)
ZL_FUTURES_PROC(1639, G_RetriveFMargin_EX_Time)

#undef ZL_FUTURES_PROC

#define ZL_QUERY_PROC(N) \
    SPT##N Zelmar::Proc_##N(const char* aData) { return ParseReply##N(aData, ReplyBodyLength(aData)); }

ZL_QUERY_PROC(4302)
ZL_QUERY_PROC(4304)
ZL_QUERY_PROC(4306)
ZL_QUERY_PROC(4316)
ZL_QUERY_PROC(4310)
ZL_QUERY_PROC(4312)
ZL_QUERY_PROC(4314)
ZL_QUERY_PROC(4113)
ZL_QUERY_PROC(4115)
ZL_QUERY_PROC(4117)
ZL_QUERY_PROC(4119)
ZL_QUERY_PROC(4121)
ZL_QUERY_PROC(4123)
ZL_QUERY_PROC(4125)
ZL_QUERY_PROC(4033)
