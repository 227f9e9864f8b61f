#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

namespace fidoasm::testing {

// Collects the log lines written during a test, as the builders' failures show only there.
class AsmMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Log::setSink(
            [this](platform::LogLevel, const std::string&, const std::string& message) { lines.push_back(message); });
    }
    void TearDown() override { platform::Log::setSink(nullptr); }

    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    static std::string text(const std::optional<platform::Bytes>& bytes) {
        return bytes ? platform::textOf(*bytes) : std::string("<none>");
    }

    std::vector<std::string> lines;
};

}  // namespace fidoasm::testing
