// Stand-in Windows signing component for tests: an in-process COM server (registered free-threaded, "Both")
// whose interface has the method table the bridge calls by position:
//   12  get error code        (out LONG)             code of the last call, 0 = success
//   106 get not-after date    (in/out BSTR)          of the certificate the last signature used
//   107 get serial number     (in/out BSTR)          of that certificate
//   110 sign                  (BSTR id, BSTR data, BSTR, BSTR, LONG, LONG, in/out BSTR signature)
// Every other place returns E_NOTIMPL. Results are scripted per id in the file named by CASTUB_SCRIPT, one line
// per id:  <id> <sign code> <serial code> <not-after code> <serial> <not-after>
// An id without a line fails to sign with code 5001. Each call is appended to the file named by CASTUB_LOG
// ("sign <id> <data>", "serial", "notafter", "errorcode"), so tests can see the order of the calls.
// The class identifier is the first argument's GUID of DllRegisterServer's registration: CASTUB_CLSID, or
// the default below; the interface identifier is CASTUB_IID or its default.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

const wchar_t kDefaultClsid[] = L"{5B7C2E31-94A8-4C1E-9F3D-2A61C0B4E7D1}";
const wchar_t kDefaultIid[] = L"{5B7C2E32-94A8-4C1E-9F3D-2A61C0B4E7D1}";
// The highest place in use is 110 and places count from 0, hence 111 entries.
constexpr int kPlaces = 111;
constexpr LONG kUnknownId = 5001;
// Stored as the last code when the serial or date is requested before a scripted signature has
// been made.
constexpr LONG kNoSignatureYet = 5002;

HMODULE g_module = nullptr;
// Counts living components and, with g_locks, decides in DllCanUnloadNow whether the module may be
// unloaded.
LONG g_objects = 0;
LONG g_locks = 0;

// The variable is read on each call, so a test can change it while the module is loaded. Widening
// character by character is enough because the text of a GUID is plain ASCII.
GUID guid_from_env(const char* name, const wchar_t* def) {
    const char* v = std::getenv(name);
    std::wstring text = def;
    if (v && *v) text.assign(v, v + std::strlen(v));
    GUID g{};
    ::CLSIDFromString(text.c_str(), &g);
    return g;
}
GUID clsid() { return guid_from_env("CASTUB_CLSID", kDefaultClsid); }
GUID iid() { return guid_from_env("CASTUB_IID", kDefaultIid); }

