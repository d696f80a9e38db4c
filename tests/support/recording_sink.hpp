// A message sink for tests: every message is recorded instead of shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/message_sink.hpp"

namespace crustdens::test_support {

class RecordingSink : public MessageSink {
public:
    void show(std::string_view text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
};

}  // namespace crustdens::test_support
