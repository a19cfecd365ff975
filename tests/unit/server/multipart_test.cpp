/*
 * Tests the streaming multipart/form-data parser. create takes the request Content-Type and
 * options, feed takes the body in pieces of any size, finish checks that the body ended properly,
 * and takeForm hands over the parts, whose content readAll reads back through open. Most tests run
 * a body through parse under many chunkings and compare summary text, so any result that depends
 * on where the body was cut shows up as a mismatch. The rest check the limits (header bytes and
 * lines, part count, body cap), which files the memory budget sends to temporary files, how many
 * descriptors stay open, and that no temporary file outlives its form or a failed parse.
 */
#include "server/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/publish.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

// filePart and fieldPart frame every part with the delimiter --XyZ to match this type.
const std::string kType = "multipart/form-data; boundary=XyZ";

// Reads the part through a fresh reader until read returns 0, so the compared text is what a
// consumer of the part would get. A failed open or read fails the test.
std::string readAll(const MultipartPart& part) {
  Result<std::unique_ptr<ByteReader>> reader = part.open();
  EXPECT_TRUE(reader.ok()) << reader.error().message();
  if (!reader.ok()) return "<unreadable>";
  std::string out;
  char buf[7000];  // odd size: reads cross memory blocks at odd places
  for (;;) {
    Result<size_t> n = (*reader)->read(buf);
    EXPECT_TRUE(n.ok());
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Everything a parse yields, as text, so that parses can be compared whole.
std::string summary(MultipartForm& form) {
  // Each part becomes [field|file:name or field|content type|size], followed by its content only
  // when hasContent is true. The expected summaries give fields no content, so a field shows only
  // its size.
  std::string out;
  for (const MultipartPart& p : form.parts()) {
    out += "[" + p.fieldName() + "|" + (p.isFile() ? "file:" + p.fileName() : "field") + "|" + p.contentType() + "|" +
           std::to_string(p.size()) + "]";
    if (p.hasContent()) out += readAll(p);
    out += "\n";
  }
  return out;
}

using Chunking = std::vector<size_t>;  // chunk sizes; the last repeats

// The chunkings every body is parsed with: whole, one byte at a time, and
// random cuts.
std::vector<Chunking> chunkings(size_t bodySize) {
  // bodySize + 1 feeds the whole body at once, {1} feeds one byte at a time, and {2, 3} feeds 2
  // bytes then 3 each time. The seeded ones give the same cuts on every run.
  std::vector<Chunking> out = {{bodySize + 1}, {1}, {2, 3}};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> len(1, std::max<size_t>(1, bodySize / 4));
    Chunking c;
    // Random sizes run from 1 to a quarter of the body and are drawn until they cover it, so the
    // last one may run past the end. An empty body gets an empty chunking, which parse never
    // indexes because its loop does not run.
    for (size_t total = 0; total < bodySize; total += c.back()) c.push_back(len(rng));
    out.push_back(c);
  }
  return out;
}

// error holds the message of the first failing step (create, feed or finish), and parts is then
// empty.
struct Outcome {
  std::string error;  // "" on success
  std::string parts;
};

// Options that keep every file's content in memory: for the cases about
// framing and limits, which need no folder (the test after them runs the
// same cases through temporary files).
MultipartOptions inMemory() {
  MultipartOptions options;
  // 32 MiB (32 << 20 bytes) is far more than the largest body here, so no content spills and no
  // tempDir is needed.
  options.limits.memoryBudget = uint64_t{32} << 20;
  return options;
}

Outcome parse(const std::string& body, MultipartOptions options, const Chunking& chunking,
              const std::string& type = kType) {
  Result<MultipartParser> parser = MultipartParser::create(type, std::move(options));
  if (!parser.ok()) return {parser.error().message(), ""};
  size_t pos = 0;
  size_t i = 0;
  while (pos < body.size()) {
    // The index stops at the last chunk size, which then repeats, and each feed is capped by the
    // bytes left. For example, {2, 3} on a 10-byte body feeds 2, 3, 3 and 2.
    const size_t n = std::min(chunking[std::min(i++, chunking.size() - 1)], body.size() - pos);
    if (Status s = parser->feed({body.data() + pos, n}); !s.ok()) return {s.error().message(), ""};
    pos += n;
  }
  if (Status s = parser->finish(); !s.ok()) return {s.error().message(), ""};
  MultipartForm form = parser->takeForm();
  return {"", summary(form)};
}

// The trailing CRLF is the one every delimiter needs before it, so the content ends just before
// it.
std::string filePart(const std::string& field, const std::string& fileName, const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
std::string fieldPart(const std::string& field, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + value + "\r\n";
}
// Matches what summary prints for a filePart: its default content type, the content length, then
// the content.
std::string fileSummary(const std::string& field, const std::string& name, const std::string& content,
                        const std::string& type = "application/octet-stream") {
  return "[" + field + "|file:" + name + "|" + type + "|" + std::to_string(content.size()) + "]" + content + "\n";
}
// The type is empty because fieldPart writes no Content-Type, and no content follows.
std::string fieldSummary(const std::string& field, size_t size) {
  return "[" + field + "|field||" + std::to_string(size) + "]\n";
}

// Content that looks like framing without being a delimiter.
std::string trickyContent() {
  // Each piece differs from a real delimiter (CRLF, two dashes, XyZ, then padding and CRLF or two
  // dashes) in one place. It may have a character after XyZ, a single dash, a lone CR before the
  // dashes, or a boundary cut short.
  std::string s = "\r\n--XyZa\r\n--XyZ-x\r\n-XyZ\r\r\n\r\n--Xy\r--XyZ\r\n";
  s += std::string(100000, 'q');  // spans several memory blocks
  // Three hundred near-delimiters that only fail at the extra Z, so chunk cuts fall inside many of
  // them.
  for (int i = 0; i < 300; ++i) s += "\r\n--XyZZ" + std::to_string(i);
  return s;
}

struct BodyCase {
  std::string name;
  std::string body;
  std::string error;  // expected error text, or "" for success
  std::string parts;  // expected summary on success
};

// Successes first. Text before the first delimiter and after the closing one is ignored, and
// spaces or tabs may follow a boundary. A file name is cut to its last element after / or \. A
// name with no element ('///', 'C:') becomes a single backslash, and an empty one turns the part
// into a field. filename* wins and is cut too. Parts without a form-data disposition become
// unnamed fields. A delimiter right after the header block gives empty content, its CRLF shared
// with the blank line.
std::vector<BodyCase> bodyCases() {
  const std::string tricky = trickyContent();
  const std::string close = "--XyZ--\r\n";
  // Failures: a body with no delimiter at all gives boundary not found, and an end anywhere before
  // the closing delimiter is a truncation. After a boundary, padding then text, a bare LF or a CR
  // without LF makes a malformed line.
  return {
      {"files and fields",
       fieldPart("note", "hello") + filePart("files", "a.txt", "alpha") +
           filePart("files", "b.bin", std::string("\0\r\n\xff", 4)) + close,
       "",
       fieldSummary("note", 5) + fileSummary("files", "a.txt", "alpha") +
           fileSummary("files", "b.bin", std::string("\0\r\n\xff", 4))},
      {"preamble and epilogue",
       "This is a preamble.\r\n--XyZ-not\r\n" + filePart("files", "a.txt", "x") +
           "--XyZ--  trailing\r\nepilogue --XyZ\r\n--XyZ\r\ngarbage",
       "", fileSummary("files", "a.txt", "x")},
      {"first delimiter after CRLF", "\r\n" + filePart("files", "a.txt", "x") + "--XyZ--", "",
       fileSummary("files", "a.txt", "x")},
      {"transport padding",
       "--XyZ \t \r\nContent-Disposition: form-data; name=\"f\"; filename=\"p\"\r\n\r\nc\r\n--XyZ\t\r\n"
       "Content-Disposition: form-data; name=\"g\"\r\n\r\n\r\n--XyZ--",
       "", "[f|file:p||1]c\n" + fieldSummary("g", 0)},
      {"empty file", filePart("files", "empty.txt", "") + close, "", fileSummary("files", "empty.txt", "")},
      {"content that resembles framing", filePart("files", "t.bin", tricky) + close, "",
       fileSummary("files", "t.bin", tricky)},
      {"windows path and escapes",
       filePart("files", R"(C:\Users\me\photo.jpg)", "1") + filePart("files", R"(say \"hi\".txt)", "2") +
           filePart("files", R"(dir\\sub/x.txt)", "3") + close,
       "",
       fileSummary("files", "photo.jpg", "1") + fileSummary("files", "say \"hi\".txt", "2") +
           fileSummary("files", "x.txt", "3")},
      {"names without an element",
       filePart("files", ".", "1") + filePart("files", "///", "2") + filePart("files", "C:", "3") +
           filePart("files", "", "4") + close,
       "",
       fileSummary("files", ".", "1") + fileSummary("files", "\\", "2") + fileSummary("files", "\\", "3") +
           "[files|field|application/octet-stream|1]\n"},
      {"filename* preferred",
       "--XyZ\r\ncontent-disposition: form-data; name=files; filename=\"fallback.jpg\"; "
       "filename*=UTF-8''dir%2F%E5%86%99%E7%9C%9F.jpg\r\n\r\nimg\r\n--XyZ--",
       "", "[files|file:\xE5\x86\x99\xE7\x9C\x9F.jpg||3]img\n"},
      {"folded headers and bare LF lines",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"files\";\n\tfilename=\"f.txt\"\nContent-type: "
       "text/plain\n\n"
       "body\r\n--XyZ--",
       "", fileSummary("files", "f.txt", "body", "text/plain")},
      {"parts without disposition or without headers",
       "--XyZ\r\nX-Whatever: 1\r\n\r\nabc\r\n--XyZ\r\n\r\nde\r\n--XyZ\r\n"
       "Content-Disposition: attachment; name=\"files\"; filename=\"a\"\r\n\r\nf\r\n--XyZ--",
       "", fieldSummary("", 3) + fieldSummary("", 2) + fieldSummary("", 1)},
      {"delimiter right after the headers",
       "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"h.txt\"\r\n\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"x\"\r\n\r\n--XyZ-x\r\n--XyZ--",
       "", "[files|file:h.txt||0]\n" + fieldSummary("x", 7)},
      {"closing delimiter only", "--XyZ--", "", ""},

      {"empty body", "", "multipart: boundary not found", ""},
      {"no boundary", "just some text\r\n--XyZa\r\n", "multipart: boundary not found", ""},
      {"missing closing delimiter", filePart("files", "a.txt", "alpha"),
       "multipart: body ended before the closing boundary", ""},
      {"cut inside the content", filePart("files", "a.txt", "alpha").substr(0, 90),
       "multipart: body ended before the closing boundary", ""},
      {"cut inside the headers",
       "--XyZ\r\nContent-Disposition: form-data; name=", "multipart: body ended before the closing boundary", ""},
      {"cut in the closing delimiter", filePart("files", "a.txt", "a") + "--XyZ-",
       "multipart: body ended before the closing boundary", ""},
      {"cut after a delimiter line", filePart("files", "a.txt", "a") + "--XyZ\r\n",
       "multipart: body ended before the closing boundary", ""},
      {"text after the boundary", "--XyZ x\r\n\r\n--XyZ--", "multipart: malformed boundary line", ""},
      {"LF without CR after the boundary", "--XyZ\n\r\n--XyZ--", "multipart: malformed boundary line", ""},
      {"CR without LF after the boundary", fieldPart("a", "b") + "--XyZ\rX\r\n--XyZ--",
       "multipart: malformed boundary line", ""},
      {"header line without colon", "--XyZ\r\nnot a header\r\n\r\n--XyZ--", "multipart: malformed part header", ""},
      {"header block too large",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\nX-Pad: " + std::string(80 * 1024, 'p') +
           "\r\n\r\nx\r\n--XyZ--",
       "multipart: part header too large", ""},
  };
}

// The message names the case and the first chunk size, which tells most chunkings apart.
TEST(MultipartParserTest, BodiesGiveTheSameOutcomeWhateverTheChunking) {
  for (const BodyCase& c : bodyCases()) {
    for (const Chunking& chunking : chunkings(c.body.size())) {
      const Outcome out = parse(c.body, inMemory(), chunking);
      EXPECT_EQ(out.error, c.error) << c.name << " (first chunk " << chunking[0] << ")";
      EXPECT_EQ(out.parts, c.parts) << c.name << " (first chunk " << chunking[0] << ")";
    }
  }
}

// parse has destroyed its form by the time it returns, so an empty folder shows that every
// temporary file went with its form or with the failure.
TEST(MultipartParserTest, SpilledContentEqualsContentInMemory) {
  test::TempDir dir;
  for (const BodyCase& c : bodyCases()) {
    for (bool unnamed : {true, false}) {
      // Every file straight to its temporary file (the default), or the
      // first bytes held in memory and then moved there.
      for (uint64_t budget : {MultipartLimits{}.memoryBudget, uint64_t{3}}) {
        for (const Chunking& chunking : chunkings(c.body.size())) {
          MultipartOptions options;
          options.tempDir = dir.path();
          options.unnamedTempFiles = unnamed;
          options.limits.memoryBudget = budget;
          const Outcome out = parse(c.body, options, chunking);
          EXPECT_EQ(out.error, c.error) << c.name;
          EXPECT_EQ(out.parts, c.parts) << c.name;
          EXPECT_TRUE(dir.list().empty()) << c.name;
        }
      }
    }
  }
}

TEST(MultipartParserTest, HeaderBlockLimitCountsEveryByte) {
  // The limit counts the header block with its line ends and the empty line.
  const std::string head = "Content-Disposition: form-data; name=\"f\"\r\n";
  const std::string body = "--XyZ\r\n" + head + "\r\nx\r\n--XyZ--";
  MultipartOptions options;
  // head is 42 bytes, and the blank line makes the block 44. So a limit of 44 passes and 43 fails
  // under every chunking.
  options.limits.maxHeaderBytes = head.size() + 2;
  for (const Chunking& chunking : chunkings(body.size())) {
    EXPECT_EQ(parse(body, options, chunking).error, "");
  }
  options.limits.maxHeaderBytes = head.size() + 1;
  for (const Chunking& chunking : chunkings(body.size())) {
    EXPECT_EQ(parse(body, options, chunking).error, "multipart: part header too large");
  }
  options.limits.maxHeaderBytes = 1024;
  // Three lines against a limit of two fail with the same error as too many bytes, with bytes to
  // spare.
  options.limits.maxHeaderLines = 2;
  EXPECT_EQ(parse("--XyZ\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n\r\n--XyZ--", options, {1}).error,
            "multipart: part header too large");
}

TEST(MultipartParserTest, PartHeadersUpToEightyKiB) {
  // A long file name makes a long header: 64 KiB of name is accepted, a block
  // of more than 80 KiB is not.
  struct Case {
    size_t nameBytes;
    std::string error;
  };
  // Besides the name and .txt, the block holds 105 bytes. 80 KiB - 200 name bytes give 81825 in
  // all, under 81920, while an 80 KiB name alone goes over.
  for (const Case& c : std::vector<Case>{{64 * 1024, ""},
                                         {80 * 1024 - 200, ""},
                                         {80 * 1024, "multipart: part header too large"},
                                         {96 * 1024, "multipart: part header too large"}}) {
    const std::string body = filePart("files", std::string(c.nameBytes, 'n') + ".txt", "x") + "--XyZ--";
    // The options are empty, so this checks the default header limit.
    EXPECT_EQ(parse(body, {}, {body.size()}).error, c.error) << c.nameBytes;
  }
}

// 999 fields and one file make exactly 1000 parts, which pass. The file comes last so its presence
// shows that no part was dropped.
TEST(MultipartParserTest, AtMostOneThousandParts) {
  std::string body;
  for (int i = 0; i < 999; ++i) body += fieldPart("f" + std::to_string(i), "v");
  body += filePart("files", "last.txt", "x");
  const std::string ok = body + "--XyZ--";
  const std::string tooMany = body + fieldPart("one-more", "v") + "--XyZ--";
  for (const Chunking& chunking : {Chunking{ok.size()}, Chunking{1}, Chunking{97}}) {
    const Outcome out = parse(ok, inMemory(), chunking);
    EXPECT_EQ(out.error, "");
    EXPECT_NE(out.parts.find("[files|file:last.txt|"), std::string::npos);
    EXPECT_EQ(parse(tooMany, inMemory(), chunking).error, "multipart: too many parts");
  }
}

// The cap equals the body size, so one extra byte fails as body too large, even though it lies
// after the closing delimiter.
TEST(MultipartParserTest, BodyCapIsExactAndRecognisable) {
  const std::string body = filePart("files", "a.txt", "alpha") + "--XyZ--";
  MultipartOptions options = inMemory();
  options.limits.maxBodyBytes = body.size();
  for (const Chunking& chunking : chunkings(body.size())) {
    EXPECT_EQ(parse(body, options, chunking).error, "") << chunking[0];
    EXPECT_EQ(parse(body + "x", options, chunking).error, "multipart: body too large") << chunking[0];
  }
  // An error before the cap is reported as that error, however the body is cut.
  options.limits.maxBodyBytes = 20;
  // The bad line ends at byte 12, inside the 20-byte cap. So even a single feed of all 112 bytes
  // reports the framing error, not the cap.
  const std::string early = "--XyZ oops\r\n" + std::string(100, 'x');
  for (const Chunking& chunking : chunkings(early.size())) {
    EXPECT_EQ(parse(early, options, chunking).error, "multipart: malformed boundary line") << chunking[0];
  }

  Result<MultipartParser> parser = MultipartParser::create(kType, options);
  ASSERT_TRUE(parser.ok());
  // No delimiter appears in these 21 bytes, so only the cap can refuse them.
  Status s = parser->feed(std::string(21, 'x'));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s->is(MultipartErrc::bodyTooLarge));
  // Counting stops at the cap: 20 of the 21 bytes fed.
  EXPECT_EQ(parser->bodyBytes(), 20U);
  // The failure sticks.
  EXPECT_TRUE(parser->feed(std::string("--XyZ--"))->is(MultipartErrc::bodyTooLarge));
  EXPECT_TRUE(parser->finish()->is(MultipartErrc::bodyTooLarge));
}

// Anything but multipart/form-data is refused at create, before any body. A quoted boundary with a
// space frames its delimiter as --a b, and a part with no headers still counts.
TEST(MultipartParserTest, RefusesContentTypesThatAreNotFormData) {
  for (const std::string type : {"application/json", "text/plain; boundary=XyZ", "multipart/mixed; boundary=XyZ", ""}) {
    Result<MultipartParser> parser = MultipartParser::create(type, {});
    ASSERT_FALSE(parser.ok());
    EXPECT_TRUE(parser.error().is(MultipartErrc::notMultipart)) << type;
  }
  Result<MultipartParser> quoted = MultipartParser::create("Multipart/Form-Data; boundary=\"a b\"", {});
  ASSERT_TRUE(quoted.ok());
  ASSERT_TRUE(quoted->feed(std::string("--a b\r\n\r\nv\r\n--a b--")).ok());
  ASSERT_TRUE(quoted->finish().ok());
  EXPECT_EQ(quoted->takeForm().parts().size(), 1U);
}

TEST(MultipartParserTest, BudgetDecidesWhichPartsGoToTemporaryFiles) {
  test::TempDir dir;
  const std::string body = filePart("files", "a", "12345") + filePart("files", "b", "12345678") +
                           filePart("other", "c", "12345") + fieldPart("files", "not a file") +
                           filePart("files", "d", "123456") + "--XyZ--";
  for (bool unnamed : {true, false}) {
    for (const Chunking& chunking : chunkings(body.size())) {
      MultipartOptions options;
      options.tempDir = dir.path();
      options.unnamedTempFiles = unnamed;
      // Five parts against 10 bytes. The plain field is not charged, which is why the accounting
      // below skips it.
      options.limits.memoryBudget = 10;
      Result<MultipartParser> parser = MultipartParser::create(kType, options);
      ASSERT_TRUE(parser.ok());
      size_t pos = 0;
      for (size_t i = 0; pos < body.size(); ++i) {
        const size_t n = std::min(chunking[std::min(i, chunking.size() - 1)], body.size() - pos);
        ASSERT_TRUE(parser->feed({body.data() + pos, n}).ok());
        pos += n;
      }
      ASSERT_TRUE(parser->finish().ok());
      {
        MultipartForm form = parser->takeForm();
        // Only the file parts of that field come back, in body order: a, b and d, without the
        // field named files or the file of field other.
        std::vector<MultipartPart*> files = form.files("files");
        ASSERT_EQ(files.size(), 3U);
        // a fits (5 of 10); b (8) exceeds the 5 left; c fits the 5 left;
        // d (6) exceeds the 0 left.
        EXPECT_TRUE(files[0]->inMemory());
        EXPECT_FALSE(files[1]->inMemory());
        EXPECT_FALSE(files[2]->inMemory());
        EXPECT_TRUE(form.files("other")[0]->inMemory());
        EXPECT_EQ(readAll(*files[1]), "12345678");
        EXPECT_EQ(readAll(*files[2]), "123456");
        // Nothing is visible but hidden temporary names.
        const std::vector<std::string> seen = dir.list();
        // The spilled files b and d can appear only when temporary files are named.
        EXPECT_EQ(seen.size(), unnamed ? 0U : 2U);
        for (const std::string& e : seen) EXPECT_TRUE(e.starts_with(".parlix-") && e.ends_with(".part")) << e;
      }
      // The form has left scope and taken its temporary files with it.
      EXPECT_TRUE(dir.list().empty());
    }
  }
}

// Past openPartsKept, finished parts let go of their descriptors while the
// body goes on arriving, and every part's content is still there to read.
TEST(MultipartParserTest, AFormOfManyFilesHoldsFewDescriptors) {
  // Counts the entries of /proc/self/fd. The iterator's own descriptor is in every count, so it
  // cancels against before.
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    test::TempDir dir;
    MultipartOptions options;
    options.tempDir = dir.path();
    options.unnamedTempFiles = unnamed;
    options.openPartsKept = 3;
    const auto before = openFds();
    Result<MultipartParser> parser = MultipartParser::create(kType, options);
    ASSERT_TRUE(parser.ok());
    long peak = 0;
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(parser->feed(filePart("files", "f" + std::to_string(i), "content " + std::to_string(i))).ok());
      peak = std::max<long>(peak, openFds() - before);
    }
    ASSERT_TRUE(parser->feed(std::string("--XyZ--")).ok());
    ASSERT_TRUE(parser->finish().ok());
    EXPECT_LE(peak, 2 * (3 + 1));  // the kept parts and the current one, a file and its folder each
    MultipartForm form = parser->takeForm();
    std::vector<MultipartPart*> files = form.files("files");
    ASSERT_EQ(files.size(), 200U);
    // Parts from the start and the end read back whole, whether or not they still held a
    // descriptor.
    for (int i : {0, 2, 3, 199}) EXPECT_EQ(readAll(*files[i]), "content " + std::to_string(i));
    // The kept ones stay unnamed where the file system allows.
    EXPECT_EQ(dir.list().size(), unnamed ? 197U : 200U);
  }
}

