#include "kiv/client/error_code.h"

namespace kiv {

Error kivErrorWithCode(int64_t code) { return Error{"Kiv", code, nullptr}; }

}  // namespace kiv
