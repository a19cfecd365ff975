/*
 * Tests three header parsers used by the multipart reader, each with a table of inputs. boundaryOf
 * reads the boundary out of a request Content-Type. parseDisposition reads the name and file name
 * from a Content-Disposition value. parsePartHeaders turns a part's header block into its
 * disposition and content type. Each case checks either the parsed value or the MultipartErrc that
 * the refusal carries.
 */
#include "server/multipart_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "server/multipart_error.h"

namespace parlix::multipart {
namespace {

// Type and parameter names match in any case. Spaces may surround ';' and '=', and other
// parameters may come before boundary. A quoted value may hold spaces and punctuation. 70
// characters are accepted, and the next test refuses 71.
TEST(MultipartBoundaryTest, ReadsTheBoundaryOfFormData) {
  const std::string seventy(70, 'x');
  struct Case {
    std::string contentType;
    std::string boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data;boundary=----WebKitFormBoundaryx7Yz", "----WebKitFormBoundaryx7Yz"},
      {"Multipart/Form-Data; BOUNDARY=\"a b:c=d?\"", "a b:c=d?"},
      {" multipart/form-data ; charset=utf-8; boundary = xyz ", "xyz"},
      {"multipart/form-data; boundary=\"'()+_,-./:=?\"", "'()+_,-./:=?"},
      {"multipart/form-data; boundary=" + seventy, seventy},
  };
  for (const Case& c : cases) {
    Result<std::string> b = boundaryOf(c.contentType);
    ASSERT_TRUE(b.ok()) << c.contentType << ": " << b.error().message();
    EXPECT_EQ(*b, c.boundary) << c.contentType;
  }
}

// notMultipart covers anything but exactly multipart/form-data, including a longer subtype.
// badBoundary covers a boundary that is missing, empty, longer than 70, ends in a space, holds an
// unquoted '@' or a backslash escape, has an unclosed quote, or is given twice.
TEST(MultipartBoundaryTest, RefusesOtherTypesAndBadBoundaries) {
  struct Case {
    std::string contentType;
    MultipartErrc want;
  };
  const Case cases[] = {
      {"", MultipartErrc::notMultipart},
      {"application/json", MultipartErrc::notMultipart},
      {"multipart/mixed; boundary=abc", MultipartErrc::notMultipart},
      {"multipart/form-datax; boundary=abc", MultipartErrc::notMultipart},
      {"multipart/form-data", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=\"\"", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=\"abc \"", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=a@b", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=\"a\\\"b\"", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=\"abc", MultipartErrc::badBoundary},
      {"multipart/form-data; boundary=a; boundary=b", MultipartErrc::badBoundary},
  };
  for (const Case& c : cases) {
    Result<std::string> b = boundaryOf(c.contentType);
    ASSERT_FALSE(b.ok()) << c.contentType;
    EXPECT_TRUE(b.error().is(c.want)) << c.contentType << ": " << b.error().message();
  }
}

// filename* in UTF-8 (with or without a language tag) or ISO-8859-1 is percent-decoded and wins
// over filename, whichever comes first; Latin-1 is re-encoded, so byte E9 becomes C3 A9. A bad
// escape, an unknown charset or an empty value falls back to filename. A backslash is kept unless
// it escapes a quote or a backslash, so a Windows path survives. An empty or unclosed filename
// gives nullopt. A repeated parameter keeps its first value. A type other than form-data still
// yields name and file name, with formData false.
TEST(MultipartDispositionTest, ReadsNameAndFileNameAsBrowsersSendThem) {
  struct Case {
    std::string value;
    bool formData;
    std::string name;
    std::optional<std::string> fileName;
  };
  const Case cases[] = {
      {R"(form-data; name="files"; filename="a.txt")", true, "files", "a.txt"},
      {R"(Form-Data; NAME="files"; FileName="a.txt")", true, "files", "a.txt"},
      {R"(form-data; name=files; filename=a.txt)", true, "files", "a.txt"},
      {R"(form-data; name="f"; filename="C:\Users\me\photo.jpg")", true, "f", R"(C:\Users\me\photo.jpg)"},
      {R"(form-data; name="f"; filename="say \"hi\".txt")", true, "f", R"(say "hi".txt)"},
      {R"(form-data; name="f"; filename="back\\slash.txt")", true, "f", R"(back\slash.txt)"},
      {R"(form-data; name="f"; filename="semi;colon.txt")", true, "f", "semi;colon.txt"},
      {R"(form-data; name="f"; filename="")", true, "f", std::nullopt},
      {R"(form-data; name="f")", true, "f", std::nullopt},
      {R"(form-data; name="f"; filename="fallback.txt"; filename*=UTF-8''%E5%86%99%E7%9C%9F.jpg)", true, "f",
       "\xE5\x86\x99\xE7\x9C\x9F.jpg"},
      {R"(form-data; name="f"; filename*=utf-8'en'a%20b.txt; filename="fallback.txt")", true, "f", "a b.txt"},
      {R"(form-data; name="f"; filename*=iso-8859-1''caf%E9.txt)", true, "f", "caf\xC3\xA9.txt"},
      {R"(form-data; name="f"; filename*=UTF-8''bad%zz.txt; filename="fallback.txt")", true, "f", "fallback.txt"},
      {R"(form-data; name="f"; filename*=koi8-r''x.txt; filename="fallback.txt")", true, "f", "fallback.txt"},
      {R"(form-data; name="f"; filename*=UTF-8''; filename="fallback.txt")", true, "f", "fallback.txt"},
      {R"(form-data; name="first"; name="second"; filename="a"; filename="b")", true, "first", "a"},
      {R"(form-data; name="f"; filename="never ends)", true, "f", std::nullopt},
      {R"(attachment; name="f"; filename="a.txt")", false, "f", "a.txt"},
      {"form-data; flag; name=\"f\"  ;  filename = \"a.txt\" ", true, "f", "a.txt"},
  };
  for (const Case& c : cases) {
    const Disposition d = parseDisposition(c.value);
    EXPECT_EQ(d.formData, c.formData) << c.value;
    EXPECT_EQ(d.name, c.name) << c.value;
    EXPECT_EQ(d.fileName, c.fileName) << c.value;
  }
}

// A line end plus the whitespace after it becomes one space, and a bare LF also ends a line.
// Trailing spaces are trimmed from values. Unknown headers, even folded ones, are dropped, and the
// second Content-Disposition is ignored in favour of the first. The second argument caps the
// number of lines.
TEST(MultipartPartHeadersTest, ReadsLinesFoldingAndCase) {
  Result<PartHeaders> h = parsePartHeaders(
      "content-DISPOSITION: form-data;\r\n"
      "\tname=\"f\";\r\n"
      "  filename=\"a.txt\"\n"
      "X-Other: 1\r\n"
      " continued\r\n"
      "Content-Type:image/png  \r\n"
      "Content-Disposition: form-data; name=\"ignored\"\r\n",
      64);
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->disposition, "form-data; name=\"f\"; filename=\"a.txt\"");
  EXPECT_EQ(h->contentType, "image/png");

  // An empty block is valid and simply has no disposition.
  Result<PartHeaders> none = parsePartHeaders("", 64);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->disposition);
}

// Refused lines: one without a colon, one with an empty name, and a continuation line with no line
// before it to continue.
TEST(MultipartPartHeadersTest, RefusesMalformedLinesAndTooManyLines) {
  EXPECT_TRUE(parsePartHeaders("no colon here\r\n", 64).error().is(MultipartErrc::malformedHeader));
  EXPECT_TRUE(parsePartHeaders(": no name\r\n", 64).error().is(MultipartErrc::malformedHeader));
  EXPECT_TRUE(parsePartHeaders(" folded first\r\n", 64).error().is(MultipartErrc::malformedHeader));
  // The line limit is inclusive: with a limit of 2, two lines pass and the third fails.
  EXPECT_TRUE(parsePartHeaders("a: 1\r\nb: 2\r\nc: 3\r\n", 2).error().is(MultipartErrc::headerTooLarge));
  EXPECT_TRUE(parsePartHeaders("a: 1\r\nb: 2\r\n", 2).ok());
}

}  // namespace
}  // namespace parlix::multipart
