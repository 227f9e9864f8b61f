#pragma once
// Inside the WebKitGTK engine only: a page's panels (alert, confirm, prompt, leave-page).
#include <webkit2/webkit2.h>

#include "platform/web/WebEngine.h"

namespace platform::webkitgtk {

// A page's alert, confirm and prompt go to the application, and the engine's panel is closed
// exactly once: by the application's completion, or declined when the application lets the
// completion go without calling it, so that a page never waits for ever on a panel. The engine
// must not be told while it is still asking, so the close always comes in a later turn of the
// loop. (The engine itself declines a panel released unclosed, with the same answer: false for a
// confirm, null for a prompt, never its default text; the close here keeps that ours, and logs
// it.) The application has no leave-page question: the page may always be left.
void runPagePanel(WebKitScriptDialog* dialog, WebEngineClient& client, const FrameInfo& frame);

}  // namespace platform::webkitgtk
