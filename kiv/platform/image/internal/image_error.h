#ifndef KIV_PLATFORM_IMAGE_INTERNAL_IMAGE_ERROR_H_
#define KIV_PLATFORM_IMAGE_INTERNAL_IMAGE_ERROR_H_

#include "kiv/platform/error/error.h"
#include "kiv/platform/image/image.h"

namespace kiv::image_internal {

// The codecs' way out: an error for callers that asked for one.
inline void setError(Error* error, KivImageErrorCode code) {
  if (error) *error = imageError(code);
}

}  // namespace kiv::image_internal

#endif  // KIV_PLATFORM_IMAGE_INTERNAL_IMAGE_ERROR_H_
