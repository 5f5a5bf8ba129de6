/*
 * Defines the version constants from two macros the build supplies.
 */
#include "kiv/version.h"

namespace kiv {

const double KivChatVersionNumber = KIV_VERSION_NUMBER;
const char* const KivChatVersionString = KIV_VERSION_STRING;

}  // namespace kiv
