#ifndef KIV_PLATFORM_HTTP_URL_ERROR_H_
#define KIV_PLATFORM_HTTP_URL_ERROR_H_

#include <cstdint>

#include "kiv/platform/error/error.h"

namespace kiv {

// The domain of transport errors of HTTP requests (no answer came, or it was unusable).
inline constexpr const char* kUrlErrorDomain = "URLError";

// The URL-loading error codes callers of HTTP requests tell failures apart by.
enum class UrlErrorCode : int64_t {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  httpTooManyRedirects = -1007,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  cannotDecodeContentData = -1016,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
};

// An error of the domain kUrlErrorDomain with the code and no information.
Error urlError(UrlErrorCode code);

// Maps a libcurl result code (CURLcode) and the system error number of the failed
// connection (CURLINFO_OS_ERRNO, 0 when none) to a URL-loading code:
//   operation timed out                                  -> timedOut (-1001)
//   host or proxy name not resolved                      -> cannotFindHost (-1003)
//   connection refused or failed; ENETUNREACH/ENETDOWN   -> cannotConnectToHost (-1004);
//                                                           notConnectedToInternet (-1009)
//   interface failure                                    -> notConnectedToInternet (-1009)
//   nothing received, send/receive failure, partial body,
//   HTTP/2 stream or framing failure                     -> networkConnectionLost (-1005)
//   peer certificate or host name not verified, issuer
//   check or pinned key failed                           -> serverCertificateUntrusted (-1202)
//   any other TLS failure (handshake, cipher, CA file,
//   engine, shutdown, required TLS unavailable)          -> secureConnectionFailed (-1200)
//   malformed URL -> badURL; unsupported scheme -> unsupportedURL; too many redirects ->
//   httpTooManyRedirects; unparseable answer -> badServerResponse; bad content encoding ->
//   cannotDecodeContentData; size limit -> dataLengthExceedsMaximum;
//   aborted by a callback -> cancelled (-999); anything else -> unknown (-1).
UrlErrorCode urlErrorCodeForCurlCode(int curlCode, int osErrno);

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_URL_ERROR_H_
