#include "platform/web/gtk/CertificateTrust.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/web/gtk/BridgeSender.h"

namespace platform::webkitgtk {

namespace {

// Refusals of frames' and requests' certificates told in this program.
size_t resourceRefusalsTold = 0;

// What is wrong with a server's certificate, in words for the log.
std::string certificateProblems(GTlsCertificateFlags flags) {
    static const std::pair<GTlsCertificateFlags, const char*> kWords[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its authority is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is not for this host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it is revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
    };
    std::string words;
    for (const auto& [flag, word] : kWords)
        if (flags & flag) words += (words.empty() ? "" : ", ") + std::string(word);
    return words.empty() ? "it cannot be verified" : words;
}

// What is wrong with a certificate the engine refused for host:port once the CA certificates
// of `bundle` are trusted too; none (0) when it is trusted then. The engine has already tried
// it against the system's own authorities, so only the added ones are left to try.
GTlsCertificateFlags problemsWithAddedCa(const std::string& bundle, GTlsCertificate* certificate, const std::string& host,
                                         int port) {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(bundle.c_str(), &error);
    if (!database) {
        if (error) g_error_free(error);
        return G_TLS_CERTIFICATE_UNKNOWN_CA;
    }
    GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
    auto flags = g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                             nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    if (error) {
        flags = static_cast<GTlsCertificateFlags>(flags | G_TLS_CERTIFICATE_GENERIC_ERROR);
        g_error_free(error);
    }
    g_object_unref(identity);
    g_object_unref(database);
    return flags;
}

// The certificate's own bytes (DER), as the engine tells one certificate from another.
std::string derOf(GTlsCertificate* certificate) {
    GByteArray* der = nullptr;
    if (certificate) g_object_get(certificate, "certificate", &der, nullptr);
    if (!der) return {};
    std::string bytes(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
    return bytes;
}

}  // namespace

void CertificateTrust::navigationStarted() {
    accepted_ = false;
    trustedAgain_ = 0;
    madeAgainAfterCancel_ = 0;
}

void CertificateTrust::forgetRetry() { retry_.reset(); }

bool CertificateTrust::certificateRefused(ViewLines& lines, WebKitWebView* view, const std::string& uri,
                                          GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                          const std::function<Load()>& settle) {
    const auto url = Url::parse(uri);
    const std::string host = url ? url->host : std::string();
    const int port = url ? url->effectivePort().value_or(443) : 443;
    const std::string bundle = HttpSession::addedCaBundle();
    GTlsCertificateFlags problems = errors;
    if (!bundle.empty() && certificate && !host.empty()) problems = problemsWithAddedCa(bundle, certificate, host, port);
    const std::string who = "the certificate of " + (host.empty() ? std::string("a page") : host);
    if (problems) {
        std::string hint;
        if (bundle.empty() && (problems & G_TLS_CERTIFICATE_UNKNOWN_CA))
            hint = " (VELMORA_CA_BUNDLE names a CA to trust beside the system's)";
        lines.tell(LogLevel::Warning, who + " is refused: " + certificateProblems(problems) + hint);
        return false;
    }
    const Load load = settle();
    // Refused once more after it was trusted: a connection the engine began before the
    // allowance took (its check ran first), or another certificate of the host's that the
    // added CA vouches for too. Trusted as well, a few times over. The host's next navigation
    // may be given such a connection too (after a form's load that trusted the certificate, as
    // the engine's own network layer hands a new load a connection it opened ahead): a
    // certificate already trusted for the host is refused once more, not trusted anew.
    constexpr int kMostTimesAgain = 3;
    auto known = std::make_pair(host, derOf(certificate));
    const bool trustedBefore = std::find(trusted_.begin(), trusted_.end(), known) != trusted_.end();
    const bool again = load.underWay && (accepted_ || trustedBefore);
    if (again && trustedAgain_ == kMostTimesAgain) {
        lines.tell(LogLevel::Warning, who + " is refused: the engine refused it again once it was trusted");
        return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    if (!trustedBefore) {
        constexpr size_t kMostKept = 16;
        if (trusted_.size() == kMostKept) trusted_.pop_front();
        trusted_.push_back(std::move(known));
    }
    if (!load.underWay || load.call || load.method != "GET") {
        // A form's body cannot be sent again; the next load of the host goes through.
        lines.tell(LogLevel::Warning, who + " is trusted through the added CA from now on; this load (" +
                                          (load.method.empty() ? std::string("?") : load.method) +
                                          ") is not made again");
        return false;
    }
    if (again) {
        ++trustedAgain_;
        lines.tell(LogLevel::Warning, who + " was refused once more after it was trusted (a connection begun before, "
                                            "or another certificate the added CA vouches for); the page is loaded again");
    } else {
        lines.tell(LogLevel::Info, who + " is trusted through the added CA; the page is loaded again");
    }
    accepted_ = true;
    retry_ = Retry{uri, false};
    return true;
}

void CertificateTrust::resourceRefused(ViewLines& lines, const std::string& uri, GTlsCertificate* certificate,
                                       GTlsCertificateFlags errors) {
    // A page's images alone may be many.
    constexpr size_t kMostHostsTold = 16;
    const auto url = Url::parse(uri);
    const std::string host = url ? url->host : std::string();
    // Two widgets of one host differ by their ports.
    const std::string where = host.empty() ? std::string("a page") : hostAndPortForLog(uri);
    if (hostsTold_.size() == kMostHostsTold || !hostsTold_.insert(where).second) return;
    ++resourceRefusalsTold;
    const int port = url ? url->effectivePort().value_or(443) : 443;
    const std::string bundle = HttpSession::addedCaBundle();
    GTlsCertificateFlags problems = errors;
    if (!bundle.empty() && certificate && !host.empty()) problems = problemsWithAddedCa(bundle, certificate, host, port);
    std::string why = "only the added CA vouches for it, whose word the engine takes for a host once one of its pages is "
                      "loaded in the view";
    if (problems) {
        why = certificateProblems(problems);
        if (bundle.empty() && (problems & G_TLS_CERTIFICATE_UNKNOWN_CA))
            why += " (VELMORA_CA_BUNDLE names a CA to trust beside the system's)";
    }
    // The same host at the next page's commit is summed.
    lines.tell(LogLevel::Warning, "the certificate of " + where + " is refused: " + why +
                                      " (a frame or a request of the page; nothing of it reached its server)");
}

size_t CertificateTrust::resourceRefusalsToldForTesting() { return resourceRefusalsTold; }

// Every cancel of ours (a stop, another load, a call, a time-out) is the engine's own
// WEBKIT_NETWORK_ERROR_CANCELLED. The network layer's G_IO_ERROR_CANCELLED before anything
// committed is the engine's alone: on a busy machine it ends some https loads so, before their
// certificate is checked (about 1 in 15 of the loads of a page whose certificate it refuses,
// in a small WebKitGTK program with 14 busy cores, none of 300 once it was trusted; in this
// program's tests twice in a row too), so that the added CA is never offered the certificate
// and the log cannot say why it was refused. A GET is made again, up to three times; no
// request of it reached the server.
bool CertificateTrust::madeAgainAfterItsOwnCancel(ViewLines& lines, const Load& load, WebKitLoadEvent event,
                                                  const std::string& url, const GError* error) {
    if (!error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    constexpr int kMostTimes = 3;
    if (!load.underWay || load.committed || load.timedOut || madeAgainAfterCancel_ == kMostTimes || load.call)
        return false;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return false;
    if (load.method != "GET" || schemeOf(url) != "https") return false;
    lines.tell(LogLevel::Warning, "the engine cancelled the load of " + pageForLog(url) +
                                      " by itself before its certificate was checked; the page is loaded again");
    ++madeAgainAfterCancel_;
    retry_ = Retry{url, false};
    return true;
}

std::optional<std::string> CertificateTrust::retryDue() {
    if (!retry_ || retry_->made) return std::nullopt;
    retry_->made = true;
    return retry_->url;
}

bool CertificateTrust::retryLoadStarted() {
    if (!retry_ || !retry_->made) return false;
    retry_.reset();
    return true;
}

bool CertificateTrust::isRetry(const std::string& url) const { return retry_ && retry_->made && retry_->url == url; }

}  // namespace platform::webkitgtk
