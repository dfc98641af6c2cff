// Length of a reply body handed to the listener.
//
// The parsers of the trade interface receive a body pointer only. While the
// trade object hands a body to its listener it records that body and its
// length for the calling thread; a parser asks ReplyBodyLength for the length
// and so never reads past the body, even when binary fields hold zero bytes.
#ifndef ZELMAR_REPLYBODY_H
#define ZELMAR_REPLYBODY_H

#include <cstddef>

// Records body (len bytes) for this thread for the scope's life; scopes nest.
class ReplyBodyScope {
public:
    ReplyBodyScope(const char* body, std::size_t len);
    ~ReplyBodyScope();
    ReplyBodyScope(const ReplyBodyScope&) = delete;
    ReplyBodyScope& operator=(const ReplyBodyScope&) = delete;

private:
    const char* prev_body_;
    std::size_t prev_len_;
};

// The recorded length when body is the body being handed out on this thread;
// otherwise the length of body as text, up to its first NUL (0 for null).
std::size_t ReplyBodyLength(const char* body);

#endif
