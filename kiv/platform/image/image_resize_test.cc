/*
 * Checks the sizes, scales and pixels that KivImage's scaling and cropping produce, and the
 * targets they refuse. Tables of cases pair a call with its expected result: the loop sets the
 * display scale first, then builds a source image, runs the call and compares. Solid sources serve
 * where only the size matters; sources whose colour encodes the position show which pixels a
 * result was made from. The display scale is shared by the whole process, so the fixture puts it
 * back after a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kiv/platform/image/image.h"
#include "kiv/platform/image/image_test_pixels.h"
#include "kiv/platform/image/screen_scale.h"

namespace kiv {
namespace {

using namespace image_test;  // the shared pixel helpers

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The display scale is process-wide: every test leaves it at its default.
class KivImageResize : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test body early, so a scale set inside a loop does not
  // leak into the next test.
  void TearDown() override { setMainScreenScale(1); }
};

// Filled directly: a per-pixel callback is slow for the large sources here.
KivImage solid(int width, int height, Rgba colour, double scale = 1) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<uint8_t>(colour.r);
    rgba[i + 1] = static_cast<uint8_t>(colour.g);
    rgba[i + 2] = static_cast<uint8_t>(colour.b);
    rgba[i + 3] = static_cast<uint8_t>(colour.a);
  }
  // Dereferenced without a test, so callers must pass sides of at least 1 within the image bounds
  // and a scale above 0.
  return *KivImage::imageWithPixels(width, height, std::move(rgba), scale);
}

TEST_F(KivImageResize, ScreenScaleRefusesValuesThatAreNoScale) {
  EXPECT_EQ(mainScreenScale(), 1);
  // A refused value must leave the current scale in place, so it is read again after each attempt.
  // 0 is refused as well, though the scaling calls accept it as the sign for this very scale.
  for (double bad : {0.0, -2.0, kNaN, kInfinity}) {
    EXPECT_FALSE(setMainScreenScale(bad));
    EXPECT_EQ(mainScreenScale(), 1);
  }
  EXPECT_TRUE(setMainScreenScale(3));
  EXPECT_EQ(mainScreenScale(), 3);
}

using Operation = std::function<std::optional<KivImage>(const KivImage&)>;

// One row of the table: the source to build, the display scale to set before the call, the call
// itself, and the size in points, size in pixels and scale that must come out.
struct SizeCase {
  const char* name;
  int sourceWidth, sourceHeight;  // pixels
  double sourceScale;
  double screenScale;
  Operation operation;
  KivSize points;  // of the result
  int pixelWidth, pixelHeight;
  double scale;
};

TEST_F(KivImageResize, ResultSizesAndScales) {
  const SizeCase cases[] = {
      // The upload preparation: aspect fit into a square of 1500 / screen scale points,
      // drawn at the screen's scale, makes the longer side 1500 pixels.
      {"3000x2000 on a screen of 2",
       3000,
       2000,
       1,
       2,
       [](const KivImage& i) {
         // Ratios are 3000 / 750 = 4 and 2000 / 750 = 2.67; fit divides by the larger, giving 750
         // x 500 points, and the screen's 2 doubles that in pixels.
         return i.imageByScalingAspectFitSize({750, 750});
       },
       {750, 500},
       1500,
       1000,
       2},
      {"300x200 scaled up",
       300,
       200,
       1,
       2,
       [](const KivImage& i) {
         // The factor is 300 / 750 = 0.4, below 1: fit enlarges a small image instead of leaving
         // it as it is.
         return i.imageByScalingAspectFitSize({750, 750});
       },
       {750, 500},
       1500,
       1000,
       2},
      {"portrait on a screen of 1",
       2000,
       3000,
       1,
       1,
       [](const KivImage& i) {
         // Here the height decides: the ratios are 1.33 and 2, so the drawing is 1000 x 1500.
         return i.imageByScalingAspectFitSize({1500, 1500});
       },
       {1000, 1500},
       1000,
       1500,
       1},
      {"screen of 1.7",
       3000,
       2000,
       1,
       1.7,
       [](const KivImage& i) {
         // 1500 / 1.7 has no exact double, so multiplying by 1.7 again may land a hair above 1500.
         // The tolerance in pixelsFor keeps that from becoming 1501 pixels.
         return i.imageByScalingAspectFitSize({1500 / 1.7, 1500 / 1.7});
       },
       {1500 / 1.7, 1000 / 1.7},
       1500,
       1000,
       1.7},
      {"fit with its own scale",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         // The scale given in the call wins over the display's 1: 100 x 75 points become 300 x 225
         // pixels.
         return i.imageByScalingAspectFitSize({100, 100}, 3);
       },
       {100, 75},
       300,
       225,
       3},
      {"fit of a scale-2 image",
       400,
       300,
       2,
       1,
       [](const KivImage& i) {
         // Ratios are taken in points, not pixels: 400 x 300 pixels at scale 2 are 200 x 150
         // points, so the factor is 2 and not 4.
         return i.imageByScalingAspectFitSize({100, 100}, 2);
       },
       {100, 75},
       200,
       150,
       2},
      {"fill",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         return i.imageByScalingAspectFillSize({100, 100});
       },
       {100, 100},
       100,
       100,
       1},
      {"fill at scale 2 on a screen of 1",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         // The drawing is 133.33 points wide, so 267 pixels at scale 2. The crop starts at point
         // 16, which is pixel 32, and takes 200 pixels.
         return i.imageByScalingAspectFillSize({100, 100}, 2);
       },
       {100, 100},
       200,
       200,
       2},
      {"fill at the screen's scale",
       400,
       300,
       1,
       2,
       [](const KivImage& i) {
         return i.imageByScalingAspectFillSize({100, 100});
       },
       {100, 100},
       200,
       200,
       2},
      {"stretch",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         return i.imageByScalingToFillSize({50, 80});
       },
       {50, 80},
       50,
       80,
       1},
      {"stretch to a fraction of a pixel",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         // 133.33 pixels are rounded up to 134, and the size in points is computed back from the
         // pixels, so the result reports 134 points and not the 133.33 asked for.
         return i.imageByScalingToFillSize({400 / 3.0, 100});
       },
       {134, 100},
       134,
       100,
       1},
      {"mode 0 keeps the scale asked for",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         return i.imageByScalingToSize({50, 80}, KivImageContentMode::scaleToFill, 3);
       },
       {50, 80},
       150,
       240,
       3},
      {"mode 1 without a scale",
       400,
       300,
       1,
       2,
       [](const KivImage& i) {
         return i.imageByScalingToSize({40, 40}, KivImageContentMode::scaleAspectFit);
       },
       {40, 30},
       80,
       60,
       2},
      {"mode 2 without a scale",
       400,
       300,
       1,
       1,
       [](const KivImage& i) {
         // Fill divides by the smaller ratio: 400 / 30 = 13.3 and 300 / 60 = 5 give a drawing of
         // 80 x 60, from which columns 25 to 54 are cut.
         return i.imageByScalingToSize({30, 60}, KivImageContentMode::scaleAspectFill);
       },
       {30, 60},
       30,
       60,
       1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the operation, since a call without a scale reads the display scale while
    // it runs.
    ASSERT_TRUE(setMainScreenScale(c.screenScale));
    const KivImage source = solid(c.sourceWidth, c.sourceHeight, kBlue, c.sourceScale);
    std::optional<KivImage> result = c.operation(source);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->size().width, c.points.width, 1e-9);
    EXPECT_NEAR(result->size().height, c.points.height, 1e-9);
    EXPECT_EQ(result->pixelWidth(), c.pixelWidth);
    EXPECT_EQ(result->pixelHeight(), c.pixelHeight);
    EXPECT_EQ(result->scale(), c.scale);
    // The source is one solid colour, so the middle pixel shows that the bitmap was really filled,
    // within 1 for the resampler's rounding.
    EXPECT_TRUE(near(pixelAt(*result, c.pixelWidth / 2, c.pixelHeight / 2), kBlue, 1));
  }
}

TEST_F(KivImageResize, GivesNoImageForTargetsThatAreNoSize) {
  const KivImage source = solid(40, 30, kRed);
  struct Case {
    const char* name;
    Operation operation;
  };
  const Case cases[] = {
      {"zero width",
       [](const KivImage& i) {
         return i.imageByScalingAspectFitSize({0, 10});
       }},
      {"zero height fill",
       [](const KivImage& i) {
         return i.imageByScalingAspectFillSize({10, 0});
       }},
      {"negative",
       [](const KivImage& i) {
         return i.imageByScalingToFillSize({-5, 10});
       }},
      {"not a number",
       [](const KivImage& i) {
         return i.imageByScalingToFillSize({kNaN, 10});
       }},
      {"infinite",
       [](const KivImage& i) {
         return i.imageByScalingAspectFitSize({kInfinity, 5});
       }},
      {"negative scale",
       [](const KivImage& i) {
         return i.imageByScalingAspectFitSize({10, 10}, -1);
       }},
      {"scale not a number",
       [](const KivImage& i) {
         return i.imageByScalingToFillSize({10, 10}, kNaN);
       }},
      {"unknown mode",
       [](const KivImage& i) {
         // The enum has a fixed underlying type, so 3 is a legal value that names none of the
         // modes.
         return i.imageByScalingToSize({10, 10}, static_cast<KivImageContentMode>(3), 1);
       }},
      {"beyond the pixel bound",
       [](const KivImage& i) {
         // Both sides are within 65535, but 400 million pixels exceed the bound of 100 million.
         return i.imageByScalingToFillSize({20000, 20000});
       }},
      {"a side beyond the bound",
       [](const KivImage& i) {
         // The opposite case: only 70000 pixels, but one side is too long.
         return i.imageByScalingToFillSize({70000, 1});
       }},
      {"fit beyond the bound",
       [](const KivImage& i) {
         // The target itself is finite and positive; the drawing derived from it, 1e9 x 7.5e8
         // points, is what pixelsFor refuses.
         return i.imageByScalingAspectFitSize({1e9, 1e9});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.operation(source));
  }
}

// The filter's weights must add up to one in both directions, or a flat colour would drift. The
// translucent colour also goes through the weighting by alpha and back.
TEST_F(KivImageResize, SolidColoursStaySolidUpAndDown) {
  const Rgba translucent{40, 160, 90, 128};
  for (Rgba colour : {kRed, translucent}) {
    // From 40 x 30, the first size shrinks and the second enlarges, which take different filters.
    for (KivSize size : {KivSize{7, 5}, KivSize{123, 77}}) {
      SCOPED_TRACE(::testing::PrintToString(colour) + " " + std::to_string(size.width));
      auto scaled = solid(40, 30, colour).imageByScalingToFillSize(size, 1);
      ASSERT_TRUE(scaled);
      for (int y = 0; y < scaled->pixelHeight(); y += 3) {
        for (int x = 0; x < scaled->pixelWidth(); x += 3) {
          ASSERT_TRUE(near(pixelAt(*scaled, x, y), colour, 1)) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(KivImageResize, HalvesKeepTheirSides) {
  const KivImage source = makeImage(40, 20, [](int x, int) { return x < 20 ? kRed : kBlue; });
  auto scaled = source.imageByScalingToFillSize({20, 10}, 1);
  ASSERT_TRUE(scaled);
  // The border at source column 20 falls between result columns 9 and 10. Those two are left out,
  // because the filter may blend red and blue there.
  for (int y = 0; y < 10; ++y) {
    for (int x : {0, 5, 8}) EXPECT_TRUE(near(pixelAt(*scaled, x, y), kRed, 2));
    for (int x : {11, 14, 19}) EXPECT_TRUE(near(pixelAt(*scaled, x, y), kBlue, 2));
  }
}

TEST_F(KivImageResize, TransparentPixelsLendNoColour) {
  // Transparent black beside opaque white: a filter that ignored alpha would grey the
  // white's edge.
  const KivImage source = makeImage(64, 16, [](int x, int) {
    return x < 32 ? Rgba{0, 0, 0, 0} : kWhite;
  });
  // 64 columns into 21 puts the border at 10.5, in the middle of a result column, so at least one
  // pixel is sure to mix both halves.
  auto scaled = source.imageByScalingToFillSize({21, 5}, 1);
  ASSERT_TRUE(scaled);
  for (int x = 0; x < 21; ++x) {
    Rgba p = pixelAt(*scaled, x, 2);
    // With almost no alpha left, 8-bit colour is too coarse to compare, so such pixels are passed
    // over.
    if (p.a > 8) {
      // Alpha is replaced by 255 so that the comparison is about colour alone; the blend at the
      // border may well be half transparent.
      EXPECT_TRUE(near({p.r, p.g, p.b, 255}, kWhite, 2)) << "column " << x;
    }
  }
  // The outermost columns must keep their own alpha, or the loop above could pass on an image that
  // is transparent throughout.
  EXPECT_GT(pixelAt(*scaled, 20, 2).a, 250);
  EXPECT_LT(pixelAt(*scaled, 0, 2).a, 5);
}

TEST_F(KivImageResize, AspectFillCutsTheCentre) {
  // 400 x 300 into 100 x 100: the factor is 3, the drawing 133.33 (134 pixels) x 100,
  // cut from x = 16. Red climbs with x, so each column tells where it came from.
  const KivImage source = makeImage(400, 300, [](int x, int y) {
    return Rgba{x * 255 / 399, y * 255 / 299, 0};
  });
  auto filled = source.imageByScalingAspectFillSize({100, 100});
  ASSERT_TRUE(filled);
  ASSERT_EQ(filled->pixelWidth(), 100);
  ASSERT_EQ(filled->pixelHeight(), 100);
  // The resampler spreads the 400 source columns over all 134 pixels of the drawing, so a step is
  // 2.985 columns and not the factor 3.
  const double stretch = 400.0 / 134;
  for (int column : {1, 10, 50, 90, 98}) {
    // Goes from a result column back to the source: add the cut of 16, take the pixel's centre,
    // stretch, and return from centre to index. Column 50 gives 66.5 * 2.985 - 0.5 = 198, a red of
    // about 127.
    const double sourceX = (16 + column + 0.5) * stretch - 0.5;
    EXPECT_NEAR(pixelAt(*filled, column, 50).r, sourceX * 255 / 399, 3) << column;
  }
  for (int row : {1, 50, 98}) {
    // The drawing is exactly 100 high, so nothing is cut vertically and the step is a true 3.
    const double sourceY = (row + 0.5) * 3 - 0.5;
    EXPECT_NEAR(pixelAt(*filled, 50, row).g, sourceY * 255 / 299, 3) << row;
  }
}

// The crop has to use the scale of the drawing. Read at the display's 1, the cut at scale 2 would
// start at pixel 16 instead of 32 and take only 100 pixels a side.
TEST_F(KivImageResize, AspectFillAtAnotherScaleCutsTheSameCentre) {
  const KivImage source = makeImage(400, 300, [](int x, int) { return Rgba{x * 255 / 399, 0, 0}; });
  auto atOne = source.imageByScalingAspectFillSize({100, 100}, 1);
  auto atTwo = source.imageByScalingAspectFillSize({100, 100}, 2);
  ASSERT_TRUE(atOne);
  ASSERT_TRUE(atTwo);
  ASSERT_EQ(atTwo->pixelWidth(), 200);
  ASSERT_EQ(atTwo->pixelHeight(), 200);
  for (int column : {2, 50, 97}) {
    // Column c at scale 1 and column 2c at scale 2 have slightly different centres, and the
    // drawings are 134 and 267 pixels wide, hence the tolerance of 4.
    EXPECT_NEAR(pixelAt(*atTwo, column * 2, 100).r, pixelAt(*atOne, column, 50).r, 4) << column;
  }
}

TEST_F(KivImageResize, ScalingToItsOwnPixelsKeepsThemExactly) {
  const KivImage source = makeImage(9, 7, [](int x, int y) {
    return Rgba{x * 20, y * 30, (x * y) % 256, 100 + x};
  });
  // 4.5 x 3.5 points at scale 2 are the source's own 9 x 7 pixels, so the pixels are reused
  // without a resample and only the scale changes. A filter pass could alter these varying colours
  // and alphas.
  auto same = source.imageByScalingToFillSize({4.5, 3.5}, 2);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->scale(), 2);
  EXPECT_TRUE(std::equal(same->pixels().begin(), same->pixels().end(), source.pixels().begin()));
}

// Pixel (x, y) of the source is (10x, 20y, 7): a crop shows which pixels it took.
KivImage coordinates() {
  // Red reaches 190 and green 180, so both fit a byte and no two pixels are alike.
  return makeImage(20, 10, [](int x, int y) { return Rgba{x * 10, y * 20, 7}; });
}

TEST_F(KivImageResize, CroppingTakesTheBoundsPixels) {
  struct Case {
    const char* name;
    KivRect bounds;
    // 0 is passed on and stands for the display's scale; a negative value is a mark of this table
    // for the overload that takes no scale.
    double scale;
    double screenScale;
    int x, y, width, height;  // the pixels taken
  };
  // At scale 2, {1.5, 1, 2, 2} spans pixels 3 to 7 and 2 to 6, so 4 x 4. In the noise case, (0.1 +
  // 0.2) * 10 comes out just above 3; without the tolerance its ceiling would be 4 and a third
  // column would be taken.
  const Case cases[] = {
      {"whole points", {3, 2, 4, 5}, 1, 1, 3, 2, 4, 5},
      {"at scale 2", {1.5, 1, 2, 2}, 2, 1, 3, 2, 4, 4},
      {"fractions widen to whole pixels", {0.5, 0.5, 1, 1}, 1, 1, 0, 0, 2, 2},
      {"rounding noise adds no pixel", {0.1, 0.1, 0.2, 0.2}, 10, 1, 1, 1, 2, 2},
      {"clipped on the right and bottom", {15, 5, 10, 10}, 1, 1, 15, 5, 5, 5},
      {"clipped on the left and top", {-2, -2, 4, 4}, 1, 1, 0, 0, 2, 2},
      {"scale 0 is the screen's", {1, 1, 2, 2}, 0, 2, 2, 2, 4, 4},
      {"without a scale", {1, 1, 2, 2}, -1, 2, 2, 2, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setMainScreenScale(c.screenScale));
    const KivImage source = coordinates();
    auto cropped = c.scale < 0 ? source.imageByCroppingToBounds(c.bounds)
                               : source.imageByCroppingToBounds(c.bounds, c.scale);
    ASSERT_TRUE(cropped);
    ASSERT_EQ(cropped->pixelWidth(), c.width);
    ASSERT_EQ(cropped->pixelHeight(), c.height);
    EXPECT_EQ(cropped->scale(), c.scale <= 0 ? c.screenScale : c.scale);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // Exact equality holds because cropping copies rows and filters nothing. The red and green
        // name the source pixel, so a wrong origin or row offset shows at once.
        EXPECT_EQ(pixelAt(*cropped, x, y), (Rgba{(c.x + x) * 10, (c.y + y) * 20, 7}));
      }
    }
  }
}

TEST_F(KivImageResize, CroppingOutsideTheImageGivesNoImage) {
  const KivImage source = coordinates();
  // Left and right are both clamped to the image's width of 20, which leaves no columns.
  EXPECT_FALSE(source.imageByCroppingToBounds({30, 0, 5, 5}, 1));
  // Ends exactly at the image's left edge: touching is not overlapping.
  EXPECT_FALSE(source.imageByCroppingToBounds({-10, 0, 10, 5}, 1));
  EXPECT_FALSE(source.imageByCroppingToBounds({1, 1, 0, 5}, 1));
  EXPECT_FALSE(source.imageByCroppingToBounds({1, 1, 5, -5}, 1));
  EXPECT_FALSE(source.imageByCroppingToBounds({kNaN, 1, 5, 5}, 1));
  // Passed directly, a negative scale is refused.
  EXPECT_FALSE(source.imageByCroppingToBounds({1, 1, 5, 5}, -1));
  EXPECT_FALSE(source.imageByCroppingToBounds({1, 1, 5, 5}, kInfinity));
}

}  // namespace
}  // namespace kiv
