// Reply records: what the reply parsers of the trade object return and the
// JSON converters read. Each record's fields are listed once, as a field
// list macro (see RecordLayout.h):
//   fixed-layout replies:  F(member, offset, width, kind)  with ZL_REPLY_RECORD
//   "|"-separated rows:    F(member)                       with ZL_PIPE_RECORD
#ifndef ZELMAR_PUBLICPACKET_H
#define ZELMAR_PUBLICPACKET_H

#include <string>
#include <vector>

#include "RecordLayout.h"

// Order acknowledgements, order and execution reports.
#include "OrderReplyRecords.h"

// Account query replies: futures rows, securities, sub-brokerage and credit replies.
#include "QueryRecords.h"

#endif
