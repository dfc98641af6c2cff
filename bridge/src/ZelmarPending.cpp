// Operations of the trade interface that this build does not offer yet:
// order entry, report recovery, request ids, account queries and the reply
// parsers. Each says so on standard output; those with a result return
// ZELMAR_NOT_AVAILABLE (as an unsigned value for the order operations), the
// parsers an empty record.
#include "Zelmar.h"

// N is pasted into the type and method names and also turned into text: 2002 defines
// Zelmar::Proc_2002, returns an SPT2002 and reports "Proc_2002". The parameter has no name because
// the input is not read, so null and malformed text give the same empty record. A new number needs
// its SPT type and a matching member declaration in the class.
#define ZL_PENDING_PROC(N)                                   \
    SPT##N Zelmar::Proc_##N(const char*) {                   \
        NotAvailable("Proc_" #N);                            \
        return SPT##N{};                                     \
    }

// Each line expands to a complete method definition, hence no semicolons; repeating a number would
// define the same method twice.
ZL_PENDING_PROC(2002)
ZL_PENDING_PROC(2010)
ZL_PENDING_PROC(2011)
ZL_PENDING_PROC(3302)
ZL_PENDING_PROC(3310)
ZL_PENDING_PROC(3311)
ZL_PENDING_PROC(3314)
ZL_PENDING_PROC(3315)
ZL_PENDING_PROC(4010)
ZL_PENDING_PROC(4011)
ZL_PENDING_PROC(4102)
ZL_PENDING_PROC(4110)
ZL_PENDING_PROC(4111)
ZL_PENDING_PROC(6002)

namespace {
// The cast wraps modulo 2^64 if the code is negative: -1, for instance, would become
// 18446744073709551615. Callers should compare an order result with the same cast value, as a test
// for less than zero can never hold on an unsigned type.
constexpr uint64_t kOrderNotAvailable = static_cast<uint64_t>(ZELMAR_NOT_AVAILABLE);
}

// The result is the status code and not an id, and it is the same on every call, so it must not be
// used to tell requests apart.
uint64_t Zelmar::RetriveRequestID() {
    NotAvailable("RetriveRequestID");
    return kOrderNotAvailable;
}



// This overload and the longest typed one below both take 17 arguments, so the argument types, not
// their number, decide which is called.
uint64_t Zelmar::Order(string, string, string, string, string, string, string, string, string, string,
                       string, string, string, string, string, string, string) {
    NotAvailable("Order");
    return kOrderNotAvailable;
}
uint64_t Zelmar::Order(ORDER_TYPE, MARKET_FLAG, uint64_t, string, string, string, string, SIDE_FLAG,
                       PRICE_FLAG, string, TIME_IN_FORCE, int, POSITION_EFFECT, OFFICE_FLAG) {
    NotAvailable("Order");
    return kOrderNotAvailable;
}
// Extends the typed form above by three trailing strings; the reported name is the same for all
// the Order overloads.
uint64_t Zelmar::Order(ORDER_TYPE, MARKET_FLAG, uint64_t, string, string, string, string, SIDE_FLAG,
                       PRICE_FLAG, string, TIME_IN_FORCE, int, POSITION_EFFECT, OFFICE_FLAG, string,
                       string, string) {
    NotAvailable("Order");
    return kOrderNotAvailable;
}
// With no return value, the printed line is the caller's only sign that nothing was received.
void Zelmar::ReceiveReport(string, string) { NotAvailable("ReceiveReport"); }
uint64_t Zelmar::FOrder(ORDER_KIND, ORDER_TYPE, uint64_t, MARKET_FLAG, string, string, string, string,
                        string, string, string, char, SIDE_FLAG, PRICE_FLAG, char, POSITION_EFFECT,
                        TIME_IN_FORCE, string, string, int, string, string, string, string, string,
                        string, string, string, string) {
    NotAvailable("FOrder");
    return kOrderNotAvailable;
}
// Takes the arguments of the shorter FOrder and six more, from the char after the last shared
// string onwards.
uint64_t Zelmar::FOrder(ORDER_KIND, ORDER_TYPE, uint64_t, MARKET_FLAG, string, string, string, string,
                        string, string, string, char, SIDE_FLAG, PRICE_FLAG, char, POSITION_EFFECT,
                        TIME_IN_FORCE, string, string, int, string, string, string, string, string,
                        string, string, string, string, char, string, SIDE_FLAG, string, string,
                        char) {
    NotAvailable("FOrder");
    return kOrderNotAvailable;
}
void Zelmar::ReceiveFReport(string, string, bool) { NotAvailable("ReceiveFReport"); }
void Zelmar::ReceiveFReport(string, string, string, bool) { NotAvailable("ReceiveFReport"); }
uint64_t Zelmar::SecurityOrder(uint64_t, string, string, string, string, string, string, string, string,
                               string, string, string, string, string, string) {
    NotAvailable("SecurityOrder");
    return kOrderNotAvailable;
}
// Has 15 arguments like the text form above; the second one, a Security_OrdType instead of a
// string, separates the two.
uint64_t Zelmar::SecurityOrder(uint64_t, Security_OrdType, Security_Lot, Security_Class, string, string,
                               string, SIDE_FLAG, int, string, Security_PriceFlag, string, string,
                               string, TIME_IN_FORCE) {
    NotAvailable("SecurityOrder");
    return kOrderNotAvailable;
}
uint64_t Zelmar::SecurityOrder(uint64_t, Security_OrdType, Security_Lot, Security_Class, string, string,
                               Security_Market, string, SIDE_FLAG, int, string, Security_PriceFlag,
                               TIME_IN_FORCE, Security_Session, string, string, string, string) {
    NotAvailable("SecurityOrder");
    return kOrderNotAvailable;
}
uint64_t Zelmar::SecuritySubOrder(uint64_t, string, string, string, string, string, string, string,
                                  string, string, string, string, string) {
    NotAvailable("SecuritySubOrder");
    return kOrderNotAvailable;
}
// Both SecuritySubOrder forms take 13 arguments, so here too the types select the overload.
uint64_t Zelmar::SecuritySubOrder(uint64_t, Security_OrdType, string, string, Security_Sub_Market,
                                  string, SIDE_FLAG, int, string, Security_Sub_Currency, string, string,
                                  int) {
    NotAvailable("SecuritySubOrder");
    return kOrderNotAvailable;
}
void Zelmar::ReceiveSReport(string, string) { NotAvailable("ReceiveSReport"); }
