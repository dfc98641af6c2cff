#include "ReturnedTexts.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// The calling thread's side: the handles that keep a text of this thread. Built at the thread's first call;
// its end (the thread's) frees the thread's texts in every handle still listed.
struct ReturnedTexts::ThreadRecord {
    ThreadRecord() = default;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord();

    std::vector<ReturnedTexts*> handles;
};

namespace {

// Constant-initialised with a trivial destructor: usable by threads that end after static destruction began.
std::mutex g_lock;
std::size_t g_live = 0;  // entries of all handles' texts_, under g_lock

thread_local bool t_record_ended = false;
thread_local ReturnedTexts::ThreadRecord t_record;

}  // namespace

ReturnedTexts::ThreadRecord::~ThreadRecord() {
    std::vector<Texts> gone;  // freed after the lock
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (ReturnedTexts* h : handles) {
            auto it = h->texts_.find(this);
            gone.push_back(std::move(it->second));
            h->texts_.erase(it);
            --g_live;
        }
        handles.clear();
    }
    t_record_ended = true;
}

ReturnedTexts::~ReturnedTexts() {
    std::unordered_map<ThreadRecord*, Texts> gone;  // freed after the lock
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto& entry : texts_) {
            if (!entry.first) continue;
            std::vector<ReturnedTexts*>& hs = entry.first->handles;
            hs.erase(std::find(hs.begin(), hs.end(), this));
        }
        g_live -= texts_.size();
        gone.swap(texts_);
    }
}

const char* ReturnedTexts::Keep(Kind kind, std::string text) {
    ThreadRecord* me = t_record_ended ? nullptr : &t_record;
    std::string previous;  // freed after the lock
    std::lock_guard<std::mutex> g(g_lock);
    auto placed = texts_.try_emplace(me);
    if (placed.second) {
        ++g_live;
        if (me) me->handles.push_back(this);
    }
    std::string& slot = placed.first->second[kind];
    previous.swap(slot);
    slot = std::move(text);
    return slot.c_str();
}

std::size_t ReturnedTexts::ThreadCount() const {
    std::lock_guard<std::mutex> g(g_lock);
    return texts_.size();
}

std::size_t ReturnedTexts::HandlesOfThisThread() {
    if (t_record_ended) return 0;
    std::lock_guard<std::mutex> g(g_lock);
    return t_record.handles.size();
}

std::size_t ReturnedTexts::LiveCount() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_live;
}
