#include "Flavour.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

const Flavour kLinux = {
    "linux",
    "* 子帳登入 > ",
    "* Log資料夾不存在(",
    "* 建立資料夾 ok (",
    "* 建立資料夾 failed (",
    "* 查詢間隔小於",
    "秒...(",
    "* 請稍後在試",
    "* 內期-要求回補 [",
    "* 要求回補 [",
    "* 要求回補 [",
    "期貨",
    "選擇權",
    "下單",
    "刪單",
    "改量",
    "改量",
    "改價",
    "改單",
    "* 找不到分公司及帳號資訊. (GetAccountItem not found...BrokerId(%s), Account(%s)) \n",
    "* 取得憑證失敗(CGPureSign) ... (%d)\n",
    "* 取得憑證失敗(CGGetCertInfo) ... (%d)\n",
    "* 憑證已過期.\n",
    false,
    "",
    "* OrderType 下單類別錯誤，請檢查...( )",
    "* OrderType 下單類別錯誤，請檢查...( ",
    "* MarketFlag 市場別錯誤，請檢查...( )",
    "* MarketFlag 市場別錯誤，請檢查...( ",
    "* RequesetId不可為空白，請檢查.",
    "* BS 買賣別錯誤，請檢查...( )",
    "* BS 買賣別錯誤，請檢查...( ",
    "* PriceFlag 價格類別錯誤，請檢查...( )",
    "* PriceFlag 價格類別錯誤，請檢查...( ",
    "* PositionEffect 新/平/當沖類別錯誤，請檢查...( )",
    "* PositionEffect 新/平/當沖類別錯誤，請檢查...( ",
    "* TIF ROD/IOC/FOK類別錯誤，請檢查...( )",
    "* TIF ROD/IOC/FOK類別錯誤，請檢查...( ",
    true,
    "* DownLoadZIPFile...failed (no download address; Initialize first)\n",
    false,
    false,
    false,
    false,
    false,
};

const Flavour kWindows = {
    "windows",
    "* sub-account login > ",
    "* the folder for Log not exist!(",
    "* create folder ok (",
    "* create folder failed (",
    "* the time interval of query is less than ",
    "sec...(",
    "* please retry later.",
    "* ReceiveReport [",
    "* ReceiveFReport [",
    "* ReceiveSReport [",
    "Future",
    "Option",
    "NewOrder",
    "CancelOrder",
    "ReduceQty",
    "ModifyQty",
    "ModifyPrice",
    "ReplaceOrder",
    "* GetAccountItem not found...BrokerId(%s), Account(%s) \n",
    "* QORSign fail! ... (%d)\n",
    "* QORGetSN or QORGetNotAfter fail! ... (%d)\n",
    "* Certificate expired.\n",
    true,
    "n/a",
    "* OrderType is empty!",
    "* OrderType is not valid, please check...( ",
    "* MarketFlag is empty!",
    "* MarketFlag is not valid, please check...( ",
    "* RequesetId should not be empty!",
    "* BS type is empty!",
    "* BS type is invalid, please  check...( ",
    "* PriceFlag is empty!",
    "* PriceFlag is invalid, please  check...( ",
    "* PositionEffect is empty!",
    "* PositionEffect is invalid, please check...( ",
    "* TIME_IN_FORCE is empty!",
    "* TIME_IN_FORCE is invalid, please  check...( ",
    false,
    "InternetOpenUrlA() fail! errcode: 12006\n",  // 12006: the URL's scheme is not recognised
    true,
    true,
    true,
    true,
    true,
};

#if defined(ZELMAR_FLAVOUR_WINDOWS)
const Flavour* const kBuildFlavour = &kWindows;
#else
const Flavour* const kBuildFlavour = &kLinux;
#endif

std::atomic<const Flavour*> g_flavour{nullptr};

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const Flavour& LinuxFlavour() { return kLinux; }
const Flavour& WindowsFlavour() { return kWindows; }

const Flavour& BuildFlavour() {
    const Flavour* f = g_flavour.load();
    return f ? *f : *kBuildFlavour;
}

void UseFlavourForTesting(const Flavour* flavour) { g_flavour.store(flavour); }

std::string CharacterPriceFormat(const std::string& price) {
    if (price.empty()) return std::string();
    std::string rest = price;
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.erase(0, 1);
    }
    const std::size_t point = rest.find('.');
    std::string whole = point == std::string::npos ? rest : rest.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : rest.substr(point + 1);
    fraction.resize(6, '0');  // pads on the right, or cuts after the sixth character
    if (whole.size() < 7) whole.insert(0, 7 - whole.size(), '0');
    if (negative) {
        if (whole[0] != '0') return std::string();  // no padding place left for the sign
        whole[0] = '-';
    }
    return whole + fraction;
}

bool WholeNumberExpiry(const std::string& not_after, const std::tm& local_now, std::string* expiry) {
    const std::size_t plus = not_after.find('+');
    if (plus == std::string::npos) return false;
    const std::string before = not_after.substr(0, plus);
    const std::string after = not_after.substr(plus + 1);
    if (expiry) *expiry = before;
    if (!all_digits(before) || !all_digits(after) || before.size() > 18 || after.size() > 18) return false;
    const int64_t until = std::strtoll(before.c_str(), nullptr, 10);
    const int64_t now = ((((static_cast<int64_t>(local_now.tm_year) + 1900) * 100 + local_now.tm_mon + 1) * 100 +
                          local_now.tm_mday) * 100 + local_now.tm_hour) * 100 * 100 +
                        static_cast<int64_t>(local_now.tm_min) * 100 + local_now.tm_sec;
    return now <= until;
}
