// The multipart builder of uploads: whatever the names, file name, type and values, the
// body must read back as exactly the parts put in, each with only its own header lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kiv/platform/http/http_body.h"
#include "kiv/platform/http/multipart_form.h"

namespace {

// A fixed boundary keeps runs reproducible. In use it is random, so no content can be
// made to hold it; here inputs that hold it are skipped.
constexpr std::string_view kBoundary = "kiv-fuzz-boundary";

struct Part {
  std::vector<std::string> headers;
  std::string content;
};

bool isQuotedText(std::string_view text) {
  return text.find_first_of("\"\r\n") == std::string_view::npos;
}

// Splits the body at its delimiters; none when it is not well formed.
std::optional<std::vector<Part>> readParts(std::string_view body) {
  const std::string opening = "--" + std::string(kBoundary) + "\r\n";
  const std::string delimiter = "\r\n--" + std::string(kBoundary);
  const std::string closing = "--" + std::string(kBoundary) + "--\r\n";
  std::vector<Part> parts;
  if (body == closing) return parts;
  if (body.substr(0, opening.size()) != opening) return std::nullopt;
  std::size_t at = opening.size();
  while (true) {
    Part part;
    std::size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    for (std::size_t line = at; line < headersEnd + 2;) {
      std::size_t end = body.find("\r\n", line);
      part.headers.emplace_back(body.substr(line, end - line));
      line = end + 2;
    }
    std::size_t contentStart = headersEnd + 4;
    std::size_t end = body.find(delimiter, contentStart);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(contentStart, end - contentStart));
    parts.push_back(std::move(part));
    at = end + delimiter.size();
    if (body.substr(at) == "--\r\n") return parts;
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (kiv::fuzz::asText(data, size).find(kBoundary) != std::string_view::npos) return 0;
  kiv::fuzz::FuzzInput input(data, size);
  const int fieldCount = input.byte() % 4;
  std::vector<std::pair<std::string, std::string>> fields;
  for (int i = 0; i < fieldCount; ++i) {
    std::string name(input.shortText());
    fields.emplace_back(std::move(name), std::string(input.shortText()));
  }
  const bool withFile = input.byte() & 1;
  const std::string fieldName(input.shortText());
  const std::string fileName(input.shortText());
  const std::string contentType(input.shortText());
  const std::span<const uint8_t> rest = input.rest();
  auto bytes = std::make_shared<const std::vector<uint8_t>>(rest.begin(), rest.end());

  kiv::MultipartForm form{std::string(kBoundary)};
  for (const auto& [name, value] : fields) form.addField(name, value);
  if (withFile) form.setFile(fieldName, fileName, contentType, bytes);
  KIV_FUZZ_CHECK(form.contentType() == "multipart/form-data; boundary=" + std::string(kBoundary));

  for (const auto& [name, value] : fields) {
    KIV_FUZZ_CHECK(isQuotedText(kiv::MultipartForm::escapeName(name)));
  }

  const std::vector<uint8_t> whole = kiv::readWholeBody(*form.body());
  const std::string_view body(reinterpret_cast<const char*>(whole.data()), whole.size());
  KIV_FUZZ_CHECK(form.body()->size() == whole.size());
  // A value or file may itself hold a blank line or CR LF: the split needs contents
  // free of what it splits at, as a receiver that reads by the boundary does.
  auto parts = readParts(body);
  KIV_FUZZ_CHECK(parts.has_value());
  KIV_FUZZ_CHECK(parts->size() == fields.size() + (withFile ? 1 : 0));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Part& part = (*parts)[i];
    KIV_FUZZ_CHECK(part.headers.size() == 1);
    KIV_FUZZ_CHECK(part.headers[0] == "Content-Disposition: form-data; name=\"" +
                                          kiv::MultipartForm::escapeName(fields[i].first) + "\"");
    KIV_FUZZ_CHECK(part.content == fields[i].second);
  }
  if (withFile) {
    const Part& part = parts->back();
    KIV_FUZZ_CHECK(part.headers.size() == 2);
    KIV_FUZZ_CHECK(part.headers[0] == "Content-Disposition: form-data; name=\"" +
                                          kiv::MultipartForm::escapeName(fieldName) +
                                          "\"; filename=\"" +
                                          kiv::MultipartForm::escapeName(fileName) + "\"");
    KIV_FUZZ_CHECK(part.headers[1].rfind("Content-Type: ", 0) == 0);
    KIV_FUZZ_CHECK(part.content == kiv::fuzz::asText(bytes->data(), bytes->size()));
  }
  return 0;
}
