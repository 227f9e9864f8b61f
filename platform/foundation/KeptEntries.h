#pragma once
// What the program keeps of what pages send stays bounded in count and in bytes, however long
// and however much a page sends (a megabyte a call, for the whole run): the links handed to the
// system (Application), the maker logger's history (VelmoraLogger) and each web view's journal
// (WebView) keep only their latest entries, each of bounded size. Their readers (tests, a
// run's observers) only look at the latest ones, and never at more than a routine value's
// length of a text.
// - A kept text is cut to kKeptTextBytes on a whole UTF-8 character (Korean text stays whole),
//   with a mark of its true length ("abc... (1048576 bytes)", as cutText): far above any
//   routine value (the longest the tests and scenarios keep are about 1 KiB: a log line of a
//   refused call, itself cut; a partner app's link and a script of 640 bytes), far below a
//   page's megabytes.
// - KeptEntries holds at most its count of entries and its budget of bytes, as its owner counts
//   each entry's, the oldest going first; the newest entry stays whatever its size, so that a
//   reader always finds the last thing that happened.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Log.h"

namespace platform {

inline constexpr size_t kKeptTextBytes = 16 * 1024;

inline std::string keptText(std::string_view text) { return cutText(text, kKeptTextBytes); }

template <class T>
class KeptEntries {
public:
    // maxCount 0: no bound in count (the bytes' bound stays).
    KeptEntries(size_t maxCount, size_t maxBytes) : maxCount_(maxCount), maxBytes_(maxBytes) {}

    // `bytes`: what the entry holds, as its owner counts it.
    void push(T entry, size_t bytes) {
        entries_.push_back(std::move(entry));
        sizes_.push_back(bytes);
        bytes_ += bytes;
        while (entries_.size() > 1 && ((maxCount_ > 0 && entries_.size() > maxCount_) || bytes_ > maxBytes_)) {
            bytes_ -= sizes_.front();
            sizes_.pop_front();
            entries_.pop_front();
        }
    }

    // For the entries pushed from now on.
    void setMaxCount(size_t maxCount) { maxCount_ = maxCount; }

    // Oldest first.
    const std::deque<T>& entries() const { return entries_; }
    // The entry at `index` (oldest first), for its owner to change what it says without changing
    // how many bytes it holds.
    T& at(size_t index) { return entries_.at(index); }
    size_t bytes() const { return bytes_; }
    void clear() {
        entries_.clear();
        sizes_.clear();
        bytes_ = 0;
    }

private:
    size_t maxCount_;
    size_t maxBytes_;
    std::deque<T> entries_;
    std::deque<size_t> sizes_;
    size_t bytes_ = 0;
};

}  // namespace platform
