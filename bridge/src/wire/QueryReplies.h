// Parsers of the account query replies, each given the body and its length.
// None reads past len; a "|"-separated body ends at its first NUL or at len.
// Row counts in a header are never trusted beyond what the body holds: rows
// that the body does not hold whole are dropped.
//
// The trade object's Proc_ operations call these with the length of the
// delivered body (ReplyBody.h); the futures ones also restart the query
// throttle's clock when the reply is an answer with result code 0.
#ifndef ZELMAR_QUERYREPLIES_H
#define ZELMAR_QUERYREPLIES_H

#include <cstddef>
#include <vector>

#include "QueryRecords.h"

// A futures query reply: answered is true when the whole header arrived and its result code is 0.
template <class Row>
struct FuturesReply {
    bool answered = false;
    std::vector<Row> rows;
};

FuturesReply<SPB1614_Data> ParseReply1614(const char* body, std::size_t len);
FuturesReply<SPB1616_Data> ParseReply1616(const char* body, std::size_t len);
FuturesReply<SPB1618_Data> ParseReply1618(const char* body, std::size_t len);
FuturesReply<SPB1624_Data> ParseReply1624(const char* body, std::size_t len);
FuturesReply<SPB1626_Data> ParseReply1626(const char* body, std::size_t len);
FuturesReply<SPB1639_Data> ParseReply1639(const char* body, std::size_t len);

SPT4302 ParseReply4302(const char* body, std::size_t len);
SPT4304 ParseReply4304(const char* body, std::size_t len);
SPT4306 ParseReply4306(const char* body, std::size_t len);
SPT4316 ParseReply4316(const char* body, std::size_t len);
SPT4310 ParseReply4310(const char* body, std::size_t len);
SPT4312 ParseReply4312(const char* body, std::size_t len);
SPT4314 ParseReply4314(const char* body, std::size_t len);

SPT4113 ParseReply4113(const char* body, std::size_t len);
SPT4115 ParseReply4115(const char* body, std::size_t len);
SPT4117 ParseReply4117(const char* body, std::size_t len);
SPT4119 ParseReply4119(const char* body, std::size_t len);
SPT4121 ParseReply4121(const char* body, std::size_t len);
SPT4123 ParseReply4123(const char* body, std::size_t len);
SPT4125 ParseReply4125(const char* body, std::size_t len);

SPT4033 ParseReply4033(const char* body, std::size_t len);

#endif
