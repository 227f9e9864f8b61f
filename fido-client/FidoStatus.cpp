/*
 * Formats failure statuses and writes the client's log lines under one shared tag.
 */
#include "fido-client/FidoStatus.h"

#include <cstdio>

#include "platform/foundation/Log.h"

namespace fidoclient {

std::string occurredErrorText(uint32_t status) {
    char buffer[48];
    // Short values are padded, so 0x203 becomes "0x00203"; even eight digits fit the buffer.
    std::snprintf(buffer, sizeof buffer, "Occurred an error : 0x%05X", status);
    return buffer;
}

void logOccurredError(uint32_t status) { platform::logError(kFidoLogTag, occurredErrorText(status)); }

void logFido(const std::string& message) { platform::logInfo(kFidoLogTag, message); }

}  // namespace fidoclient
