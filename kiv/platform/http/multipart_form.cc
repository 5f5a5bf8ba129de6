/*
 * Builds a multipart/form-data body from text fields and at most one file. Fields and file are
 * collected first; body() then lays them out, fields first, between delimiters made from the
 * boundary that contentType() announces, so both must come from the same form.
 */
#include "kiv/platform/http/multipart_form.h"

#include <random>

namespace kiv {

MultipartForm::MultipartForm() : boundary_(makeBoundary()) {}

MultipartForm::MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

std::string MultipartForm::makeBoundary() {
  // 128 random bits: no file can be expected to contain the delimiter by chance.
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string boundary = "kiv-";
  for (int i = 0; i < 4; ++i) {
    uint32_t word = random();
    // Takes the lowest four bits first: 0x1234abcd gives "dcba4321". Four words make 32 digits, 36
    // characters with the prefix.
    for (int j = 0; j < 8; ++j) boundary.push_back(kHex[(word >> (4 * j)) & 0xF]);
  }
  return boundary;
}

// A quote would end the quoted name and a line break the header line, so a"b becomes a%22b.
std::string MultipartForm::escapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string MultipartForm::escapeHeaderValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that bytes from 0x80 up are not negative and pass through unchanged; a line feed
  // becomes "%0A".
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void MultipartForm::addField(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void MultipartForm::setFile(std::string_view fieldName, std::optional<std::string> fileName,
                            std::string contentType,
                            std::shared_ptr<const std::vector<uint8_t>> bytes) {
  // A second call replaces the earlier file.
  file_ = File{std::string(fieldName), fileName.value_or("file"), std::move(contentType),
               std::move(bytes)};
}

std::string MultipartForm::contentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::shared_ptr<const HttpBody> MultipartForm::body() const {
  auto body = std::make_shared<SegmentedBody>();
  const std::string opening = "--" + boundary_ + "\r\n";
  std::string text;
  for (const Field& field : fields_) {
    text += opening;
    text += "Content-Disposition: form-data; name=\"" + escapeName(field.name) + "\"\r\n\r\n";
    text += field.value;
    text += "\r\n";
  }
  if (file_) {
    text += opening;
    text += "Content-Disposition: form-data; name=\"" + escapeName(file_->fieldName) +
            "\"; filename=\"" + escapeName(file_->fileName) + "\"\r\n";
    text += "Content-Type: " + escapeHeaderValue(file_->contentType) + "\r\n\r\n";
    body->append(std::move(text));
    // Shared, not copied. An empty file adds no segment, but its part headers are still sent.
    body->append(file_->bytes);
    // One line end: it belongs to the delimiter, so the file arrives byte for byte.
    text = "\r\n";
  }
  text += "--" + boundary_ + "--\r\n";
  body->append(std::move(text));
  return body;
}

}  // namespace kiv
