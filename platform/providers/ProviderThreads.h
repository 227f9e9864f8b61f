#pragma once
#include <functional>
#include <string>

namespace platform {

// Where an outside client calls its completions: the main queue, or one of its own
// threads. Tests choose, to play both.
enum class CompletionThread { Main, Background };

// Runs the block later on the chosen thread, as the page's call that the caller serves (kept on
// its way until the block has run: CallWork.h).
void deliverOn(CompletionThread thread, std::function<void()> block);

// An error of an outside client: its code and its localised description.
struct ProviderError {
    int code = 0;
    std::string localizedDescription;
};

}  // namespace platform
