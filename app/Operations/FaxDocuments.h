#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace app::fax {

// What a page's fax requests may hold of the program, whatever it asks for. How many are on
// their way at once, from the request until its hand-off ends, and the download's deadline are
// the operation's row of the bridge's table (platform/maker/OperationHolds.cpp): the call's hold
// goes with the download, the link's making and the hand-off. Here: a document is at most
// kDocumentMaxBytes, the folder keeps the latest kDocumentsKept documents, and the link that
// carries a document is made off the main thread.
//
// A fax is a few pages of black-and-white image, some tens of KB a page as a fax's TIFF or a PDF
// of it: 4 MiB holds far more pages than a fax is sent with. Its link is about 5.6 MB (base64),
// made in some tens of milliseconds. A stored document is needed only until its link is made:
// the latest few stay for a patient who sends one again, never more than a bounded folder.
inline constexpr size_t kDocumentMaxBytes = 4 * 1024 * 1024;
inline constexpr size_t kDocumentsKept = 8;

// A call past the documents on their way fails as a download does: a line, nothing more. Set by
// the controller that serves the page's calls.
void refuseDocumentsPastTheirBound();

// Once `written` (a name in the folder) is stored: it becomes the folder's newest document and
// the oldest go until kDocumentsKept are left. The order is the files' modification times, each
// new document's set past every other's, so that documents written within one tick of the file
// system's clock keep the order they were written in, from one run to the next. On the thread
// that writes the documents.
void keepLatestDocuments(const std::string& folder, const std::string& written);

// The link to the fax app for a stored document: its prefix (the app's, read on the main
// thread), then the query of the number, the file name with the document as standard base64, and
// the customer code (each pair only when its value is not empty), percent-encoded with the URL
// query character set, which the base64 text passes unchanged. `formsUrl` says whether the link
// parses as a URL. Any thread but the main one: its time is the document's size.
struct Link {
    std::string text;
    bool formsUrl = false;
};
Link makeLink(const std::string& prefix, const std::string& toNumber, const std::string& fileName,
              const std::string& customerCode, const platform::Bytes& document);
// Told as each link is made, on the thread that makes it; empty: none.
void setLinkObserverForTesting(std::function<void()> observer);

}  // namespace app::fax
