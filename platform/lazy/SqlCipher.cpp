// SQLCipher, for the health database and the authenticator's registrations.
#include <sqlite3.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
// One object stands behind all the entry points below, so they share a single library. Because it
// is constinit, an initializer that needed code to run at start-up would fail to compile, and a
// database opened from another file's static constructor still finds the object ready.
constinit platform::LazyLibrary sqlcipherLibrary{VELMORA_SONAME_SQLCIPHER};
}  // namespace

// Each entry gives the return type, name, parameters and then the parameter names again as
// arguments. The types must agree with sqlite3.h, since two C functions of one name cannot differ
// in signature. The argument order is not protected in that way: in sqlite3_bind_int, index and
// value are both int, so swapping them would still compile. Callers open first and give
// sqlite3_key before any statement reads the database. Bound parameters count from 1 but result
// columns from 0, and text from sqlite3_column_text must be copied before the next step, reset or
// finalize.
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_open, (const char* name, sqlite3** db), (name, db))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_open_v2, (const char* name, sqlite3** db, int flags, const char* vfs),
             (name, db, flags, vfs))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_key, (sqlite3 * db, const void* key, int size), (db, key, size))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_close, (sqlite3 * db), (db))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_changes, (sqlite3 * db), (db))
VELMORA_LAZY(sqlcipherLibrary, const char*, sqlite3_errmsg, (sqlite3 * db), (db))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_exec,
             (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* context, char** error),
             (db, sql, callback, context, error))
VELMORA_LAZY(sqlcipherLibrary, void, sqlite3_free, (void* memory), (memory))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_prepare_v2,
             (sqlite3 * db, const char* sql, int size, sqlite3_stmt** statement, const char** tail),
             (db, sql, size, statement, tail))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_step, (sqlite3_stmt * statement), (statement))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_reset, (sqlite3_stmt * statement), (statement))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_bind_double, (sqlite3_stmt * statement, int index, double value),
             (statement, index, value))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_bind_int, (sqlite3_stmt * statement, int index, int value),
             (statement, index, value))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value),
             (statement, index, value))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_bind_null, (sqlite3_stmt * statement, int index), (statement, index))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_bind_text,
             (sqlite3_stmt * statement, int index, const char* text, int size, void (*release)(void*)),
             (statement, index, text, size, release))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))
VELMORA_LAZY(sqlcipherLibrary, double, sqlite3_column_double, (sqlite3_stmt * statement, int column),
             (statement, column))
VELMORA_LAZY(sqlcipherLibrary, int, sqlite3_column_int, (sqlite3_stmt * statement, int column), (statement, column))
VELMORA_LAZY(sqlcipherLibrary, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
             (statement, column))
VELMORA_LAZY(sqlcipherLibrary, const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
             (statement, column))
