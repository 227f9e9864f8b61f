// The bounds of what a page's fax requests hold of the program, and the link that carries a
// document to the fax app, made off the main thread.
#include "app/Operations/FaxDocuments.h"

#include <atomic>

#include "platform/foundation/Url.h"

namespace app::fax {
namespace {

std::atomic<size_t> inFlight{0};

}  // namespace

Place::~Place() { inFlight.fetch_sub(1); }

std::shared_ptr<Place> takePlace() {
    size_t now = inFlight.load();
    do {
        if (now >= kDocumentsInFlight) return nullptr;
    } while (!inFlight.compare_exchange_weak(now, now + 1));
    return std::make_shared<Place>();
}

size_t documentsInFlight() { return inFlight.load(); }

Link makeLink(const std::string& prefix, const std::string& toNumber, const std::string& fileName, const std::string& customerCode,
              const platform::Bytes& document) {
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

}  // namespace app::fax