// With keepField set to files and a budget of 0, a file from field other is never written, not
// even under a visible name. It still stays in the form as a file with its size and no content.
TEST(MultipartParserTest, KeepFieldDiscardsOtherFiles) {
  test::TempDir dir;
  MultipartOptions options;
  options.tempDir = dir.path();
  options.keepField = "files";
  options.limits.memoryBudget = 0;
  options.unnamedTempFiles = false;
  Result<MultipartParser> parser = MultipartParser::create(kType, options);
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->feed(filePart("other", "x.txt", "xyz") + "--XyZ--").ok());
  EXPECT_TRUE(dir.list().empty());
  ASSERT_TRUE(parser->finish().ok());
  MultipartForm form = parser->takeForm();
  ASSERT_EQ(form.parts().size(), 1U);
  EXPECT_TRUE(form.parts()[0].isFile());
  EXPECT_EQ(form.parts()[0].size(), 3U);
  EXPECT_FALSE(form.parts()[0].hasContent());
  EXPECT_FALSE(form.parts()[0].open().ok());
}

// Temporary files vanish when the parse fails, when the parser is dropped
// mid-body, and when they cannot be written.
TEST(MultipartParserTest, NoTemporaryFileOutlivesAFailureOrAnAbandonedParse) {
  test::TempDir dir;
  const std::string big(100000, 'b');
  const std::string start = filePart("files", "one", big) + filePart("files", "two", big);
  for (bool unnamed : {true, false}) {
    MultipartOptions options;
    options.tempDir = dir.path();
    options.unnamedTempFiles = unnamed;
    // A 1000-byte budget makes each 100000-byte file spill, so start leaves two temporary files.
    options.limits.memoryBudget = 1000;

    {  // failure after two files were spilled
      Result<MultipartParser> parser = MultipartParser::create(kType, options);
      ASSERT_TRUE(parser.ok());
      ASSERT_TRUE(parser->feed(start).ok());
      EXPECT_EQ(dir.list().size(), unnamed ? 0U : 2U);
      // A boundary followed by text fails the parse, and both spilled files go at once, while the
      // parser still exists.
      EXPECT_TRUE(parser->feed(std::string("--XyZ junk\r\n"))->is(MultipartErrc::malformedFraming));
      EXPECT_TRUE(dir.list().empty());
    }
    {  // body cut short
      Result<MultipartParser> parser = MultipartParser::create(kType, options);
      ASSERT_TRUE(parser.ok());
      ASSERT_TRUE(parser->feed(start).ok());
      // With no closing delimiter, finish fails, the files go, and the form is empty.
      EXPECT_TRUE(parser->finish()->is(MultipartErrc::truncated));
      EXPECT_TRUE(dir.list().empty());
      EXPECT_TRUE(parser->takeForm().parts().empty());
    }
    {  // parser dropped in the middle of a spilled part
      Result<MultipartParser> parser = MultipartParser::create(kType, options);
      ASSERT_TRUE(parser.ok());
      // Cutting 50 bytes stops inside the second file's content, so the parser dies with a spill
      // in progress.
      ASSERT_TRUE(parser->feed(start.substr(0, start.size() - 50)).ok());
    }
    EXPECT_TRUE(dir.list().empty());
  }

  // In a folder where nothing can be created, the parts that spill are left
  // out of the form and named with their error; the parse goes on, and the
  // parts that fit in memory are kept.
  MultipartOptions options;
  // The folder does not exist, so each spill fails with ENOENT. small and after are 1 byte each
  // and stay within the 1000-byte budget.
  options.tempDir = dir.path() + "/missing";
  options.limits.memoryBudget = 1000;
  Result<MultipartParser> parser = MultipartParser::create(kType, options);
  ASSERT_TRUE(parser.ok());
  ASSERT_TRUE(parser->feed(filePart("files", "small", "s")).ok());
  ASSERT_TRUE(parser->feed(start + filePart("files", "after", "a") + "--XyZ--").ok());
  ASSERT_TRUE(parser->finish().ok());
  const std::vector<UnwrittenFile>& unwritten = parser->unwrittenFiles();
  // Only the two files that needed a temporary file are reported, in body order, each with its
  // name and cause.
  ASSERT_EQ(unwritten.size(), 2U);
  for (size_t i = 0; i < unwritten.size(); ++i) {
    EXPECT_EQ(unwritten[i].fileName, i == 0 ? "one" : "two");
    EXPECT_TRUE(unwritten[i].error.message().starts_with("multipart: failed to create temporary file in "))
        << unwritten[i].error.message();
    EXPECT_TRUE(unwritten[i].error.is(std::errc::no_such_file_or_directory));
  }
  MultipartForm form = parser->takeForm();
  ASSERT_EQ(form.parts().size(), 2U);
  EXPECT_EQ(form.parts()[0].fileName(), "small");
  EXPECT_EQ(form.parts()[1].fileName(), "after");
}