std::string narrow(BSTR b) {
    if (!b) return std::string();
    // The length -1 makes the count include the closing zero: "ab" gives 3, and the resize to n -
    // 1 below leaves 2 characters.
    int n = ::WideCharToMultiByte(CP_ACP, 0, b, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, b, -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

// The new BSTR belongs to whoever receives it. A failed conversion yields an empty BSTR, because w
// then holds a single zero.
BSTR wide(const std::string& s) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return ::SysAllocString(w.c_str());
}

void log_call(const std::string& line) {
    const char* path = std::getenv("CASTUB_LOG");
    if (!path || !*path) return;
    // Opening in append mode and closing on each call puts a line in the file before the call goes
    // on, so a test can read it at once. Binary mode keeps the line end a single "\n".
    FILE* f = std::fopen(path, "ab");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

struct Script {
    // The sign code starts as a failure, so a Script counts as success only after a line has been
    // read into it.
    LONG sign_code = kUnknownId, sn_code = 0, not_after_code = 0;
    std::string sn, not_after;
};

bool script_for(const std::string& id, Script* out) {
    const char* path = std::getenv("CASTUB_SCRIPT");
    if (!path || !*path) return false;
    std::ifstream in(path);
    std::string line;
    // The file is read afresh for each signature and the first matching line wins. With "u1 0 0 7
    // 0A1B 20301231", u1 signs, its serial is 0A1B, and asking for the date sets code 7 without
    // delivering it.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string sid;
        Script s;
        // All six fields must be present and the three codes must be numbers, otherwise the line
        // is passed over. Fields are split at white space, so none of them can contain a blank.
        if (ls >> sid >> s.sign_code >> s.sn_code >> s.not_after_code >> s.sn >> s.not_after && sid == id) {
            *out = s;
            return true;
        }
    }
    return false;
}

// A deterministic signature: the id and a hash of the data.
std::string signature_of(const std::string& id, const std::string& data) {
    unsigned long long h = 1469598103934665603ULL;
    // Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the order
    // of the bytes counts. The unsigned char keeps bytes above 127 from being sign-extended.
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ULL;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%016llX", h);
    return "SIG-" + id + "-" + buf;
}

struct Component;
void* g_table[kPlaces];

// The object is laid out by hand: COM finds the method table through the first pointer in the
// object, so vtbl has to stay the first member, and the struct must not gain virtual functions.
struct Component {
    void** vtbl = g_table;
    // The creator holds this first reference; CreateInstance gives it up again once the query is
    // done.
    LONG refs = 1;
    std::mutex lock;
    LONG last_code = 0;
    // Becomes true once Sign finds a script line, even if that line's sign code reports a failure.
    bool signed_once = false;
    Script last;
};

Component* self(void* p) { return static_cast<Component*>(p); }

HRESULT STDMETHODCALLTYPE component_query(void* p, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid())) {
        ::InterlockedIncrement(&self(p)->refs);
        *out = p;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE component_add_ref(void* p) { return ::InterlockedIncrement(&self(p)->refs); }
// After the count reaches zero the object is gone, so the result comes from the local n and not
// from the object.
ULONG STDMETHODCALLTYPE component_release(void* p) {
    LONG n = ::InterlockedDecrement(&self(p)->refs);
    if (n == 0) {
        delete self(p);
        ::InterlockedDecrement(&g_objects);
    }
    return static_cast<ULONG>(n);
}
HRESULT STDMETHODCALLTYPE NotImplemented(void*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE GetErrorCode(void* p, LONG* code) {
    std::lock_guard<std::mutex> g(self(p)->lock);
    log_call("errorcode");
    if (code) *code = self(p)->last_code;
    return S_OK;
}

// Callers hold c->lock. The code is stored first, so place 12 reports it even when inout is null.
// A nonzero code still returns S_OK and leaves the caller's string alone; on 0 the old BSTR is
// freed and replaced.
HRESULT reply_text(Component* c, BSTR* inout, LONG code, const std::string& text) {
    c->last_code = code;
    if (!inout) return E_POINTER;
    if (code == 0) {
        ::SysFreeString(*inout);
        *inout = wide(text);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetNotAfter(void* p, BSTR* inout) {
    Component* c = self(p);
    std::lock_guard<std::mutex> g(c->lock);
    log_call("notafter");
    if (!c->signed_once) return reply_text(c, inout, kNoSignatureYet, "");
    return reply_text(c, inout, c->last.not_after_code, c->last.not_after);
}

HRESULT STDMETHODCALLTYPE GetSN(void* p, BSTR* inout) {
    Component* c = self(p);
    std::lock_guard<std::mutex> g(c->lock);
    log_call("serial");
    if (!c->signed_once) return reply_text(c, inout, kNoSignatureYet, "");
    return reply_text(c, inout, c->last.sn_code, c->last.sn);
}

HRESULT STDMETHODCALLTYPE Sign(void* p, BSTR id, BSTR data, BSTR p1, BSTR two, LONG four, LONG zero, BSTR* inout) {
    Component* c = self(p);
    std::lock_guard<std::mutex> g(c->lock);
    const std::string sid = narrow(id), sdata = narrow(data);
    log_call("sign " + sid + " " + sdata);
    // These are the fixed arguments expected from the bridge. Other values store E_INVALIDARG as
    // the last code while the call itself returns S_OK, and the data of the previous signature
    // stays in place.
    if (narrow(p1) != "P1" || narrow(two) != "2" || four != 4 || zero != 0)
        return reply_text(c, inout, E_INVALIDARG, "");
    Script s;
    if (!script_for(sid, &s)) return reply_text(c, inout, kUnknownId, "");
    // Kept for GetSN and GetNotAfter, which answer from this copy and do not read the script file
    // again. An id without a line returned above, so it does not disturb the copy.
    c->last = s;
    c->signed_once = true;
    return reply_text(c, inout, s.sign_code, signature_of(sid, sdata));
}

void fill_table() {
    // Every place is filled first, so a call to an unused one reaches NotImplemented and not a
    // null pointer; the used places are then overwritten.
    for (int i = 0; i < kPlaces; ++i) g_table[i] = reinterpret_cast<void*>(&NotImplemented);
    g_table[0] = reinterpret_cast<void*>(&component_query);
    g_table[1] = reinterpret_cast<void*>(&component_add_ref);
    g_table[2] = reinterpret_cast<void*>(&component_release);
    g_table[12] = reinterpret_cast<void*>(&GetErrorCode);
    g_table[106] = reinterpret_cast<void*>(&GetNotAfter);
    g_table[107] = reinterpret_cast<void*>(&GetSN);
    g_table[110] = reinterpret_cast<void*>(&Sign);
}

// The class factory.
struct Factory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that lives as long as the module, so references are not
    // counted and fixed numbers are returned.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Component* c = new Component;
        ::InterlockedIncrement(&g_objects);
        log_call("create");
        // The component starts with count 1 and a successful query makes it 2; the release below
        // leaves 1 for the caller. If the interface is refused, the same release takes 1 to 0 and
        // deletes the component.
        HRESULT hr = component_query(c, riid, out);
        component_release(c);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ::InterlockedIncrement(&g_locks);
        else
            ::InterlockedDecrement(&g_locks);
        return S_OK;
    }
};
Factory g_factory;

std::wstring guid_text(const GUID& g) {
    wchar_t buf[64];
    ::StringFromGUID2(g, buf, 64);
    return buf;
}

LONG set_value(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    LONG rc = ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The size is in bytes and includes the closing zero, as REG_SZ data requires: "Both" takes (4
    // + 1) * 2 = 10.
    rc = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);
    return rc;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = inst;
        // The table must be filled before a component can be used, and process attach runs before
        // any exported function can be called.
        fill_table();
        ::DisableThreadLibraryCalls(inst);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** out) {
    // The identifier is worked out anew here, so CASTUB_CLSID must have the same value in the
    // process that loads the class as it had at registration.
    if (!IsEqualCLSID(rclsid, clsid())) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }

// Registers the class: its module and the free-threaded model "Both".
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    if (!::GetModuleFileNameW(g_module, path, MAX_PATH)) return E_FAIL;
    const std::wstring key = L"CLSID\\" + guid_text(clsid()) + L"\\InprocServer32";
    // A null name writes the key's default value, where COM looks for the path of the module.
    if (set_value(HKEY_CLASSES_ROOT, key, nullptr, path) != ERROR_SUCCESS) return E_FAIL;
    if (set_value(HKEY_CLASSES_ROOT, key, L"ThreadingModel", L"Both") != ERROR_SUCCESS) return E_FAIL;
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const std::wstring key = L"CLSID\\" + guid_text(clsid());
    // Removes the class key with everything under it, InprocServer32 included. A key that is
    // already absent counts as success, so unregistering twice does no harm.
    LONG rc = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) ? S_OK : E_FAIL;
}
