#ifndef KIV_PLATFORM_IMAGE_GEOMETRY_H_
#define KIV_PLATFORM_IMAGE_GEOMETRY_H_

namespace kiv {

// A size in points (pixels divided by the image's scale).
struct KivSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const KivSize&, const KivSize&) = default;
};

// A rectangle in points; the origin is the top left corner.
struct KivRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const KivRect&, const KivRect&) = default;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_IMAGE_GEOMETRY_H_
