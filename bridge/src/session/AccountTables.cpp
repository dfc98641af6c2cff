/*
 * Turns the body of a login reply into tables of accounts, login records, traders and stock
 * brokers, and answers lookups on them. The reply is a fixed-size head followed by fixed-size
 * rows; the length, the head's code and its row count are checked before rows are copied in one by
 * one. Account lookups go by the text "broker-account". The lock is not recursive and the methods
 * here take it themselves, so none of them may be called with it held.
 */
#include "AccountTables.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "TextUtil.h"

// An accepted reply adds to the tables without emptying them first, and a key already present
// keeps its first entry. The lock is held for short stretches only, so another thread can see a
// login that is half filled.
AccountTables::LoginReply AccountTables::TakeLoginReply(const char* body, std::size_t len, const RowHandler& on_row,
                                                        const StillOpen& still_open) {
    LoginReply out;
    out.report = "> OnData > 1503\n";
    auto drop = [&](int rows_taken) {
        Clear();
        out.outcome = LoginReply::Outcome::Dropped;
        out.report += "* Login reply dropped after " + std::to_string(rows_taken) +
                      " account rows: the connection has ended\n";
        return out;
    };
    if (still_open && !still_open()) return drop(0);
    if (len < PB1503::kSize) {
        Clear();
        out.outcome = LoginReply::Outcome::TooShort;
        out.report += "* Login Failed ... (reply of " + std::to_string(len) + " bytes)\n";
        return out;
    }
    PB1503 head;
    // Copying avoids relying on the alignment of body. The length test above used kSize, so PB1503
    // must be no larger than that for this read to stay inside the body.
    std::memcpy(&head, body, sizeof head);
    std::string id = FieldText(head.id);
    trim(id);
    out.id = id;
    {
        std::lock_guard<std::mutex> g(account_lock_);
        // Set before the code is looked at, so a refused login changes the type too.
        G_LoginType = head.login_type;
    }
    if (head.code != 0) {
        Clear();
        out.outcome = LoginReply::Outcome::Refused;
        out.report += "* Login Failed ... (" + std::to_string(head.code) + ")\n";
        return out;
    }
    out.outcome = LoginReply::Outcome::Accepted;
    out.report += "* Login OK!\n";
    int count = head.count;
    if (count < 0) count = 0;
    // Counts whole rows only: with bytes for two and a half rows available is 2, and a head that
    // claims 5 is cut to 2, so no row is read past the body.
    std::size_t available = (len - PB1503::kSize) / PB1503_Account::kSize;
    if (static_cast<std::size_t>(count) > available) {
        out.report += "* Login reply holds " + std::to_string(available) + " of " + std::to_string(count) +
                      " account rows\n";
        count = static_cast<int>(available);
    }
    for (int i = 0; i < count; ++i) {
        if (still_open && !still_open()) return drop(i);
        PB1503_Account row;
        std::memcpy(&row, body + PB1503::kSize + PB1503_Account::kSize * static_cast<std::size_t>(i),
                    sizeof row);
        std::string account = FieldText(row.account);
        std::string broker = FieldText(row.broker_id);
        trim(broker);
        const std::string key = broker + "-" + account;
        std::string trader = FieldText(row.trader);
        trim(trader);
        bool new_trader = false;
        {
            std::lock_guard<std::mutex> g(account_lock_);
            // The second member is true only for a name not seen before. Clear leaves the traders
            // alone, so a later login does not list or print them again.
            if (!trader.empty() && _set_allow_Trader.insert(trader).second) {
                _list_allow_Trader.push_back(trader);
                new_trader = true;
            }
            if (_map_allow_accounts.find(key) == _map_allow_accounts.end()) {
                Account a;
                a.broker_id = broker;
                a.account = account;
                a.ac_class = row.ac_class;
                a.account_flag = row.account_flag;
                a.ibno = FieldText(row.ib);
                _map_allow_accounts[key] = a;
                _vector_accounts.push_back(a);
            }
        }
        if (new_trader) std::cout << "* Account : " << account << " ... Trader : " << trader << std::endl;
        const char flag = row.account_flag;
        if (flag == 'F' || flag == 'S' || flag == 'O') {
            // Runs without the lock, so the handler may call the lookups. The account is listed by
            // now, but its login record is stored only after this call, so GetAccountItem does not
            // yet find a new row.
            out.report += on_row(broker, account, flag);
            if (flag != 'F') SetSecuBrokerIDMap(broker, id);
        }
        {
            std::lock_guard<std::mutex> g(account_lock_);
            if (_map_AccountItem.find(key) == _map_AccountItem.end()) {
                AccountItem item;
                item.ID = id;
                item.p_2 = row;
                _map_AccountItem[key] = item;
            }
        }
    }
    return out;
}

