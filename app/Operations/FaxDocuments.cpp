// The bounds of what a page's fax requests hold of the program beside their call's hold: the
// stored documents, and the link that carries a document to the fax app, made off the main thread.
#include "app/Operations/FaxDocuments.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "app/AppLog.h"
#include "platform/foundation/Url.h"
#include "platform/maker/OperationHolds.h"

namespace app::fax {
namespace {

constexpr const char kOperation[] = "fileDownAndSendFaxWithParams";

std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& linkObserver() {
    static std::function<void()> observer;
    return observer;
}

}  // namespace

void refuseDocumentsPastTheirBound() {
    const auto* row = platform::OperationHolds::rowOf(kOperation);
    const size_t atOnce = row ? row->atOnce : 0;
    platform::OperationHolds::setRefusal(kOperation, [atOnce](const platform::OperationHolds::Arguments&) {
        APP_PRINT("Error!! %zu fax documents are on their way already", atOnce);
    });
}

void keepLatestDocuments(const std::string& folder, const std::string& written) {
    namespace stdfs = std::filesystem;
    std::error_code error;
    struct Stored {
        stdfs::file_time_type time;
        std::string name;
    };
    std::vector<Stored> others;
    stdfs::file_time_type newest = stdfs::file_time_type::min();
    for (stdfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind;
        if (!entry->is_regular_file(kind)) continue;
        std::string name = entry->path().filename().string();
        if (name == written) continue;
        const auto time = stdfs::last_write_time(entry->path(), kind);
        if (kind) continue;
        newest = std::max(newest, time);
        others.push_back({time, std::move(name)});
    }
    const stdfs::path writtenPath = stdfs::path(folder) / written;
    const auto writtenTime = stdfs::last_write_time(writtenPath, error);
    if (!error && !others.empty() && writtenTime <= newest)
        stdfs::last_write_time(writtenPath, newest + std::chrono::nanoseconds(1), error);
    if (others.size() < kDocumentsKept) return;
    std::sort(others.begin(), others.end(),
              [](const Stored& a, const Stored& b) { return a.time != b.time ? a.time < b.time : a.name < b.name; });
    for (size_t i = 0; i + kDocumentsKept <= others.size(); ++i) stdfs::remove(stdfs::path(folder) / others[i].name, error);
}

Link makeLink(const std::string& prefix, const std::string& toNumber, const std::string& fileName, const std::string& customerCode,
              const platform::Bytes& document) {
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = linkObserver();
    }
    if (observer) observer();
    // Percent-encoding goes character by character, so the query's pieces are encoded apart and
    // the document's base64 (letters, digits, "+", "/", "=", all in the set) goes in as it is:
    // the same link as the whole query encoded, without copies of the document's size.
    auto encoded = [](const std::string& text) { return platform::percentEncode(text, platform::CharSet::UrlQueryAllowed); };
    Link link;
    std::string query;
    if (!toNumber.empty()) query += "toNumber=" + toNumber;
    std::string data;
    if (!fileName.empty()) {
        if (!query.empty()) query += "&";
        query += "fileName=" + fileName + "&fileData=";
        data = platform::base64Encode(document);
    }
    std::string rest;
    if (!customerCode.empty()) rest = (query.empty() ? "" : "&") + std::string("customerCode=") + customerCode;
    const std::string head = prefix + encoded(query);
    const std::string tail = encoded(rest);
    link.text.reserve(head.size() + data.size() + tail.size());
    link.text += head;
    link.text += data;
    link.text += tail;
    link.formsUrl = platform::Url::parse(link.text).has_value();
    return link;
}

void setLinkObserverForTesting(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(observerMutex());
    linkObserver() = std::move(observer);
}

}  // namespace app::fax
