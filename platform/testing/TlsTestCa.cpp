// Makes one throw-away certificate authority and the server certificates it signs, and offers them
// as PEM text and as paths of memory files. The first call of shared() constructs a static Holder,
// whose constructor does the work: makeCertificate() builds and signs, pemOf() turns the result
// into text, memoryFile() gives the text a path. The authority has to exist before the others,
// which take their issuer name, key identifier and signature from it. The two macros must stand
// ahead of the OpenSSL headers, which read them.
#define OPENSSL_API_COMPAT 30000
#define OPENSSL_NO_DEPRECATED
#include "platform/testing/TlsTestCa.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace platform::testing {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// VALUE is in the syntax of OpenSSL's extension configuration, such as "critical,CA:TRUE". The
// context says who is subject and who is issuer: "hash" is computed from the subject's key,
// "keyid" is taken from the issuer.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // CTX starts uninitialised; this clears its configuration database, so VALUE must be complete
    // in itself and cannot refer to a section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext() stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// `names`: the subject alternative names of a server certificate; `validFrom`, `validTo`:
// seconds from now.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool isCa,
                      const char* names = "DNS:localhost,IP:127.0.0.1", long validFrom = -3600,
                      long validTo = 7L * 24 * 3600) {
    // The caller owns the result. With a null issuer the certificate signs itself: its own name,
    // identifier and key serve as the issuer's.
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert), validTo);
    X509_set_pubkey(cert, key);
    // This points into the certificate, so the entries added below land there directly and the
    // name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // The subject's identifier goes first: a self-signed certificate is its own issuer, and
    // "keyid:always" then needs it to be there already.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, names);
    }
    // Signing stays last because the signature covers everything set above. X509_sign() returns
    // the signature's size, hence the test for more than 0.
    check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// The PEM text of a certificate, or of a private key when CERT is null.
std::string pemOf(X509* cert, EVP_PKEY* key) {
    BIO* out = BIO_new(BIO_s_mem());
    check(out != nullptr, "BIO_new");
    // The key is written without a cipher, so a server loads it without a passphrase.
    bool ok = cert ? PEM_write_bio_X509(out, cert) == 1
                   : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // DATA points into the BIO's own buffer, so the text is copied out before BIO_free(). A failed
    // write becomes an empty text, which the check below rejects.
    std::string text = ok && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
    BIO_free(out);
    check(!text.empty(), "write PEM");
    return text;
}

// A file of memory holding TEXT, by a name this process opens it by. Never closed: it lives
// as long as the process, and no more.
std::string memoryFile(const std::string& name, const std::string& text) {
    // The name is only a label and need not be unique; the descriptor's number makes the path.
    // MFD_CLOEXEC keeps the file from programs started by exec.
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
    check(fd >= 0, "memfd_create");
    // write() may take only part of the text, so each round goes on from what is already written.
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write a file of memory");
        written += static_cast<size_t>(n);
    }
    // Opening this path gives a fresh offset at the start, although FD itself stands at the end
    // after the writes.
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string writePem(const std::string& name, X509* cert, EVP_PKEY* key) {
    return memoryFile("velmora-test-ca-" + name, pemOf(cert, key));
}

struct Holder {
    TlsTestCa ca;
    Holder() {
        EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
        EVP_PKEY* serverKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
        check(caKey && serverKey, "keygen");
        X509* caCert = makeCertificate(caKey, "Velmora Test CA", nullptr, nullptr, 1, true);
        X509* serverCert = makeCertificate(serverKey, "localhost", caCert, caKey, 2, false);
        ca.caPem = pemOf(caCert, nullptr);
        ca.caPath = memoryFile("velmora-test-ca-ca.pem", ca.caPem);
        ca.certPath = writePem("server.pem", serverCert, nullptr);
        ca.keyPath = writePem("server-key.pem", nullptr, serverKey);
        // Signed by the same authority, with the same key, and still not for this server.
        X509* otherHost = makeCertificate(serverKey, "elsewhere.test", caCert, caKey, 3, false, "DNS:elsewhere.test");
        // Valid from 14 days ago until 7 days ago, so only the dates set it apart from the
        // server's certificate.
        X509* expired = makeCertificate(serverKey, "localhost", caCert, caKey, 4, false, "DNS:localhost,IP:127.0.0.1",
                                        -14L * 24 * 3600, -7L * 24 * 3600);
        ca.otherHostCertPath = writePem("other-host.pem", otherHost, nullptr);
        ca.expiredCertPath = writePem("expired.pem", expired, nullptr);
        for (int i = 0; i < 2; ++i) {
            // Serials must differ within one issuer: 5 + i gives 5 and 6, 7 + i below gives 7 to
            // 22, and the sites' certificate takes 23.
            X509* renewed = makeCertificate(serverKey, "localhost", caCert, caKey, 5 + i, false);
            ca.renewedCertPaths[i] = writePem("renewed-" + std::to_string(i + 1) + ".pem", renewed, nullptr);
            X509_free(renewed);
        }
        for (int i = 0; i < 16; ++i) {
            EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
            check(key != nullptr, "keygen");
            X509* fresh = makeCertificate(key, "localhost", caCert, caKey, 7 + i, false);
            ca.freshCertPaths.push_back(writePem("fresh-" + std::to_string(i + 1) + ".pem", fresh, nullptr));
            ca.freshKeyPaths.push_back(writePem("fresh-" + std::to_string(i + 1) + "-key.pem", nullptr, key));
            X509_free(fresh);
            EVP_PKEY_free(key);
        }
        std::string siteHosts = "DNS:localhost,IP:127.0.0.1";
        // Appends ",DNS:h1.localhost" and so on up to kSiteHosts, in the comma-separated form the
        // extension's value takes.
        for (int i = 1; i <= TlsTestCa::kSiteHosts; ++i) siteHosts += ",DNS:h" + std::to_string(i) + ".localhost";
        X509* sitesCert = makeCertificate(serverKey, "localhost", caCert, caKey, 23, false, siteHosts.c_str());
        ca.siteHostsCertPath = writePem("site-hosts.pem", sitesCert, nullptr);
        X509_free(sitesCert);
        X509_free(otherHost);
        X509_free(expired);
        X509_free(serverCert);
        X509_free(caCert);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(caKey);
    }
};

}  // namespace

const TlsTestCa& TlsTestCa::shared() {
    // The language lets one thread construct this while others wait. If the constructor throws,
    // the static stays unconstructed and the next call tries again.
    static Holder holder;
    return holder.ca;
}

}  // namespace platform::testing
