// The accounts a login may use: filled from the login reply, cleared when the connection or the login ends.
// One lock guards every table and the login type.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "FunctionInterface.h"
#include "Packet.h"

// The login's record of one account.
struct AccountItem {
    std::string ID;
    std::string EncryID;
    PB1503_Account p_2;
};

class AccountTables {
public:
    // What a login reply said.
    struct LoginReply {
        // Dropped: its connection ended while the reply was taken; nothing of it is kept (the tables are
        // emptied) and nothing is to be reported.
        enum class Outcome { TooShort, Refused, Accepted, Dropped };
        Outcome outcome = Outcome::TooShort;
        std::string id;      // the login id, trimmed
        std::string report;  // the session-log text of the reply
    };
    // Called for each new account row of an accepted login (after the account is listed): gives the report
    // lines of the row's report subscription.
    using RowHandler = std::function<std::string(const std::string& broker, const std::string& account, char flag)>;

    // Asked before the reply and before each of its rows: false once the reply's connection has ended.
    using StillOpen = std::function<bool()>;

    // Takes a login reply body (data type 1503) into the tables: a short or refused reply empties them.
    LoginReply TakeLoginReply(const char* body, std::size_t len, const RowHandler& on_row,
                              const StillOpen& still_open = StillOpen());
    void Clear();

    bool GetAccountItem(const std::string& aBrokerID, const std::string& aAccount, AccountItem& ai);
    // The listed accounts (the list itself: its caller reads it without the lock).
    std::vector<Account>& GetAccounts() { return _vector_accounts; }
    std::vector<Account> GetAccountsCopy();
    std::list<std::string> GetTraders();
    std::map<std::string, std::string> GetSecBrokerMap();
    char GetLoginType();
    // True when the login holds the account (broker id and account normalised as the tables keep them).
    bool permission(const std::string& broker_id, const std::string& account);
    void SetSecuBrokerIDMap(const std::string& brkid, const std::string& id);

    static std::string CheckBrokerID(std::string aBrokerID);
    static std::string CheckAccount(std::string aAccount);

private:
    std::mutex account_lock_;
    char G_LoginType = ' ';
    std::map<std::string, Account> _map_allow_accounts;     // "broker-account" -> account
    std::map<std::string, AccountItem> _map_AccountItem;    // "broker-account" -> login record
    std::map<std::string, std::string> MapSecBrkID;          // stock broker id -> login id
    std::vector<Account> _vector_accounts;                   // arrival order
    std::list<std::string> _list_allow_Trader;               // arrival order, never cleared
    std::unordered_set<std::string> _set_allow_Trader;       // index of _list_allow_Trader
};
