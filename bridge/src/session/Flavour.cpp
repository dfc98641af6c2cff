/*
 * Builds the two constant flavours from the shared member list, picks the one for this build and
 * holds the two Windows rules for prices and expiry. BuildFlavour reads an atomic pointer that is
 * null unless a test set it, so a switch takes effect at the next call.
 */
#include "Flavour.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// Both flavours from the one list of Flavour.h, each value in its member's own place.
#define ZELMAR_FLAVOUR_LINUX_VALUE(type, member, linux_value, windows_value) linux_value,
#define ZELMAR_FLAVOUR_WINDOWS_VALUE(type, member, linux_value, windows_value) windows_value,
const Flavour kLinux = {ZELMAR_FLAVOUR_MEMBERS(ZELMAR_FLAVOUR_LINUX_VALUE)};
const Flavour kWindows = {ZELMAR_FLAVOUR_MEMBERS(ZELMAR_FLAVOUR_WINDOWS_VALUE)};
#undef ZELMAR_FLAVOUR_WINDOWS_VALUE
#undef ZELMAR_FLAVOUR_LINUX_VALUE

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

// Only the pointer is stored, so flavour must outlive its use.
void UseFlavourForTesting(const Flavour* flavour) { g_flavour.store(flavour); }

// "-12.5" becomes whole "0000012" and fraction "500000", and with the sign "-000012500000".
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
        // A seven-character whole that itself starts with '0' still has room: "-0123456" gives
        // "-123456000000".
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
    // Set before the checks, so the caller gets the text even when the form is refused; without a
    // '+' it stays untouched.
    if (expiry) *expiry = before;
    // Eighteen digits fit an int64_t, so strtoll cannot overflow.
    if (!all_digits(before) || !all_digits(after) || before.size() > 18 || after.size() > 18) return false;
    const int64_t until = std::strtoll(before.c_str(), nullptr, 10);
    // Each factor of 100 shifts by two digits, so 14:07:09 ends the number in 140709.
    const int64_t now = ((((static_cast<int64_t>(local_now.tm_year) + 1900) * 100 + local_now.tm_mon + 1) * 100 +
                          local_now.tm_mday) * 100 + local_now.tm_hour) * 100 * 100 +
                        static_cast<int64_t>(local_now.tm_min) * 100 + local_now.tm_sec;
    return now <= until;
}
