/*
 * Runs a table of libcurl results through the mapping and compares each with the expected code,
 * then checks how a code is wrapped as an Error.
 */
#include "kiv/platform/http/url_error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace kiv {
namespace {

TEST(UrlErrorTest, MapsTransportFailuresToUrlLoadingCodes) {
  // The system error number varies where it decides, at the failed connect: ECONNREFUSED blames
  // the host, ENETUNREACH and ENETDOWN the network. ECONNRESET and EPIPE stand beside receive and
  // send errors to show that those keep their code. Out of memory stands for results the mapping
  // does not list.
  struct Case {
    CURLcode curl;
    int osErrno;
    UrlErrorCode expected;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, UrlErrorCode::timedOut},
      {CURLE_COULDNT_RESOLVE_HOST, 0, UrlErrorCode::cannotFindHost},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, UrlErrorCode::cannotFindHost},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, UrlErrorCode::cannotConnectToHost},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, UrlErrorCode::notConnectedToInternet},
      {CURLE_COULDNT_CONNECT, ENETDOWN, UrlErrorCode::notConnectedToInternet},
      {CURLE_GOT_NOTHING, 0, UrlErrorCode::networkConnectionLost},
      {CURLE_RECV_ERROR, ECONNRESET, UrlErrorCode::networkConnectionLost},
      {CURLE_SEND_ERROR, EPIPE, UrlErrorCode::networkConnectionLost},
      {CURLE_PARTIAL_FILE, 0, UrlErrorCode::networkConnectionLost},
      {CURLE_PEER_FAILED_VERIFICATION, 0, UrlErrorCode::serverCertificateUntrusted},
      {CURLE_SSL_CONNECT_ERROR, 0, UrlErrorCode::secureConnectionFailed},
      {CURLE_SSL_CACERT_BADFILE, 0, UrlErrorCode::secureConnectionFailed},
      {CURLE_URL_MALFORMAT, 0, UrlErrorCode::badURL},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, UrlErrorCode::unsupportedURL},
      {CURLE_TOO_MANY_REDIRECTS, 0, UrlErrorCode::httpTooManyRedirects},
      {CURLE_WEIRD_SERVER_REPLY, 0, UrlErrorCode::badServerResponse},
      {CURLE_ABORTED_BY_CALLBACK, 0, UrlErrorCode::cancelled},
      {CURLE_OUT_OF_MEMORY, 0, UrlErrorCode::unknown},
  };
  for (const auto& c : cases) {
    // The message names the libcurl error, since a bare enum value would not tell which row
    // failed.
    EXPECT_EQ(urlErrorCodeForCurlCode(c.curl, c.osErrno), c.expected)
        << curl_easy_strerror(c.curl) << " errno " << c.osErrno;
  }
  // Written as the number -999, so that renumbering the enum would fail here.
  EXPECT_EQ(urlError(UrlErrorCode::cancelled), (Error{kUrlErrorDomain, -999, nullptr}));
}

}  // namespace
}  // namespace kiv
