// What the Windows library (zelmarport) and the Linux library (zelmarlink) do differently: their console
// texts and a few rules. Each build uses its own flavour (the compile definition ZELMAR_FLAVOUR_WINDOWS selects
// the Windows one); the flavour tests switch the whole process to the other flavour to check its texts and
// rules natively.
#pragma once

#include <ctime>
#include <string>

struct Flavour {
    const char* name;

    // Console texts.
    const char* sub_account_login;    // first of the five lines of a sub-account login, before the id
    const char* log_folder_missing;   // + folder + ")"
    const char* log_folder_created;   // + 0 + ")"
    const char* log_folder_failed;    // + -1 + ")"
    const char* query_too_soon;       // + interval + query_too_soon_unit + elapsed seconds + ")"
    const char* query_too_soon_unit;
    const char* query_retry;
    const char* recovery_futures;     // report-recovery lines, before "[" broker "-" account "] "
    const char* recovery_foreign;
    const char* recovery_stock;
    // Order labels: market word, then action word. The domestic and the foreign futures order name the
    // quantity change differently.
    const char* market_future;
    const char* market_option;
    const char* action_new;
    const char* action_cancel;
    const char* action_reduce_qty;    // domestic futures
    const char* action_modify_qty;    // foreign futures
    const char* action_modify_price;
    const char* action_replace;
    const char* account_item_missing; // printf format with the broker id and the account
    // Certificate information (ShowCA_CGInfo): the failure lines (printf, with the code), and the expired line.
    // The Windows flavour shows the serial number and the not-after date by name, the Linux one every item.
    const char* cert_sign_failed;
    const char* cert_info_failed;
    const char* cert_expired;
    bool cert_items_by_name;
    const char* failed_text;          // the text shown for a signer result that failed (a serial: also returned)
    // Text form of the domestic futures order: the line of each refused argument. An "empty" line is written
    // as it stands; an "invalid" line is followed by the argument and ")".
    const char* order_type_empty;
    const char* order_type_invalid;
    const char* market_flag_empty;
    const char* market_flag_invalid;
    const char* request_id_empty;
    const char* side_empty;
    const char* side_invalid;
    const char* price_flag_empty;
    const char* price_flag_invalid;
    const char* position_effect_empty;
    const char* position_effect_invalid;
    const char* tif_empty;
    const char* tif_invalid;
    bool side_line_to_session_log;    // the side lines go through the session log too
    // The line of a product file asked for before the download folder is known (its address has no scheme;
    // nothing is fetched). The Windows one is the line its downloader writes for such an address.
    const char* product_without_address;

    // Rules.
    bool price_by_characters;         // foreign futures prices: CharacterPriceFormat
    bool expiry_in_whole_numbers;     // certificate expiry: WholeNumberExpiry
    bool error_text_lines_end_at_cr;  // error-text file: a line ending in CR LF ends before the CR
    bool serial_after_signature;      // stock and sub-brokerage orders: sign first, then read the serial
    bool signer_component_step;       // the login and the certificate checks prepare the signer first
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
