#ifndef KIV_PLATFORM_IMAGE_SCREEN_SCALE_H_
#define KIV_PLATFORM_IMAGE_SCREEN_SCALE_H_

namespace kiv {

// The display's scale (pixels per point), a process-wide setting that starts at 1.
// An image operation given a scale of 0 uses it. Callable from any thread.
double mainScreenScale();

// Sets the display's scale. A value that is not a finite number above 0 is refused:
// the setting stays as it was and the answer is false.
bool setMainScreenScale(double scale);

}  // namespace kiv

#endif  // KIV_PLATFORM_IMAGE_SCREEN_SCALE_H_
