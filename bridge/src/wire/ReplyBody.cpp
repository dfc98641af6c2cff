/*
 * Matches a body by address against the pair recorded for this thread, so a copy or a pointer into
 * its middle is measured by strlen; each scope saves the previous pair and restores it.
 */
#include "ReplyBody.h"

#include <cstring>

namespace {
thread_local const char* t_body = nullptr;
thread_local std::size_t t_len = 0;
}  // namespace

ReplyBodyScope::ReplyBodyScope(const char* body, std::size_t len) : prev_body_(t_body), prev_len_(t_len) {
    t_body = body;
    t_len = len;
}

ReplyBodyScope::~ReplyBodyScope() {
    t_body = prev_body_;
    t_len = prev_len_;
}

std::size_t ReplyBodyLength(const char* body) {
    if (!body) return 0;
    if (body == t_body) return t_len;
    return std::strlen(body);
}
