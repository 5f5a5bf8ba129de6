#ifndef KIV_CLIENT_CLIENT_ERROR_DELEGATE_H_
#define KIV_CLIENT_CLIENT_ERROR_DELEGATE_H_

#include "kiv/platform/error/error.h"

namespace kiv {

// The app's receiver of errors that belong to no request: a failed registration, an
// empty user id, connection failures, a rejected session, failed background commits.
// Called at once on the thread that reports the error (the main queue as a rule).
class KivClientErrorDelegate {
 public:
  virtual ~KivClientErrorDelegate() = default;
  virtual void didReceiveAsyncError(const Error& error) { (void)error; }
};

}  // namespace kiv

#endif  // KIV_CLIENT_CLIENT_ERROR_DELEGATE_H_
