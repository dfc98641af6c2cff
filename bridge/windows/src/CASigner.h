// Client of the Windows signing component, an in-process COM server. The bridge reaches four methods of
// the component's interface by their place in its method table; whether a call worked is decided only by
// the component's error code, asked right after the call.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>

// A new COM string holding text (system ANSI code page), or null when the conversion fails. Caller frees.
BSTR ToBSTR(const char* text);
// The COM string as a byte string in the system ANSI code page; empty for null or a failed conversion.
std::string FromBSTR(BSTR text);

// The class and interface identifiers of the component: settings "ca_component_clsid" and
// "ca_component_iid" ("{...}" form), with the deployment's values as defaults.
CLSID CAComponentClassId();
IID CAComponentInterfaceId();

class CASigner {
public:
    explicit CASigner(IUnknown* component) : component_(component) {}
    ~CASigner();
    CASigner(const CASigner&) = delete;
    CASigner& operator=(const CASigner&) = delete;

    // Each call stores the component's error code in error and returns "" unless that code is 0.
    std::string SignerSign(const char* id, const char* data, int& error);
    std::string SignerGetSN(int& error);
    std::string SignerGetNotAfter(int& error);

private:
    int ErrorCode();
    std::string ReadText(int method, int& error);
    IUnknown* component_;
};

// A signer over a freshly created component, or null (with "CoCreateInstance() fail! " and the system's
// text printed) when it cannot be created.
std::unique_ptr<CASigner> CreateCASigner();
// The text the COM support gives for an HRESULT (system message, "IDispatch error #n" or "Unknown error").
std::string ComErrorText(HRESULT hr);
