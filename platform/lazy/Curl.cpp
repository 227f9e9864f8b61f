// libcurl and libpsl, for the network and the cookie store's public suffixes. libcurl brings
// some twenty libraries of its own (TLS, HTTP/2, IDN, LDAP, Kerberos, SSH): none of them is
// mapped before the first request.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <libpsl.h>

#include <cstdarg>

#include "platform/lazy/LazyLibrary.h"

namespace {
constinit platform::LazyLibrary curlLibrary{VELMORA_SONAME_CURL};
constinit platform::LazyLibrary pslLibrary{VELMORA_SONAME_PSL};

template <typename Function>
Function curlFunction(const char* name) {
    return reinterpret_cast<Function>(curlLibrary.symbol(name));
}
}  // namespace

VELMORA_LAZY(curlLibrary, CURLcode, curl_global_init, (long flags), (flags))
VELMORA_LAZY(curlLibrary, CURL*, curl_easy_init, (), ())
VELMORA_LAZY(curlLibrary, void, curl_easy_cleanup, (CURL * easy), (easy))
VELMORA_LAZY(curlLibrary, void, curl_easy_reset, (CURL * easy), (easy))
VELMORA_LAZY(curlLibrary, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
VELMORA_LAZY(curlLibrary, void, curl_slist_free_all, (curl_slist * list), (list))
VELMORA_LAZY(curlLibrary, CURLM*, curl_multi_init, (), ())
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_poll,
             (CURLM * multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready),
             (multi, extra, count, timeoutMs, ready))
VELMORA_LAZY(curlLibrary, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
VELMORA_LAZY(curlLibrary, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))

// The two variadic calls take one argument after the option, whose type the option's number
// says (as libcurl itself reads it): passed on as that type. The option is an enumeration
// with int's size and promotion, read by va_start as libcurl itself reads it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    using Function = CURLcode (*)(CURL*, CURLoption, ...);
    static const Function real = curlFunction<Function>("curl_easy_setopt");
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(easy, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
        result = real(easy, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Callback = void (*)();
        result = real(easy, option, va_arg(arguments, Callback));
    } else {
        result = real(easy, option, va_arg(arguments, curl_off_t));
    }
    va_end(arguments);
    return result;
}

// Every query takes a pointer to where the answer goes.
extern "C" CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    using Function = CURLcode (*)(CURL*, CURLINFO, ...);
    static const Function real = curlFunction<Function>("curl_easy_getinfo");
    va_list arguments;
    va_start(arguments, info);
    void* answer = va_arg(arguments, void*);
    va_end(arguments);
    return real(easy, info, answer);
}

#pragma GCC diagnostic pop

VELMORA_LAZY(pslLibrary, const psl_ctx_t*, psl_builtin, (), ())
VELMORA_LAZY(pslLibrary, psl_ctx_t*, psl_latest, (const char* file), (file))
VELMORA_LAZY(pslLibrary, int, psl_is_public_suffix2, (const psl_ctx_t* list, const char* domain, int type),
             (list, domain, type))
VELMORA_LAZY(pslLibrary, const char*, psl_registrable_domain, (const psl_ctx_t* list, const char* domain),
             (list, domain))
