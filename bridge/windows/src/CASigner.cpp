/*
 * Creates the signing component through COM and calls it by position in its method table, with no
 * type library or generated header. CreateCASigner makes the object and hands its single reference
 * to a CASigner, which releases it when destroyed. A signing or reading call passes COM strings
 * in, then asks ErrorCode on the same object, and only a code of 0 lets the text through. Since
 * that code belongs to the object and not to the call, another call slipped in between would
 * change the answer.
 */
#include "CASigner.h"

#include <objbase.h>
#include <ole2.h>

#include <cstdio>
#include <vector>

#include "BridgeSettings.h"

namespace {

// Method places in the component's interface (IUnknown's three first).
constexpr int kGetErrorCode = 12;
constexpr int kGetNotAfter = 106;
constexpr int kGetSN = 107;
constexpr int kSign = 110;

using GetErrorCodeFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LONG*);
using GetTextFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BSTR*);
using SignFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BSTR, BSTR, BSTR, BSTR, LONG, LONG, BSTR*);

// Place counts from 0, so 12 picks the table's thirteenth entry. Nothing checks that the entry
// exists or fits Fn: places, signatures and interface identifier must change together.
template <typename Fn>
Fn method(IUnknown* p, int place) {
    void** table = *reinterpret_cast<void***>(p);
    return reinterpret_cast<Fn>(table[place]);
}

// The COM strings of one call, freed together.
struct Bstrs {
    std::vector<BSTR> all;
    // Null is accepted, so a caller can add several conversions first and test them afterwards.
    BSTR add(BSTR b) {
        all.push_back(b);
        return b;
    }
    ~Bstrs() {
        for (BSTR b : all)
            if (b) ::SysFreeString(b);
    }
};

GUID guid_setting(const char* key, const char* def) {
    std::string text = BridgeSettingText(key, def);
    // Widening char by char is enough because the text form of a GUID is plain ASCII.
    std::vector<wchar_t> w(text.begin(), text.end());
    w.push_back(L'\0');
    GUID g{};
    // A setting that does not parse gives way to the default instead of failing.
    if (FAILED(::CLSIDFromString(w.data(), &g))) {
        std::vector<wchar_t> d(def, def + std::char_traits<char>::length(def));
        d.push_back(L'\0');
        ::CLSIDFromString(d.data(), &g);
    }
    return g;
}

}  // namespace

BSTR ToBSTR(const char* text) {
    if (!text) return nullptr;
    // Length -1 makes n count the closing NUL: "P1" gives 3 and an empty text 1, so 0 can only
    // mean failure.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    std::vector<wchar_t> buf(static_cast<std::size_t>(n));
    if (::MultiByteToWideChar(CP_ACP, 0, text, -1, buf.data(), n) != n) return nullptr;
    return ::SysAllocString(buf.data());
}

std::string FromBSTR(BSTR text) {
    if (!text) return std::string();
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<std::size_t>(n));
    if (::WideCharToMultiByte(CP_ACP, 0, text, -1, buf.data(), n, nullptr, nullptr) != n) return std::string();
    return std::string(buf.data());
}

CLSID CAComponentClassId() {
    return guid_setting("ca_component_clsid", "{5B7C2E31-94A8-4C1E-9F3D-2A61C0B4E7D1}");
}

IID CAComponentInterfaceId() {
    return guid_setting("ca_component_iid", "{5B7C2E32-94A8-4C1E-9F3D-2A61C0B4E7D1}");
}

std::string ComErrorText(HRESULT hr) {
    char* msg = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                     reinterpret_cast<LPSTR>(&msg), 0, nullptr);
    if (n > 0 && msg) {
        std::string text(msg, n);
        ::LocalFree(msg);
        // System messages usually end in "\r\n", so the newline has to go before the carriage
        // return can be seen.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    char buf[64];
    const unsigned long u = static_cast<unsigned long>(hr);
    // The offset from 0x80040200 is shown: 0x80040201 gives "IDispatch error #1", while 0x80040200
    // itself falls to the unknown form.
    if (u > 0x80040200UL && u <= 0x8004ffffUL)
        std::snprintf(buf, sizeof(buf), "IDispatch error #%d", static_cast<int>(u - 0x80040200UL));
    else
        std::snprintf(buf, sizeof(buf), "Unknown error 0x%0lX", u);
    return buf;
}

std::unique_ptr<CASigner> CreateCASigner() {
    ::OleInitialize(nullptr);  // may already be done for this thread, in either model
    const CLSID clsid = CAComponentClassId();
    const IID iid = CAComponentInterfaceId();
    IUnknown* p = nullptr;
    const HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
    if (FAILED(hr) || !p) {
        std::printf("CoCreateInstance() fail! %s\n", ComErrorText(hr).c_str());
        std::fflush(stdout);
        return nullptr;
    }
    return std::make_unique<CASigner>(p);
}

CASigner::~CASigner() {
    if (component_) component_->Release();
}

int CASigner::ErrorCode() {
    LONG code = -1;  // a component that does not answer counts as failed
    method<GetErrorCodeFn>(component_, kGetErrorCode)(component_, &code);
    return static_cast<int>(code);
}

std::string CASigner::SignerSign(const char* id, const char* data, int& error) {
    Bstrs s;
    BSTR bid = s.add(ToBSTR(id ? id : ""));
    BSTR bdata = s.add(ToBSTR(data ? data : ""));
    BSTR p1 = s.add(ToBSTR("P1"));
    BSTR two = s.add(ToBSTR("2"));
    BSTR out = ::SysAllocString(L"");
    if (!bid || !bdata || !p1 || !two || !out) {
        if (out) ::SysFreeString(out);
        error = -1;  // the texts cannot be handed to the component
        return std::string();
    }
    method<SignFn>(component_, kSign)(component_, bid, bdata, p1, two, 4, 0, &out);
    // Added only now because the call may have put a different pointer in out; the one it holds
    // after the call is the one to free.
    s.add(out);
    error = ErrorCode();
    // The result is built before s frees the strings, so out is still valid here.
    return error == 0 ? FromBSTR(out) : std::string();
}

std::string CASigner::ReadText(int place, int& error) {
    BSTR out = ::SysAllocString(L"");
    if (!out) {
        error = -1;
        return std::string();
    }
    method<GetTextFn>(component_, place)(component_, &out);
    Bstrs s;
    s.add(out);
    error = ErrorCode();
    return error == 0 ? FromBSTR(out) : std::string();
}

std::string CASigner::SignerGetSN(int& error) { return ReadText(kGetSN, error); }

std::string CASigner::SignerGetNotAfter(int& error) { return ReadText(kGetNotAfter, error); }
