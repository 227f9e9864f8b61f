/*
 * Keeps the one process-wide operation starter behind a mutex, so installing and fetching may
 * happen on different threads.
 */
#include "fido-client/ClientSeams.h"

#include <mutex>

namespace fidoclient {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<ZOR_FIDO_ClientOperationStarter> starter;
};

Installed& seams() {
    static Installed instance;
    return instance;
}

}  // namespace

void ZOR_FIDO_ClientOperationStarter::install(std::shared_ptr<ZOR_FIDO_ClientOperationStarter> starter) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().starter = std::move(starter);
}

// Null until the first install. The caller shares ownership, so its starter survives a later
// install.
std::shared_ptr<ZOR_FIDO_ClientOperationStarter> ZOR_FIDO_ClientOperationStarter::installed() {
    std::lock_guard<std::mutex> lock(seams().mutex);
    return seams().starter;
}

}  // namespace fidoclient
