#pragma once

#include <string>
#include <vector>

#include "common/message_sink.hpp"

namespace crustdens::testing {

// Records every message instead of showing it.
class RecordingSink : public MessageSink {
public:
    void show(std::string_view text) override { messages.emplace_back(text); }
    std::vector<std::string> messages;
};

}  // namespace crustdens::testing
