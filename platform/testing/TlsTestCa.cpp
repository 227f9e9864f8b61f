#define OPENSSL_API_COMPAT 30000
#define OPENSSL_NO_DEPRECATED
#include "platform/testing/TlsTestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace platform::testing {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// `names`: the subject alternative names of a server certificate; `validFrom`, `validTo`:
// seconds from now.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool isCa,
                      const char* names = "DNS:localhost,IP:127.0.0.1", long validFrom = -3600,
                      long validTo = 7L * 24 * 3600) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert), validTo);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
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
    check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open file");
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "write PEM");
}

struct Holder {
    TlsTestCa ca;
    Holder() {
        // In TMPDIR when it is set: the local servers of a run keep theirs in the run's home.
        std::error_code noTemporaryFolder;
        std::filesystem::path base = std::filesystem::temp_directory_path(noTemporaryFolder);
        if (noTemporaryFolder) base = "/tmp";
        std::string pattern = (base / "velmora-tls-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        ca.folder = pattern;
        ca.caPath = ca.folder + "/ca.pem";
        ca.certPath = ca.folder + "/server.pem";
        ca.keyPath = ca.folder + "/server-key.pem";
        ca.otherHostCertPath = ca.folder + "/other-host.pem";
        ca.expiredCertPath = ca.folder + "/expired.pem";
        EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
        EVP_PKEY* serverKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
        check(caKey && serverKey, "keygen");
        X509* caCert = makeCertificate(caKey, "Velmora Test CA", nullptr, nullptr, 1, true);
        X509* serverCert = makeCertificate(serverKey, "localhost", caCert, caKey, 2, false);
        writePem(ca.caPath, caCert, nullptr);
        writePem(ca.certPath, serverCert, nullptr);
        writePem(ca.keyPath, nullptr, serverKey);
        // Signed by the same authority, with the same key, and still not for this server.
        X509* otherHost = makeCertificate(serverKey, "elsewhere.test", caCert, caKey, 3, false, "DNS:elsewhere.test");
        X509* expired = makeCertificate(serverKey, "localhost", caCert, caKey, 4, false, "DNS:localhost,IP:127.0.0.1",
                                        -14L * 24 * 3600, -7L * 24 * 3600);
        writePem(ca.otherHostCertPath, otherHost, nullptr);
        writePem(ca.expiredCertPath, expired, nullptr);
        for (int i = 0; i < 2; ++i) {
            ca.renewedCertPaths[i] = ca.folder + "/renewed-" + std::to_string(i + 1) + ".pem";
            X509* renewed = makeCertificate(serverKey, "localhost", caCert, caKey, 5 + i, false);
            writePem(ca.renewedCertPaths[i], renewed, nullptr);
            X509_free(renewed);
        }
        for (int i = 0; i < 16; ++i) {
            EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
            check(key != nullptr, "keygen");
            X509* fresh = makeCertificate(key, "localhost", caCert, caKey, 7 + i, false);
            ca.freshCertPaths.push_back(ca.folder + "/fresh-" + std::to_string(i + 1) + ".pem");
            ca.freshKeyPaths.push_back(ca.folder + "/fresh-" + std::to_string(i + 1) + "-key.pem");
            writePem(ca.freshCertPaths.back(), fresh, nullptr);
            writePem(ca.freshKeyPaths.back(), nullptr, key);
            X509_free(fresh);
            EVP_PKEY_free(key);
        }
        X509_free(otherHost);
        X509_free(expired);
        X509_free(serverCert);
        X509_free(caCert);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(caKey);
        FILE* f = std::fopen(ca.caPath.c_str(), "r");
        char buffer[4096];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        ca.caPem.assign(buffer, n);
    }
    ~Holder() {
        std::error_code ignored;
        std::filesystem::remove_all(ca.folder, ignored);
    }
};

}  // namespace

const TlsTestCa& TlsTestCa::shared() {
    static Holder holder;
    return holder.ca;
}

}  // namespace platform::testing
