/*
 * Keeps the display scale in one atomic.
 */
#include "kiv/platform/image/screen_scale.h"

#include <atomic>
#include <cmath>

namespace kiv {
namespace {

std::atomic<double> gMainScreenScale{1.0};

}  // namespace

double mainScreenScale() { return gMainScreenScale.load(std::memory_order_relaxed); }

bool setMainScreenScale(double scale) {
  // NaN fails every comparison, so the test against 0 alone would let it through.
  if (!std::isfinite(scale) || scale <= 0) return false;
  gMainScreenScale.store(scale, std::memory_order_relaxed);
  return true;
}

}  // namespace kiv
