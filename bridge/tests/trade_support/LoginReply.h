// Login reply bodies (data type 1503) for the tests of the trade object and above.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tradetest {

// One account row of a login reply. The members tests set most come first, so that a row can be written
// as {broker, account, flag, is_casign, trader, order_route}, any tail left out taking its default.
struct AccountRow {
    AccountRow(std::string broker_ = "K583012", std::string account_ = "1234567", char flag_ = 'F',
               char is_casign_ = '0', std::string trader_ = "", std::string order_route_ = "")
        : broker(std::move(broker_)), account(std::move(account_)), flag(flag_), is_casign(is_casign_),
          trader(std::move(trader_)), order_route(std::move(order_route_)) {}

    std::string broker;
    std::string account;
    char flag;                // account kind
    char is_casign;           // signature digit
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
