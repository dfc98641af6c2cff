// The server messages that reach the caller, one line each. Every place that handles these messages by number
// (the listener's dispatch, the session log, the trade object's Proc_ parsers, the converter test peer and the
// golden cases) expands these lists, so a new message is added here once.
//
// Columns of the record lists: X(number, record type, parser, converter, callback kind), where the parser reads
// the body (pointer and length) into the record, the converter writes the record as JSON text and the callback
// kind names the caller's callback that receives it: OrderPending, OrderReport, ExecReport or QueryResult.
#pragma once

// Order replies, order reports and execution reports.
#define ZELMAR_ORDER_MESSAGES(X)                                       \
    X(2002, SPT2002, ParseSPT2002, From2002ToJson, OrderPending)       \
    X(2010, SPT2010, ParseSPT2010, From2010ToJson, OrderReport)        \
    X(2011, SPT2011, ParseSPT2011, From2011ToJson, ExecReport)         \
    X(3302, SPT3302, ParseSPT3302, From3302ToJson, OrderPending)       \
    X(3310, SPT3310, ParseSPT3310, From3310ToJson, OrderReport)        \
    X(3311, SPT3311, ParseSPT3311, From3311ToJson, ExecReport)         \
    X(3314, SPT3314, ParseSPT3314, From3314ToJson, OrderReport)        \
    X(3315, SPT3315, ParseSPT3315, From3315ToJson, ExecReport)         \
    X(4010, SPT4010, ParseSPT4010, From4010ToJson, OrderReport)        \
    X(4011, SPT4011, ParseSPT4011, From4011ToJson, ExecReport)         \
    X(4102, SPT4102, ParseSPT4102, From4102ToJson, OrderPending)       \
    X(4110, SPT4110, ParseSPT4110, From4110ToJson, OrderReport)        \
    X(4111, SPT4111, ParseSPT4111, From4111ToJson, ExecReport)         \
    X(6002, SPT6002, ParseSPT6002, From6002ToJson, OrderPending)

// Replies of the securities, sub-brokerage and credit queries.
#define ZELMAR_QUERY_MESSAGES(X)                                       \
    X(4302, SPT4302, ParseReply4302, From4302ToJson, QueryResult)      \
    X(4304, SPT4304, ParseReply4304, From4304ToJson, QueryResult)      \
    X(4306, SPT4306, ParseReply4306, From4306ToJson, QueryResult)      \
    X(4310, SPT4310, ParseReply4310, From4310ToJson, QueryResult)      \
    X(4312, SPT4312, ParseReply4312, From4312ToJson, QueryResult)      \
    X(4314, SPT4314, ParseReply4314, From4314ToJson, QueryResult)      \
    X(4316, SPT4316, ParseReply4316, From4316ToJson, QueryResult)      \
    X(4113, SPT4113, ParseReply4113, From4113ToJson, QueryResult)      \
    X(4115, SPT4115, ParseReply4115, From4115ToJson, QueryResult)      \
    X(4117, SPT4117, ParseReply4117, From4117ToJson, QueryResult)      \
    X(4119, SPT4119, ParseReply4119, From4119ToJson, QueryResult)      \
    X(4121, SPT4121, ParseReply4121, From4121ToJson, QueryResult)      \
    X(4123, SPT4123, ParseReply4123, From4123ToJson, QueryResult)      \
    X(4125, SPT4125, ParseReply4125, From4125ToJson, QueryResult)      \
    X(4033, SPT4033, ParseReply4033, From4033ToJson, QueryResult)

// Replies of the futures queries: the record type is the row type (the converter takes the rows); the last
// column names the query whose throttle clock an answered reply restarts.
#define ZELMAR_FUTURES_MESSAGES(X)                                                                    \
    X(1614, SPB1614_Data, ParseReply1614, From1614ToJson, QueryResult, G_RetriveCOVER_Time)          \
    X(1616, SPB1616_Data, ParseReply1616, From1616ToJson, QueryResult, G_RetrivePositionSum_Time)    \
    X(1618, SPB1618_Data, ParseReply1618, From1618ToJson, QueryResult, G_RetrivePositionDetail_Time) \
    X(1624, SPB1624_Data, ParseReply1624, From1624ToJson, QueryResult, G_RetriveCOVERDetail_Time)    \
    X(1626, SPB1626_Data, ParseReply1626, From1626ToJson, QueryResult, G_RetriveFMargin_Time)        \
    X(1639, SPB1639_Data, ParseReply1639, From1639ToJson, QueryResult, G_RetriveFMargin_EX_Time)

// Messages without a record: the converter reads the body itself. X(number, converter, callback kind, logged),
// logged 1 when the session log notes the message's arrival.
#define ZELMAR_RAW_MESSAGES(X)                        \
    X(2110, From2110ToJson, OrderReport, 0)           \
    X(4002, From4002ToJson, OrderPending, 1)

// Messages whose arrival the session log notes although no callback receives them: X(number).
#define ZELMAR_LOGGED_ONLY_MESSAGES(X) X(2021)
