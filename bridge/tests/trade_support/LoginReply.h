// Login reply bodies (data type 1503) for the tests of the trade object and above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tradetest {

// One account row of a login reply. The first members are the ones tests set most, so that a row can be
// written as {broker, account, flag, is_casign, trader, order_route}.
struct AccountRow {
    std::string broker = "K583012";
    std::string account = "1234567";
    char flag = 'F';          // account kind
    char is_casign = '0';     // signature digit
    std::string trader;
    std::string order_route;  // blank-padded to its 3 characters
    char ac_class = '1';
    char internal_order = 'Y';
    std::string internal_ip;  // pattern, up to 15 characters, NUL-padded
    std::string ib = "IB1";
};

// A login reply body: the result code, the login id, login type and the rows. count is the row count the
// header gives; -1: the number of rows.
std::string LoginReply(const std::string& id, char login_type, const std::vector<AccountRow>& rows,
                       uint16_t code = 0, int count = -1);

}  // namespace tradetest
