#ifndef KIV_PLATFORM_HTTP_MULTIPART_FORM_H_
#define KIV_PLATFORM_HTTP_MULTIPART_FORM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/platform/http/http_body.h"

namespace kiv {

// A multipart/form-data body (RFC 7578): text fields in the order added, then at most
// one file part. The file is sent from the caller's buffer, never copied.
class MultipartForm {
 public:
  // A random boundary, new for every form.
  MultipartForm();
  // A given boundary; for tests that compare whole bodies.
  explicit MultipartForm(std::string boundary);

  void addField(std::string_view name, std::string_view value);
  // The file part; a later call replaces the earlier one. Without a file name the part is
  // named "file".
  void setFile(std::string_view fieldName, std::optional<std::string> fileName,
               std::string contentType, std::shared_ptr<const std::vector<uint8_t>> bytes);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>", the request's Content-Type.
  std::string contentType() const;
  // The body as it goes on the wire.
  std::shared_ptr<const HttpBody> body() const;

  // Field and file names are quoted strings in the part header; RFC 7578 escapes a quote
  // as %22, CR as %0D and LF as %0A there, so no name can end the header early.
  static std::string escapeName(std::string_view name);
  // The file's content type ends its header line: CR, LF and every other control
  // character in it are escaped the same way (%0D, %0A, ...), so it cannot add lines.
  static std::string escapeHeaderValue(std::string_view value);
  static std::string makeBoundary();

 private:
  struct Field {
    std::string name;
    std::string value;
  };
  struct File {
    std::string fieldName;
    std::string fileName;
    std::string contentType;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::string boundary_;
  std::vector<Field> fields_;
  std::optional<File> file_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_MULTIPART_FORM_H_
