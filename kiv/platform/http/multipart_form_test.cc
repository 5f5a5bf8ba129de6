/*
 * Checks multipart bodies by their exact bytes, which the fixed boundary "B" makes predictable.
 * Each form is filled, turned into a body and read back whole, and the result is compared with or
 * searched for the expected text. The chunked test reads the same body a second time by offset,
 * and the last test takes the random boundary instead, since that is what it checks.
 */
#include "kiv/platform/http/multipart_form.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv {
namespace {

using namespace std::string_literals;

std::string text(const HttpBody& body) {
  auto bytes = readWholeBody(body);
  return std::string(bytes.begin(), bytes.end());
}

TEST(MultipartFormTest, LaysOutFieldsThenTheFileThenTheEnd) {
  MultipartForm form("B");
  form.addField("type", "image");
  form.addField("tags[]", "a");
  // The file holds a line break and a zero byte, so a body that treated it as text would be cut or
  // altered.
  auto bytes =
      std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'\r', '\n', 0, 'x'});
  form.setFile("file", std::nullopt, "image/jpeg", bytes);

  EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=B");
  // The s suffix keeps the zero byte inside the expected string; a plain C string would end there.
  EXPECT_EQ(text(*form.body()),
            "--B\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\nimage\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"tags[]\"\r\n\r\na\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n\r\n\0x\r\n"
            "--B--\r\n"s);
}

TEST(MultipartFormTest, EscapesQuoteCarriageReturnAndLineFeedInNames) {
  // A percent sign and UTF-8 bytes pass through unchanged, so the escaping cannot be reversed:
  // "100%" stays "100%".
  struct Case {
    std::string name, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a%22b"},
      {"x\r\nContent-Type: evil", "x%0D%0AContent-Type: evil"},
      {"100%", "100%"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultipartForm::escapeName(c.name), c.escaped) << c.name;
    MultipartForm form("B");
    form.addField(c.name, "v");
    form.setFile("file", c.name, "file", std::make_shared<const std::vector<uint8_t>>());
    std::string body = text(*form.body());
    // The closing quote and line break in the searched text show that the escaped name still ends
    // its header line.
    EXPECT_NE(body.find("name=\"" + c.escaped + "\"\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("filename=\"" + c.escaped + "\"\r\n"), std::string::npos) << body;
  }
}

// The MIME type ends the file part's header: it cannot add header lines of its own.
TEST(MultipartFormTest, EscapesControlCharactersInTheFilesContentType) {
  // Quotes stay here, unlike in names, because a parameter such as charset needs them; tab, DEL
  // and zero become %09, %7F and %00.
  struct Case {
    std::string type, escaped;
  } cases[] = {
      {"image/png", "image/png"},
      {"text/plain; charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
      {"image/png\r\nX-Injected: 1", "image/png%0D%0AX-Injected: 1"},
      {"image/png\r\n\r\nbody", "image/png%0D%0A%0D%0Abody"},
      {"a\nb\rc\td\x7F"s + '\0', "a%0Ab%0Dc%09d%7F%00"},
  };
  for (const auto& c : cases) {
    MultipartForm form("B");
    // The file is empty, so the blank line after the header is followed at once by the line break
    // before the end mark.
    form.setFile("file", "f", c.type, std::make_shared<const std::vector<uint8_t>>());
    EXPECT_EQ(text(*form.body()),
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
              "Content-Type: " +
                  c.escaped + "\r\n\r\n\r\n--B--\r\n")
        << c.type;
  }
}

TEST(MultipartFormTest, SendsTheCallersFileInPlaceAndReadsInChunks) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(100000);
  // The pattern repeats after 256 bytes while reads step by 333, so a chunk taken from a wrong
  // offset would show up as different bytes.
  for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<uint8_t>(i * 7);
  MultipartForm form("B");
  form.addField("k", "v");
  form.setFile("file", "f.bin", "file", bytes);
  auto body = form.body();
  auto whole = readWholeBody(*body);
  ASSERT_EQ(whole.size(), body->size());

  // The caller's buffer is shared, not copied; its later writes would show in the body.
  EXPECT_EQ(bytes.use_count(), 3);  // ours, the form's, the body's
  // Small, odd-sized reads give the same bytes as one big read.
  std::vector<uint8_t> chunked;
  uint8_t chunk[333];
  // The number of bytes gathered so far is the next offset; a read of zero bytes ends the loop.
  for (size_t n; (n = body->read(chunked.size(), chunk, sizeof chunk)) > 0;) {
    chunked.insert(chunked.end(), chunk, chunk + n);
  }
  EXPECT_EQ(chunked, whole);
  EXPECT_EQ(body->read(body->size(), chunk, sizeof chunk), 0u);
}

TEST(MultipartFormTest, BoundaryIsRandomPerForm) {
  std::set<std::string> seen;
  // The set drops duplicates, so a size of 50 means that no boundary came twice.
  for (int i = 0; i < 50; ++i) seen.insert(MultipartForm().boundary());
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_GE(seen.begin()->size(), 32u);
}

}  // namespace
}  // namespace kiv
