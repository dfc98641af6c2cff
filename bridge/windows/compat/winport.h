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

// Files opened the POSIX way by the shared sources always pass O_NOFOLLOW and O_CLOEXEC. Windows has no links
// to refuse there, so O_NOFOLLOW stands for binary mode (bytes written unchanged, no CR added); O_CLOEXEC is
// the run time's "not inherited by child processes".
#ifndef O_NOFOLLOW
#define O_NOFOLLOW _O_BINARY
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef ELOOP
#define ELOOP 114
#endif

inline time_t timegm(struct tm* t) { return _mkgmtime(t); }
// The permission bits have no meaning for a Windows folder.
inline int mkdir(const char* path, int) { return _mkdir(path); }
// Files of the Windows build get the folder's permissions; owner-only modes have no counterpart here.
inline int fchmod(int, int) { return 0; }
#endif
