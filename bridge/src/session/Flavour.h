// What the Windows library (zelmarport) and the Linux library (zelmarlink) do differently: their console
// texts and a few rules. Each build uses its own flavour (the compile definition ZELMAR_FLAVOUR_WINDOWS selects
// the Windows one); the flavour tests switch the whole process to the other flavour to check its texts and
// rules natively.
#pragma once

#include <ctime>
#include <string>

// Every member of a flavour, one row each: X(type, member, Linux value, Windows value). The struct and both
// flavours are made from this one list, so a member always gets its own two values whatever its place.
#define ZELMAR_FLAVOUR_MEMBERS(X)                                                                               \
    X(const char*, name, "linux", "windows")                                                                    \
    /* Console texts. The first of the five lines of a sub-account login, before the id. */                     \
    X(const char*, sub_account_login, "* 子帳登入 > ", "* sub-account login > ")                                \
    /* The log folder: + folder + ")", + 0 + ")", + -1 + ")". */                                                \
    X(const char*, log_folder_missing, "* Log資料夾不存在(", "* the folder for Log not exist!(")                \
    X(const char*, log_folder_created, "* 建立資料夾 ok (", "* create folder ok (")                             \
    X(const char*, log_folder_failed, "* 建立資料夾 failed (", "* create folder failed (")                      \
    /* + interval + query_too_soon_unit + elapsed seconds + ")" */                                              \
    X(const char*, query_too_soon, "* 查詢間隔小於", "* the time interval of query is less than ")              \
    X(const char*, query_too_soon_unit, "秒...(", "sec...(")                                                    \
    X(const char*, query_retry, "* 請稍後在試", "* please retry later.")                                        \
    /* Report-recovery lines, before "[" broker "-" account "] ". */                                            \
    X(const char*, recovery_futures, "* 內期-要求回補 [", "* ReceiveReport [")                                  \
    X(const char*, recovery_foreign, "* 要求回補 [", "* ReceiveFReport [")                                      \
    X(const char*, recovery_stock, "* 要求回補 [", "* ReceiveSReport [")                                        \
    /* Order labels: market word, then action word. The domestic and the foreign futures order name the      */ \
    /* quantity change differently.                                                                          */ \
    X(const char*, market_future, "期貨", "Future")                                                             \
    X(const char*, market_option, "選擇權", "Option")                                                           \
    X(const char*, action_new, "下單", "NewOrder")                                                              \
    X(const char*, action_cancel, "刪單", "CancelOrder")                                                        \
    X(const char*, action_reduce_qty, "改量", "ReduceQty") /* domestic futures */                               \
    X(const char*, action_modify_qty, "改量", "ModifyQty") /* foreign futures */                                \
    X(const char*, action_modify_price, "改價", "ModifyPrice")                                                  \
    X(const char*, action_replace, "改單", "ReplaceOrder")                                                      \
    /* printf format with the broker id and the account */                                                      \
    X(const char*, account_item_missing,                                                                        \
      "* 找不到分公司及帳號資訊. (GetAccountItem not found...BrokerId(%s), Account(%s)) \n",                    \
      "* GetAccountItem not found...BrokerId(%s), Account(%s) \n")                                              \
    /* Certificate information (ShowCA_CGInfo): the failure lines (printf, with the code), and the expired   */ \
    /* line. The Windows flavour shows the serial number and the not-after date by name, the Linux one every */ \
    /* item.                                                                                                 */ \
    X(const char*, cert_sign_failed, "* 取得憑證失敗(CGPureSign) ... (%d)\n", "* QORSign fail! ... (%d)\n")     \
    X(const char*, cert_info_failed, "* 取得憑證失敗(CGGetCertInfo) ... (%d)\n",                                \
      "* QORGetSN or QORGetNotAfter fail! ... (%d)\n")                                                          \
    X(const char*, cert_expired, "* 憑證已過期.\n", "* Certificate expired.\n")                                 \
    X(bool, cert_items_by_name, false, true)                                                                    \
    /* The text shown for a signer result that failed (a serial: also returned). */                             \
    X(const char*, failed_text, "", "n/a")                                                                      \
    /* Text form of the domestic futures order: the line of each refused argument. An "empty" line is        */ \
    /* written as it stands; an "invalid" line is followed by the argument and ")".                          */ \
    X(const char*, order_type_empty, "* OrderType 下單類別錯誤，請檢查...( )", "* OrderType is empty!")         \
    X(const char*, order_type_invalid, "* OrderType 下單類別錯誤，請檢查...( ",                                 \
      "* OrderType is not valid, please check...( ")                                                            \
    X(const char*, market_flag_empty, "* MarketFlag 市場別錯誤，請檢查...( )", "* MarketFlag is empty!")        \
    X(const char*, market_flag_invalid, "* MarketFlag 市場別錯誤，請檢查...( ",                                 \
      "* MarketFlag is not valid, please check...( ")                                                           \
    X(const char*, request_id_empty, "* RequesetId不可為空白，請檢查.", "* RequesetId should not be empty!")    \
    X(const char*, side_empty, "* BS 買賣別錯誤，請檢查...( )", "* BS type is empty!")                          \
    X(const char*, side_invalid, "* BS 買賣別錯誤，請檢查...( ", "* BS type is invalid, please  check...( ")    \
    X(const char*, price_flag_empty, "* PriceFlag 價格類別錯誤，請檢查...( )", "* PriceFlag is empty!")         \
    X(const char*, price_flag_invalid, "* PriceFlag 價格類別錯誤，請檢查...( ",                                 \
      "* PriceFlag is invalid, please  check...( ")                                                             \
    X(const char*, position_effect_empty, "* PositionEffect 新/平/當沖類別錯誤，請檢查...( )",                  \
      "* PositionEffect is empty!")                                                                             \
    X(const char*, position_effect_invalid, "* PositionEffect 新/平/當沖類別錯誤，請檢查...( ",                 \
      "* PositionEffect is invalid, please check...( ")                                                         \
    X(const char*, tif_empty, "* TIF ROD/IOC/FOK類別錯誤，請檢查...( )", "* TIME_IN_FORCE is empty!")           \
    X(const char*, tif_invalid, "* TIF ROD/IOC/FOK類別錯誤，請檢查...( ",                                       \
      "* TIME_IN_FORCE is invalid, please  check...( ")                                                         \
    X(bool, side_line_to_session_log, true, false) /* the side lines go through the session log too */          \
    /* The line of a product file asked for before the download folder is known (its address has no          */ \
    /* scheme; nothing is fetched). The Windows one is the line its downloader writes for such an address    */ \
    /* (12006: the URL's scheme is not recognised).                                                          */ \
    X(const char*, product_without_address, "* DownLoadZIPFile...failed (no download address; Initialize first)\n", \
      "InternetOpenUrlA() fail! errcode: 12006\n")                                                              \
    /* Rules. */                                                                                                \
    X(bool, price_by_characters, false, true)        /* foreign futures prices: CharacterPriceFormat */         \
    X(bool, expiry_in_whole_numbers, false, true)    /* certificate expiry: WholeNumberExpiry */                \
    X(bool, error_text_lines_end_at_cr, false, true) /* error-text file: a CR LF line ends before the CR */     \
    X(bool, serial_after_signature, false, true)     /* stock and sub-brokerage orders: sign, then serial */    \
    X(bool, signer_component_step, false, true)      /* the login and certificate checks prepare the signer */

struct Flavour {
#define ZELMAR_FLAVOUR_MEMBER(type, member, linux_value, windows_value) type member;
    ZELMAR_FLAVOUR_MEMBERS(ZELMAR_FLAVOUR_MEMBER)
#undef ZELMAR_FLAVOUR_MEMBER
};

const Flavour& LinuxFlavour();
const Flavour& WindowsFlavour();
// The flavour in use: the build's own unless a test switched it.
const Flavour& BuildFlavour();
// Switches the process to flavour (null: back to the build's own). For tests.
void UseFlavourForTesting(const Flavour* flavour);

// The Windows price text of a foreign futures order, from the characters of price: 7 characters of integer
// part (left-padded with '0'), 6 of fraction (right-padded with '0' or cut, never rounded), no point, a '-'
// in place of the first padding '0' of a negative price; "" for an empty price. No character is tested.
// A negative price with 7 or more integer characters has no place for its sign and gives "" as well.
std::string CharacterPriceFormat(const std::string& price);

// The Windows expiry check of a not-after text "<expiry>+<n>": both parts decimal integers, the expiry read
// as YYYYMMDDhhmmss and compared in whole numbers with local_now (the part after the '+' takes no part).
// True while local_now is not later than the expiry; false for a text without that form. *expiry gets the
// part before the '+'.
bool WholeNumberExpiry(const std::string& not_after, const std::tm& local_now, std::string* expiry);
