#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// Byte encodings of text; conversion goes through iconv. MacKorean has no converter in
// glibc and is approximated with EUC-KR, which has the same bytes for KS X 1001 Hangul.
enum class TextEncoding { Utf8, Latin1, Cp949, EucKr, MacKorean };

// Bytes in the given encoding -> UTF-8 text. None when the bytes are not valid in it.
PLATFORM_EXPORT std::optional<std::string> decodeText(const Bytes& bytes, TextEncoding encoding);
// UTF-8 text -> bytes in the given encoding. None when the text is not valid UTF-8 or a
// character has no representation in the encoding.
PLATFORM_EXPORT std::optional<Bytes> encodeText(std::string_view utf8, TextEncoding encoding);

// ASCII letters in upper case; every other byte (Korean text too) as it is.
PLATFORM_EXPORT std::string asciiUpper(std::string text);
// Whether two texts are equal once ASCII letters are compared without case.
PLATFORM_EXPORT bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform
