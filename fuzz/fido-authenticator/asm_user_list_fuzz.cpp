// The ASM's reading of the user-name and key-handle entries of a Sign answer: nothing is
// read outside an entry, every name is offered once, and each offered key handle is one of
// the entries' own.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/tlv/TlvDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fidoasm::Bytes value(data, data + size);
    const std::vector<fidoasm::Bytes> entries = fidoasm::TlvDecoder::newDecoder(value).getTlvList(0x3802);
    std::vector<int64_t> stamps;
    for (size_t i = 0; i < entries.size(); ++i) stamps.push_back(static_cast<int64_t>(entries[i].size() % 3));
    auto list = fidoasm::ZOR_FIDO_AsmAuthenticate::makeUserList(entries, stamps);
    if (!list) return 0;
    std::set<std::string> names;
    for (const auto& [name, keyHandle] : *list) {
        if (!names.insert(name).second) __builtin_trap();
        bool found = false;
        for (const auto& entry : entries) {
            auto fields = fidoasm::TlvDecoder::newDecoder(fidoasm::TlvDecoder::newDecoder(entry).getValue(0x3802));
            found = found || fields.getValue(0x2801).value_or(fidoasm::Bytes{}) == keyHandle;
        }
        if (!found) __builtin_trap();
    }
    return 0;
}
