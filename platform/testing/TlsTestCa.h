#pragma once
#include <string>
#include <vector>

namespace platform::testing {

// A throw-away certificate authority and a server certificate it signed, for TLS tests
// (a cpp-httplib SSLServer on 127.0.0.1 plus HttpSession::setCaBundle(caPath)).
// Generated with libcrypto on first use, once per test process. Its rule: nothing of it is on
// a disk, the private keys least of all, so that nothing of it outlives the process however
// that ends (a suite killed at its time-out too). Each path names a file of memory that only
// this process opens by it (/proc/self/fd/N), gone with the process. The server certificate
// names "localhost" and 127.0.0.1.
struct TlsTestCa {
    std::string caPath;      // CA certificate, PEM: what a client is told to trust
    std::string certPath;    // server certificate, PEM
    std::string keyPath;     // server private key, PEM
    // Server certificates the authority signed for the same key that a client still refuses
    // on 127.0.0.1: one names only "elsewhere.test", the other expired a week ago.
    std::string otherHostCertPath;
    std::string expiredCertPath;
    // Two more the authority signed for the same names and key (a server's renewed ones): a
    // client that trusts the authority takes them as it takes certPath.
    std::string renewedCertPaths[2];
    // Sixteen more the authority signed for the same names, each for a key of its own (PEM
    // beside it in freshKeyPaths): a server that shows a new one on every connection.
    std::vector<std::string> freshCertPaths, freshKeyPaths;
    // For the same key, naming also the hosts h1.localhost to h20.localhost: each a site of its
    // own, all of them this machine (libcurl and GLib take any name below "localhost" for it).
    std::string siteHostsCertPath;
    static constexpr int kSiteHosts = 20;
    std::string caPem;

    static const TlsTestCa& shared();
};

}  // namespace platform::testing
