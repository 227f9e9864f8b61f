// The ASM's reader of the authenticator's GetInfo answer: whatever the items claim, it reads
// nothing outside the data, and every authenticator it returns came with a full index and
// metadata and serialises.
#include <cstddef>
#include <cstdint>

#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/tlv/TlvDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fidoasm::Bytes value(data, data + size);
    auto list = fidoasm::ZOR_FIDO_AsmGetInfo::readAuthenticators(value);
    const size_t items = fidoasm::TlvDecoder::newDecoder(value).getTlvList(0x3811).size();
    if (list.size() > items) __builtin_trap();
    for (const auto& info : list) {
        if (!info) __builtin_trap();
        // Texts of the answer are bytes the authenticator wrote: not always UTF-8.
        (void)info->toDictionary().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return 0;
}
