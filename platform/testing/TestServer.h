#pragma once
#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/LocalServer.h"
#include "platform/testing/TlsTestCa.h"

namespace platform::testing {

// How long a test server waits for a request's bytes or for the client to take its reply.
// cpp-httplib's own 5 s is shorter than a TLS hand-shake takes on a machine busy compiling;
// a test that means a time-out uses a peer that never answers instead.
constexpr int kTestServerIoTimeoutSeconds = 120;

// The most a request body to a local server may hold: the tests and scenarios send small JSON
// and forms; a longer body is refused (413) before it is buffered.
constexpr size_t kMaxRequestBodyBytes = 1024 * 1024;

// Starts a test server on 127.0.0.1 with generous time-outs and returns its port once it
// listens (-1 when it could not start; check it with ASSERT_GT).
inline int startTestServer(httplib::Server& server, LocalServerLoop& loop) {
    server.set_read_timeout(kTestServerIoTimeoutSeconds, 0);
    server.set_write_timeout(kTestServerIoTimeoutSeconds, 0);
    return loop.start(server);
}

// A server for the scheme of a test: TLS with the test authority's server certificate for
// "https", plain otherwise.
inline std::unique_ptr<httplib::Server> makeTestServer(const std::string& scheme) {
    if (scheme != "https") return std::make_unique<httplib::Server>();
    const auto& ca = TlsTestCa::shared();
    return std::make_unique<httplib::SSLServer>(ca.certPath.c_str(), ca.keyPath.c_str());
}

}  // namespace platform::testing
