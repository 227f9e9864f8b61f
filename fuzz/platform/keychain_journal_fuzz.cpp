// The keychain journal's framing read back from any file: the complete records found, framed
// again, give back exactly the file's first completeBytes bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/security/KeychainJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzing::makeTempFolder() + "/journal";
    const platform::Bytes input(data, data + size);
    if (!platform::fs::writeFileAtomic(path, input, false)) return 0;
    const auto contents = platform::KeychainJournal::read(path);
    platform::Bytes framed;
    for (const auto& record : contents.records) {
        const uint32_t length = static_cast<uint32_t>(record.size());
        for (int i = 0; i < 4; ++i) framed.push_back(static_cast<uint8_t>(length >> (8 * i)));
        framed.insert(framed.end(), record.begin(), record.end());
    }
    if (framed.size() != contents.completeBytes || contents.completeBytes > size) std::abort();
    if (!std::equal(framed.begin(), framed.end(), input.begin())) std::abort();
    if (contents.tornTail != (contents.completeBytes < size)) std::abort();
    return 0;
}