// The traders, the stock broker map and the login type outlive this call.
void AccountTables::Clear() {
    std::lock_guard<std::mutex> g(account_lock_);
    _map_AccountItem.clear();
    _map_allow_accounts.clear();
    _vector_accounts.clear();
}

std::vector<Account> AccountTables::GetAccountsCopy() {
    std::lock_guard<std::mutex> g(account_lock_);
    return _vector_accounts;
}

std::list<std::string> AccountTables::GetTraders() {
    std::lock_guard<std::mutex> g(account_lock_);
    return _list_allow_Trader;
}

std::map<std::string, std::string> AccountTables::GetSecBrokerMap() {
    std::lock_guard<std::mutex> g(account_lock_);
    return MapSecBrkID;
}

char AccountTables::GetLoginType() {
    std::lock_guard<std::mutex> g(account_lock_);
    return G_LoginType;
}

bool AccountTables::GetAccountItem(const std::string& aBrokerID, const std::string& aAccount, AccountItem& ai) {
    std::lock_guard<std::mutex> g(account_lock_);
    // The ids are joined as given, without the padding that permission applies; on a miss ai is
    // left untouched.
    auto it = _map_AccountItem.find(aBrokerID + "-" + aAccount);
    if (it == _map_AccountItem.end()) return false;
    ai = it->second;
    return true;
}

std::string AccountTables::CheckBrokerID(std::string aBrokerID) {
    // A short id is padded and prefixed, so "12" becomes "K583012"; four characters or more pass
    // unchanged.
    if (aBrokerID.size() <= 3) return "K583" + PadLeft(aBrokerID, 3, '0');
    return aBrokerID;
}

std::string AccountTables::CheckAccount(std::string aAccount) { return PadLeft(aAccount, 7, '0'); }

bool AccountTables::permission(const std::string& broker_id, const std::string& account) {
    // Broker "12" and account "12345" look up "K583012-0012345". Rows are stored as the reply
    // spells them, so only accounts sent in this long form match.
    const std::string key = CheckBrokerID(broker_id) + "-" + PadLeft(account, 7, '0');
    std::lock_guard<std::mutex> g(account_lock_);
    return _map_allow_accounts.count(key) != 0;
}

void AccountTables::SetSecuBrokerIDMap(const std::string& brkid, const std::string& id) {
    std::string known;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(account_lock_);
        // The first login id stored for a broker stays; later calls only print it. It is copied
        // out under the lock so that the printing can happen after release.
        auto it = MapSecBrkID.find(brkid);
        if (it != MapSecBrkID.end()) {
            found = true;
            known = it->second;
        } else {
            MapSecBrkID[brkid] = id;
        }
    }
    if (found) {
        std::printf("* [SetSecuBrokerIDMap][MapSecBrkID] find ... (%s-%s)\n", brkid.c_str(), known.c_str());
        std::fflush(stdout);
    } else {
        std::cout << "* [SetSecuBrokerIDMap][MapSecBrkID] insert ... (" << brkid << "-" << id << ")"
                  << std::endl;
    }
}