TEST(MultipartParserTest, HandedOverTemporaryFileIsPublishedWhole) {
  const std::string content(150000, 'c');
  const std::string body = filePart("files", "pic.jpg", content) + "--XyZ--";
  for (bool unnamed : {true, false}) {
    test::TempDir dir;
    dir.write("pic.jpg", "old");
    MultipartOptions options;
    options.tempDir = dir.path();
    options.unnamedTempFiles = unnamed;
    // A 100-byte budget forces the 150000 bytes into a temporary file in dir, where pic.jpg
    // already exists.
    options.limits.memoryBudget = 100;
    Result<MultipartParser> parser = MultipartParser::create(kType, options);
    ASSERT_TRUE(parser.ok());
    ASSERT_TRUE(parser->feed(body).ok());
    ASSERT_TRUE(parser->finish().ok());
    MultipartForm form = parser->takeForm();
    MultipartPart* part = form.files("files").at(0);
    Result<std::unique_ptr<ByteReader>> earlyReader = part->open();
    ASSERT_TRUE(earlyReader.ok());
    // The part keeps its size but loses its content, so it cannot be opened.
    std::optional<TempFile> temp = part->takeTempFile();
    ASSERT_TRUE(temp.has_value());
    EXPECT_FALSE(part->hasContent());
    EXPECT_FALSE(part->open().ok());
    EXPECT_EQ(part->size(), content.size());

    Result<StoredFile> stored = publishUnique(*temp, part->fileName());
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    // The name is numbered because pic.jpg is taken in dir, the temporary folder here.
    EXPECT_EQ(stored->name, "pic (1).jpg");
    // Dropping the temporary file and then the form must leave the published content in place.
    temp.reset();
    form = MultipartForm{};
    EXPECT_EQ(dir.read("pic (1).jpg"), content);
    EXPECT_EQ(dir.read("pic.jpg"), "old");
    // Only these two names remain, so no temporary file is left beside them.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"pic (1).jpg", "pic.jpg"}));
    // A reader opened before the hand-over still reads the content.
    std::string viaReader;
    char buf[4096];
    for (Result<size_t> n = (*earlyReader)->read(buf); n.ok() && *n > 0; n = (*earlyReader)->read(buf)) {
      viaReader.append(buf, *n);
    }
    EXPECT_EQ(viaReader, content);
  }
}

}  // namespace
}  // namespace parlix
