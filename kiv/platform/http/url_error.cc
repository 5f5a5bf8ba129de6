/*
 * Translates libcurl results into the URL-loading codes callers compare, and wraps such a code as
 * an Error of the URL domain. The mapping is one switch without state, in which the system error
 * number matters for a failed connect and nowhere else.
 */
#include "kiv/platform/http/url_error.h"

#include <curl/curl.h>

#include <cerrno>

namespace kiv {

Error urlError(UrlErrorCode code) {
  return Error{kUrlErrorDomain, static_cast<int64_t>(code), nullptr};
}

UrlErrorCode urlErrorCodeForCurlCode(int curlCode, int osErrno) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlErrorCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      // A missing route or a network that is down is "offline", not a refusing host.
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return UrlErrorCode::notConnectedToInternet;
      }
      // Covers ECONNREFUSED, and also an error number of 0, when the system gave no reason.
      return UrlErrorCode::cannotConnectToHost;
    case CURLE_INTERFACE_FAILED:
      return UrlErrorCode::notConnectedToInternet;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      // These failures come after a connection was made or while it was in use, so the system
      // error number is not consulted: a receive error with ENETDOWN still lands here.
      return UrlErrorCode::networkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return UrlErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return UrlErrorCode::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
      return UrlErrorCode::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UrlErrorCode::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlErrorCode::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
      return UrlErrorCode::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return UrlErrorCode::cannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
      return UrlErrorCode::dataLengthExceedsMaximum;
    case CURLE_ABORTED_BY_CALLBACK:
      // Whatever made the callback abort, the caller sees a cancellation.
      return UrlErrorCode::cancelled;
    default:
      // CURLE_OK ends here as well, so a caller has to rule out success before asking for a code.
      return UrlErrorCode::unknown;
  }
}

}  // namespace kiv
