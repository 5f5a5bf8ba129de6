#include "kiv/platform/http/url.h"

#include <curl/curl.h>

namespace kiv {

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> resolved;
  // A handle that holds a URL resolves a relative one set after it against it.
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      resolved = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(url);
  return resolved;
}

}  // namespace kiv
