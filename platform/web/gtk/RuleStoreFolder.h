#pragma once
// Inside the WebKitGTK engine only: the folders its content rule store compiles into.
#include <optional>
#include <string>

namespace platform::webkitgtk {

// A compiled content rule is mapped once it is loaded, so nothing of it need stay on disk: each
// compile gets a fresh folder in the temporary folder (TMPDIR, which scripts/run.sh points into
// the run's home), removed as soon as its rule is loaded or has failed. A folder whose compile
// is still on its way when the process ends (a run stopped in its first seconds) is removed at
// the process's exit; only a process killed outright leaves one where TMPDIR says.
std::optional<std::string> makeRuleStoreFolder();
void removeRuleStoreFolder(const std::string& folder);

}  // namespace platform::webkitgtk
