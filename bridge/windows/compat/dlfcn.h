// dladdr for the Windows build: the module that holds an address and its file name, with '/' as separator.
#pragma once

#include <windows.h>

typedef struct {
    const char* dli_fname;
    void* dli_fbase;
    const char* dli_sname;
    void* dli_saddr;
} Dl_info;

inline int dladdr(const void* addr, Dl_info* info) {
    static thread_local char name[MAX_PATH * 2];
    HMODULE mod = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(addr), &mod))
        return 0;
    DWORD n = GetModuleFileNameA(mod, name, sizeof(name));
    if (n == 0 || n >= sizeof(name)) return 0;
    for (DWORD i = 0; i < n; ++i)
        if (name[i] == '\\') name[i] = '/';
    info->dli_fname = name;
    info->dli_fbase = mod;
    info->dli_sname = nullptr;
    info->dli_saddr = nullptr;
    return 1;
}
