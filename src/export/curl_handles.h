#pragma once
// libcurl's easy handles and string lists with one owner each: cleaned up
// when the owner goes, on every path.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace qen {

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Appends a copy of text; on a failure the list stays as it was.
inline void CurlListAppend(CurlList& list, const std::string& text) {
  if (curl_slist* head = curl_slist_append(list.get(), text.c_str())) {
    (void)list.release();
    list.reset(head);
  }
}

}  // namespace qen
