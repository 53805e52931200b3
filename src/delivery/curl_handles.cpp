/*
 * Binds libcurl at run time and hands its functions out through one process-wide table. The first
 * call of Loaded() runs Load(), which returns either a full table or null pointers with the reason
 * in error. That result is kept, so a failed load is not retried. easy_init, easy_strerror and
 * CurlListAppend test their pointer first and so also work without the library.
 */
#include "delivery/curl_handles.h"

#include <dlfcn.h>

namespace qen {
namespace libcurl {
namespace detail {
namespace {

// The run-time name of libcurl 7 and 8 (Debian's libcurl4 package).
constexpr const char* kLibrary = "libcurl.so.4";

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

Api Load() {
  Api api;
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null, which std::string must not be built from.
    const char* why = dlerror();
    api.error = std::string("не удалось загрузить ") + kLibrary + (why ? std::string(": ") + why : std::string());
    return api;
  }
  CURLcode (*global_init)(long) = nullptr;
  // Stops at the first missing symbol with the earlier pointers already set, hence the reset
  // below.
  const bool all = Resolve(library, "curl_global_init", global_init) &&
                   Resolve(library, "curl_easy_init", api.easy_init) &&
                   Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                   Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                   Resolve(library, "curl_easy_perform", api.easy_perform) &&
                   Resolve(library, "curl_easy_reset", api.easy_reset) &&
                   Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                   Resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                   Resolve(library, "curl_slist_append", api.slist_append) &&
                   Resolve(library, "curl_slist_free_all", api.slist_free_all);
  if (!all) {
    // Kept loaded: nothing of it is called, and unloading gains nothing.
    api = Api{};
    api.error = std::string(kLibrary) + " без нужных функций (слишком старая версия?)";
    return api;
  }
  // Before any handle, once per process; the library stays for the process.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    api = Api{};
    api.error = std::string(kLibrary) + ": curl_global_init завершилась с ошибкой";
  }
  return api;
}

}  // namespace

const Api& Loaded() {
  // Concurrent first callers wait here until the one Load() has finished.
  static const Api api = Load();
  return api;
}

}  // namespace detail

CURL* easy_init() {
  const detail::Api& api = detail::Loaded();
  return api.easy_init ? api.easy_init() : nullptr;
}

const std::string& LoadError() { return detail::Loaded().error; }

const char* easy_strerror(CURLcode rc) {
  const detail::Api& api = detail::Loaded();
  // The pointer stays valid because the table is static.
  return api.easy_strerror ? api.easy_strerror(rc) : api.error.c_str();
}

}  // namespace libcurl

void CurlListAppend(CurlList& list, const std::string& text) {
  const libcurl::detail::Api& api = libcurl::detail::Loaded();
  if (!api.slist_append) return;
  if (curl_slist* head = api.slist_append(list.get(), text.c_str())) {
    (void)list.release();
    // For a non-empty list head is the pointer list already held; without the release, reset would
    // free the list it keeps.
    list.reset(head);
  }
}

}  // namespace qen
