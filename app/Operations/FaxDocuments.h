#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace app::fax {

// What a page's fax requests may hold of the program, whatever it asks for: a document is at most
// kDocumentMaxBytes, at most kDocumentsInFlight are on their way at once (from the request until
// its hand-off ends), and the link that carries a document is made off the main thread.
//
// A fax is a few pages of black-and-white image, some tens of KB a page as a fax's TIFF or a PDF
// of it: 4 MiB holds far more pages than a fax is sent with. Its link is about 5.6 MB (base64),
// made in some tens of milliseconds; two at once bound what the program holds for faxes to two
// documents and their links, while a patient who taps again before the first is sent is served.
inline constexpr size_t kDocumentMaxBytes = 4 * 1024 * 1024;
inline constexpr size_t kDocumentsInFlight = 2;

// One document's place among those on their way; the place is free again once the last holder
// lets it go, however its road ends.
class Place {
public:
    Place() = default;
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
};

// A place, or none while kDocumentsInFlight documents are on their way. Any thread.
std::shared_ptr<Place> takePlace();
size_t documentsInFlight();

// The link to the fax app for a stored document: its prefix (the app's, read on the main
// thread), then the query of the number, the file name with the document as standard base64, and
// the customer code (each pair only when its value is not empty), percent-encoded with the URL
// query character set, which the base64 text passes unchanged. `formsUrl` says whether the link
// parses as a URL. Any thread.
struct Link {
    std::string text;
    bool formsUrl = false;
};
Link makeLink(const std::string& prefix, const std::string& toNumber, const std::string& fileName,
              const std::string& customerCode, const platform::Bytes& document);

}  // namespace app::fax
