// Included first into every shared bridge source of the Windows build: the few POSIX names that the shared
// sources use and that the Windows C run time spells differently. Nothing here changes behaviour.
#pragma once

#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // localtime_r and gmtime_r of the mingw-w64 run time
#endif

#ifdef __cplusplus
#include <cstdio>
#include <ctime>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

// The error of a file opener for a link planted at the path (the shared sources write their files through the
// LogFileOpener and FileDownloader seams, never with open()).
#ifndef ELOOP
#define ELOOP 114
#endif

inline time_t timegm(struct tm* t) { return _mkgmtime(t); }
// The permission bits have no meaning for a Windows folder.
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif
