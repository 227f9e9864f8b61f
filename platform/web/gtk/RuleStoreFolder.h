#pragma once
// Inside the WebKitGTK engine only: the folders its content rule store compiles into.
#include <optional>
#include <string>

namespace platform::webkitgtk {

// A compiled content rule is mapped once it is loaded, so nothing of it need stay on disk: each
// compile gets a fresh folder in the temporary folder (TMPDIR, which scripts/run.sh points into
// the run's home), removed as soon as its rule is loaded or has failed. A folder whose compile
// is still on its way when the process ends (a run stopped in its first seconds) is removed when
// the process exits normally (exit() or a return from main). A process that ends without its
// exit handlers leaves one where TMPDIR says: one killed outright, and the program's own end by
// _exit, which it takes when it is forced to end (a second stop signal, or a stop not done
// within its grace) and when a stop signal comes once it has said its last word.
std::optional<std::string> makeRuleStoreFolder();
void removeRuleStoreFolder(const std::string& folder);

}  // namespace platform::webkitgtk
