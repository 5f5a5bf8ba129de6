#ifndef KIV_VERSION_H_
#define KIV_VERSION_H_

namespace kiv {

// The library's version, as the app and the service see it.
extern const double KivChatVersionNumber;
extern const char* const KivChatVersionString;

}  // namespace kiv

#endif  // KIV_VERSION_H_
