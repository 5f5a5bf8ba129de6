/*
 * Decodes JPEG files to upright RGBA pixels and encodes pixels to JPEG, both through TurboJPEG.
 * decodeJpeg checks the header's size first, then has scanJpegLayout walk the markers, and only
 * then allocates and decompresses. That one walk supplies both the check that the file is complete
 * and the orientation applied as the last step. TjHandle owns the codec handles, so early returns
 * release them too.
 */
#include "kiv/platform/image/internal/jpeg_codec.h"

#include <turbojpeg.h>

#include <cstddef>
#include <memory>

#include "kiv/platform/image/internal/exif_orientation.h"
#include "kiv/platform/image/internal/image_error.h"
#include "kiv/platform/image/internal/orientation.h"

namespace kiv::image_internal {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kApp1 = 0xE1;

// Markers that stand alone, without a length: restarts, TEM, and a stuffed zero seen
// out of place.
bool isStandaloneMarker(uint8_t marker) {
  return marker == 0x00 || marker == 0x01 || marker == kStartOfImage ||
         (marker >= 0xD0 && marker <= 0xD7);
}

struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleCloser>;

}  // namespace

bool looksLikeJpeg(std::span<const uint8_t> data) {
  return data.size() >= 3 && data[0] == kMarkerPrefix && data[1] == kStartOfImage &&
         data[2] == kMarkerPrefix;
}

JpegLayout scanJpegLayout(std::span<const uint8_t> data) {
  JpegLayout layout;
  bool exifSeen = false;
  const std::size_t n = data.size();
  // Data of two bytes or fewer never enters the loop and is reported as not reaching its end.
  std::size_t pos = 2;  // after the start-of-image marker
  while (pos < n) {
    if (data[pos] != kMarkerPrefix) {
      ++pos;  // stray bytes before a marker: the decoder skips them too
      continue;
    }
    while (pos < n && data[pos] == kMarkerPrefix) ++pos;  // fill bytes
    if (pos >= n) break;
    const uint8_t marker = data[pos++];
    if (marker == kEndOfImage) {
      layout.reachesEnd = true;
      break;
    }
    if (isStandaloneMarker(marker)) continue;
    if (n - pos < 2) break;
    // The big-endian length counts its own two bytes but not the marker. 00 10 means 16: 14 bytes
    // of payload, and the walk goes on at pos + 16.
    const std::size_t length = std::size_t{data[pos]} << 8 | data[pos + 1];
    // Leaving here keeps reachesEnd false, so decodeJpeg refuses a file with a segment that
    // overruns the data.
    if (length < 2 || n - pos < length) break;
    // An APP1 without the Exif mark, such as one holding XMP, leaves the search open. The first
    // one with the mark closes it, even when no orientation can be read from it.
    if (marker == kApp1 && !exifSeen) {
      std::span<const uint8_t> payload = data.subspan(pos + 2, length - 2);
      if (hasExifMark(payload)) {
        exifSeen = true;
        layout.orientation = exifOrientation(payload);
      }
    }
    pos += length;
    // Only a scan header is followed by data without a length; after other segments the next
    // marker is due at once.
    if (marker != kStartOfScan) continue;
    // Entropy-coded data runs to the next marker that is neither a stuffed zero, a
    // restart nor a fill byte.
    while (pos < n) {
      if (data[pos] == kMarkerPrefix && pos + 1 < n) {
        const uint8_t next = data[pos + 1];
        if (next == kMarkerPrefix) {
          // Steps one byte, not two, because the second FF may itself start a marker: in FF FF D9
          // a step of two would miss the end of the image.
          ++pos;
          continue;
        }
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
          pos += 2;
          continue;
        }
        // Leaves pos on the prefix, so the outer loop reads this marker. A progressive file comes
        // through here once for each scan.
        break;
      }
      ++pos;
    }
  }
  return layout;
}

std::optional<PixelBuffer> decodeJpeg(std::span<const uint8_t> data, Error* error) {
  TjHandle handle(tjInitDecompress());
  if (!handle) {
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // A header cut short can read as an image of no pixels.
  if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      width < 1 || height < 1) {
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  if (!withinImageBounds(width, height)) {
    setError(error, KivImageErrorCode::imageTooLarge);
    return std::nullopt;
  }
  const JpegLayout layout = scanJpegLayout(data);
  if (!layout.reachesEnd) {
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  PixelBuffer pixels;
  pixels.width = width;
  pixels.height = height;
  // Rows are packed without padding, which is what the pitch of 0 below stands for. The cast makes
  // the product a size_t rather than an int.
  pixels.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // A file of thousands of progressive scans costs minutes of decoding: refuse it.
  if (tjDecompress2(handle.get(), data.data(), data.size(), pixels.rgba.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    // Mere warnings don't get here: their pixels are kept, since the scan above has already turned
    // away files without an end marker.
    setError(error, KivImageErrorCode::corruptImage);
    return std::nullopt;
  }
  return applyOrientation(std::move(pixels), layout.orientation.value_or(1));
}

std::optional<std::vector<uint8_t>> encodeJpeg(const uint8_t* pixels, int width, int height,
                                               int channels, int quality) {
  TjHandle handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  // RGBX makes the encoder skip the fourth byte, so alpha is dropped, not blended.
  const int format = channels == 4 ? TJPF_RGBX : TJPF_RGB;
  const int status = tjCompress2(handle.get(), pixels, width, 0, height, format, &jpeg, &jpegSize,
                                 TJSAMP_420, quality, 0);
  // TurboJPEG allocates the output, so tjFree has to release it. Taking ownership before the
  // status check covers the failure path as well.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  if (status != 0 || !jpeg) return std::nullopt;
  return std::vector<uint8_t>(jpeg, jpeg + jpegSize);
}

}  // namespace kiv::image_internal
