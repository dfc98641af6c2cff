// The texts a handle hands out through the C interface (the account list and the error texts): one text per
// calling thread, handle and function. A handle keeps its threads' texts, and each thread records which
// handles keep a text of its own. A text lives until the same thread asks the same function of the same handle
// again, until the handle is destroyed, or until the thread ends, whichever comes first; a thread holds nothing
// for a handle that is gone.
//
// One process-wide lock guards both sides and is held only to look up, store and unlink (no other lock is taken
// under it, no text is built or freed under it), so a thread that ends while a handle is destroyed on another
// thread finds each link either whole or gone.
#ifndef ZELMAR_RETURNEDTEXTS_H
#define ZELMAR_RETURNEDTEXTS_H

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>

class ReturnedTexts {
public:
    enum Kind { kAccounts, kErrorMessage, kKinds };

    ReturnedTexts() = default;
    ~ReturnedTexts();  // frees every thread's texts of this handle
    ReturnedTexts(const ReturnedTexts&) = delete;
    ReturnedTexts& operator=(const ReturnedTexts&) = delete;

    // Keeps text as the calling thread's text of kind and returns its characters; the thread's previous text of
    // that kind here is freed.
    const char* Keep(Kind kind, std::string text);

    // Threads that keep a text here.
    std::size_t ThreadCount() const;
    // Handles that keep a text of the calling thread.
    static std::size_t HandlesOfThisThread();
    // (thread, handle) pairs that keep texts, over the whole process.
    static std::size_t LiveCount();

    struct ThreadRecord;  // the calling thread's side (ReturnedTexts.cpp)

private:
    using Texts = std::array<std::string, kKinds>;
    // Key null: texts of a thread that called after its record had ended (during that thread's exit); they
    // live until the next such call or the handle's end.
    std::unordered_map<ThreadRecord*, Texts> texts_;
};

#endif
