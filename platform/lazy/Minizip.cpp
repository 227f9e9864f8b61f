// minizip, for the positioning library's collected-data archives.
#include <minizip/zip.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
// Holds the one handle that the wrappers below share; constinit guarantees it is set up without
// start-up code.
constinit platform::LazyLibrary minizipLibrary{VELMORA_SONAME_MINIZIP};
}  // namespace

// An archive is written in this order: open it, then for each entry open, write and close, and
// finally zipClose, which writes the central directory that readers need. zipOpen64 returns null
// on failure, so its result has to be checked before the other calls.
VELMORA_LAZY(minizipLibrary, zipFile, zipOpen64, (const void* pathname, int append), (pathname, append))
VELMORA_LAZY(minizipLibrary, int, zipOpenNewFileInZip64,
             (zipFile file, const char* filename, const zip_fileinfo* zipfi, const void* extrafield_local,
              uInt size_extrafield_local, const void* extrafield_global, uInt size_extrafield_global,
              const char* comment, int method, int level, int zip64),
             (file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
              size_extrafield_global, comment, method, level, zip64))
VELMORA_LAZY(minizipLibrary, int, zipWriteInFileInZip, (zipFile file, const void* buf, unsigned len), (file, buf, len))
VELMORA_LAZY(minizipLibrary, int, zipCloseFileInZip, (zipFile file), (file))
VELMORA_LAZY(minizipLibrary, int, zipClose, (zipFile file, const char* global_comment), (file, global_comment))
