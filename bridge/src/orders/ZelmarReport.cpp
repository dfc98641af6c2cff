// Report recovery requests: small binary records that ask the server to send
// an account's order and execution reports again. They carry no request id and
// nothing waits for an answer. A broker id, account or trader that does not fit
// its field exactly is not sent (a cut or widened text would name another
// account).
#include <iostream>

#include "Flavour.h"
#include "OrderRecords.h"
#include "TextUtil.h"
#include "Zelmar.h"

using std::string;

namespace {

// Passed with each Publish call below, since these requests have no id of their own to report back
// under.
const uint64_t kNoRequestId = 0;

// Returns false in every case, so a check can log and fail in one statement; callers that return
// nothing simply drop the result.
bool refuse_unfit(const char* op, const string& broker, const string& account, const string& what) {
    std::cout << "* [" << op << "] not sent: the " << what << " does not fit the record (" << broker << "-"
              << account << ")" << std::endl;
    return false;
}

// The futures records: a broker id of exactly 7 characters, an account of at most 7.
bool futures_fields_fit(const char* op, const string& broker, const string& account) {
    // Callers pass the broker id after CheckBrokerID, so the length tested is that of the
    // normalised form. Exactly 7 is required because this id, unlike the account, is not padded
    // afterwards.
    if (broker.size() != 7) return refuse_unfit(op, broker, account, "broker id");
    if (account.size() > 7) return refuse_unfit(op, broker, account, "account");
    return true;
}

}  // namespace

// Sets the pattern for the futures requests: normalise the broker id, test the lengths, pad, fill
// the record, log, publish. The account is tested before padding, and a shorter one is filled up
// on the right: "12345" goes out with two trailing pad characters.
void Zelmar::ReceiveReport(string aBrokerID, string aAccount) {
    const string broker = CheckBrokerID(aBrokerID);
    if (!futures_fields_fit("ReceiveReport", broker, aAccount)) return;
    const string account = PadRight(aAccount, 7);
    PT2020 rec;
    rec.UserNo = GetUserNo();
    ZlPutText(rec.BrokerId, sizeof rec.BrokerId, broker);
    ZlPutText(rec.Account, sizeof rec.Account, account);
    std::cout << BuildFlavour().recovery_futures << broker << "-" << account << "] " << std::endl;
    WLog(" > Send > 2020 > " + broker + "-" + account);
    // The record's bytes are the message body, so member order and sizes of PT2020 are part of the
    // protocol. The 9 is the length of the topic text and must change together with it.
    Publish("Report.Sv", 9, 2020, reinterpret_cast<char*>(&rec), sizeof rec, kNoRequestId);
}

void Zelmar::ReceiveFReport(string aBrokerID, string aAccount, bool isMulti) {
    const string broker = CheckBrokerID(aBrokerID);
    if (!futures_fields_fit("ReceiveFReport", broker, aAccount)) return;
    const string account = PadRight(aAccount, 7);
    PT3320 rec;
    rec.UserNo = GetUserNo();
    ZlPutText(rec.BrokerID, sizeof rec.BrokerID, broker);
    ZlPutText(rec.Account, sizeof rec.Account, account);
    std::cout << BuildFlavour().recovery_foreign << broker << "-" << account << "] " << std::endl;
    WLog(" > Send 3320/3326 > " + broker + "-" + account);
    // isMulti changes only the data type; the record is filled the same way for both. The 23 is
    // again the length of the topic.
    Publish("ForeignFuturesReport.Sv", 23, isMulti ? 3326 : 3320, reinterpret_cast<char*>(&rec), sizeof rec,
            kNoRequestId);
}

// Narrows the request to one trader, which needs the separate record PT3322 and its own pair of
// data types.
void Zelmar::ReceiveFReport(string aBrokerID, string aAccount, string aTrader, bool isMulti) {
    const string broker = CheckBrokerID(aBrokerID);
    if (!futures_fields_fit("ReceiveFReport", broker, aAccount)) return;
    // The shared check covers only broker id and account, so the trader is tested here. An empty
    // trader passes and is sent as a field of six pad characters.
    if (aTrader.size() > 6) {
        refuse_unfit("ReceiveFReport", broker, aAccount, "trader");
        return;
    }
    const string account = PadRight(aAccount, 7);
    PT3322 rec;
    rec.UserNo = GetUserNo();
    ZlPutText(rec.BrokerID, sizeof rec.BrokerID, broker);
    ZlPutText(rec.Account, sizeof rec.Account, account);
    ZlPutText(rec.SubAccount, sizeof rec.SubAccount, PadRight(aTrader, 6));
    std::cout << BuildFlavour().recovery_foreign << broker << "-" << account << "] " << std::endl;
    WLog(" > Send > 3322/3328 > " + broker + "-" + account);
    Publish("ForeignFuturesReport.Sv", 23, isMulti ? 3328 : 3322, reinterpret_cast<char*>(&rec), sizeof rec,
            kNoRequestId);
}

void Zelmar::ReceiveSReport(string aBrokerID, string aAccount) {
    // The broker id is taken as given, without CheckBrokerID. At least four characters are needed
    // because the record receives exactly the first four; the log lines show the id as the caller
    // passed it.
    if (aBrokerID.size() < 4) {
        refuse_unfit("ReceiveSReport", aBrokerID, aAccount, "broker id");
        return;
    }
    if (aAccount.size() > 7) {
        refuse_unfit("ReceiveSReport", aBrokerID, aAccount, "account");
        return;
    }
    const string account = PadRight(aAccount, 7);
    PT4020 rec;
    rec.UserNo = GetUserNo();
    ZlPutText(rec.BrokerID, sizeof rec.BrokerID, aBrokerID.substr(0, 4));
    ZlPutText(rec.Account, sizeof rec.Account, account);
    std::cout << BuildFlavour().recovery_stock << aBrokerID << "-" << account << "] " << std::endl;
    WLog(" > Send 4020 > " + aBrokerID + "-" + account);
    Publish("TSEReport.Sv", 12, 4020, reinterpret_cast<char*>(&rec), sizeof rec, kNoRequestId);
}
