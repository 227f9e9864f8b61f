// Under LeakSanitizer (the sanitizer builds): what the toolkit, fonts, accessibility bus
// and script engine keep for the life of the process once a window was opened is not a
// leak of ours. Every program and test that links the engine picks this list up.
#include "platform/PlatformExport.h"

extern "C" PLATFORM_EXPORT const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n";
}
