#pragma once
// libcurl, loaded when first used, and its easy handles and string lists
// with one owner each, cleaned up when the owner goes, on every path.
//
// libcurl brings some thirty libraries (TLS, Kerberos, LDAP, SSH, IDN),
// and loading them costs every start more CPU than the program's own work
// around a run; most runs deliver into a folder and send no alert, so the
// library is loaded by the first transfer instead. The header gives the
// types and constants; every call goes through libcurl:: below.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <type_traits>

namespace qen {
namespace libcurl {

namespace detail {
struct Api {
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  std::string error;  // why the library could not be loaded; empty when it was
};
// Loads the library and initialises it the first time (thread-safe).
const Api& Loaded();
}  // namespace detail

// Null when the library cannot be loaded (LoadError() says why) or cannot
// make a handle.
CURL* easy_init();
// Empty when the library is loaded.
const std::string& LoadError();
const char* easy_strerror(CURLcode rc);

// The calls below take a handle from easy_init, so the library is loaded.
// curl.h checks the types of a direct call; through the pointer only this
// check is left: integer options are read as long or curl_off_t.
template <typename T>
CURLcode easy_setopt(CURL* c, CURLoption option, T value) {
  static_assert(!std::is_integral_v<T> || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>,
                "libcurl reads an integer option as long or curl_off_t");
  return detail::Loaded().easy_setopt(c, option, value);
}
template <typename T>
CURLcode easy_getinfo(CURL* c, CURLINFO info, T* value) {
  return detail::Loaded().easy_getinfo(c, info, value);
}
inline CURLcode easy_perform(CURL* c) { return detail::Loaded().easy_perform(c); }
inline void easy_reset(CURL* c) { detail::Loaded().easy_reset(c); }

}  // namespace libcurl

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { libcurl::detail::Loaded().easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListFree {
  void operator()(curl_slist* list) const { libcurl::detail::Loaded().slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Appends a copy of text; on a failure (the library missing included) the
// list stays as it was.
void CurlListAppend(CurlList& list, const std::string& text);

}  // namespace qen
