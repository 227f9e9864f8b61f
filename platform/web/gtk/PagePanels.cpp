/*
 * Carries a page's script dialogs to the application's client and brings the answers back to
 * WebKitGTK. A shared holder keeps the dialog referenced while a completion is outstanding; the
 * first completion sets the answer and schedules the close, and later ones are logged and ignored.
 * If the last copy of the completion goes uncalled, the holder's destructor schedules the close
 * instead. A leave-page dialog is confirmed here without asking the client.
 */
#include "platform/web/gtk/PagePanels.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Log.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kPanelTag = "webkitgtk";

gboolean closeDialogLater(gpointer dialog) {
    webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(dialog));
    webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog));
    return G_SOURCE_REMOVE;
}

struct DialogHolder {
    explicit DialogHolder(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
    ~DialogHolder() {
        if (!closed) {
            logError(kPanelTag, "a page's panel was never completed; it is declined");
            close();
        }
        webkit_script_dialog_unref(dialog);
    }
    DialogHolder(const DialogHolder&) = delete;
    DialogHolder& operator=(const DialogHolder&) = delete;
    // Only checks; close() is what marks the dialog as answered. Completions call this before
    // setting an answer, so that a second one cannot change it while the close is still pending.
    bool claim() {
        if (closed) {
            logError(kPanelTag, "a page's panel was completed more than once");
            return false;
        }
        return true;
    }
    void close() {
        // Set at once, although the dialog closes later, so the destructor does not close it
        // again. The scheduled call gets its own reference, released in closeDialogLater, because
        // the holder may be gone by then.
        closed = true;
        // In the loop's next turn (the panel may be answered inside the engine's own signal),
        // at the priority of the engine's own work: at the idle priority a page flooding the
        // engine with calls kept the panel, and its page's script, held while the loop was busy.
        g_idle_add_full(G_PRIORITY_DEFAULT, closeDialogLater, webkit_script_dialog_ref(dialog), nullptr);
    }
    WebKitScriptDialog* dialog;
    bool closed = false;
};

}  // namespace

void runPagePanel(WebKitScriptDialog* dialog, WebEngineClient& client, const FrameInfo& frame) {
    auto holder = std::make_shared<DialogHolder>(dialog);
    const char* raw = webkit_script_dialog_get_message(dialog);
    const std::string message = raw ? raw : "";
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            client.runJavaScriptAlert(message, frame, [holder] {
                if (holder->claim()) holder->close();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            client.runJavaScriptConfirm(message, frame, [holder](bool confirmed) {
                if (!holder->claim()) return;
                webkit_script_dialog_confirm_set_confirmed(holder->dialog, confirmed);
                holder->close();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            std::optional<std::string> defaultText;
            // A prompt without a default text reaches the client as no value, distinct from an
            // empty one.
            if (const char* d = webkit_script_dialog_prompt_get_default_text(dialog)) defaultText = d;
            client.runJavaScriptTextInput(message, defaultText, frame, [holder](std::optional<std::string> input) {
                if (!holder->claim()) return;
                // Without input no text is set, which leaves the prompt declined; an empty string
                // is still passed on as an answer.
                if (input) webkit_script_dialog_prompt_set_text(holder->dialog, input->c_str());
                holder->close();
            });
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            holder->close();
            break;
    }
}

}  // namespace platform::webkitgtk
