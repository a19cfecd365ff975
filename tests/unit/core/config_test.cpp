/*
 * Tests the settings record from text to disk and back. decodeConfig is checked against a fixed
 * start record, so every case shows which fields a text changes, which it leaves, and whether it
 * reports an error. loadConfigFor and saveConfigFor run against a temporary folder used as the
 * config home, with the log captured, so each test checks the returned record, the file's exact
 * bytes and the log lines together. The location functions are checked for Linux and Windows rules
 * and for reading the process environment on each call. SharedConfig is checked for serialised
 * changes and saves under several threads.
 */
#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace parlix {

// Lets gtest print a Config in failure messages; only the five fields the table cases set are
// written out.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{saveDir=\"" << c.saveDir << "\", lang=\"" << c.lang << "\", compressImages=" << c.compressImages
      << ", imageQuality=" << c.imageQuality << ", keepOriginal=" << c.keepOriginal << "}";
}

namespace {

using test::LogCapture;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------
// Decoding rules

struct DecodeCase {
  // Becomes the suffix of the generated test's name, so it must be a valid identifier and unique
  // within the suite.
  const char* name;
  // Raw bytes given to decodeConfig; some cases hold invalid UTF-8 or an embedded NUL on purpose.
  std::string content;
  Config want;  // decoded from kStart
  // Whether decodeConfig must return an error; want is compared in both outcomes, so a failed
  // decode's partial changes are checked too.
  bool fails;
};

// A start record whose every field differs from what the cases write, so that
// "left unchanged" is visible.
const Config kStart{"/start", "ja", false, 50, false};

// Copies kStart and applies change, so a case states only the fields it expects to move; with
// setting lang to "en" gives {"/start", "en", false, 50, false}.
Config with(const std::function<void(Config&)>& change) {
  Config c = kStart;
  change(c);
  return c;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case decodes into a fresh copy of kStart, so nothing carries over between cases.
TEST_P(DecodeTest, Decodes) {
  const DecodeCase& tc = GetParam();
  Config c = kStart;
  const Status err = decodeConfig(tc.content, c);
  // The message is read only when the status holds an error; on success the stream gets "no
  // error".
  EXPECT_EQ(!err.ok(), tc.fails) << (err.ok() ? "no error" : err->message());
  EXPECT_EQ(c, tc.want);
}

// Cases are grouped by rule; the last lambda names each generated test after its case's name
// field.
INSTANTIATE_TEST_SUITE_P(
    Config, DecodeTest,
    ::testing::Values(
        // Well-formed, every field.
        DecodeCase{"AllFields",
                   R"({"saveDir":"/d","lang":"en","compressImages":true,"imageQuality":90,"keepOriginal":true})",
                   Config{"/d", "en", true, 90, true}, false},
        DecodeCase{"OnlyLang", R"({"lang":"en"})", with([](Config& c) { c.lang = "en"; }), false},
        DecodeCase{"WhitespaceEverywhere", " \t\r\n{ \"lang\" :\n\"en\" , \"imageQuality\"\t: -5 }\n ",
                   with([](Config& c) {
                     // Spaces, tabs, carriage returns and newlines are accepted around every
                     // token, and a negative quality decodes as given.
                     c.lang = "en";
                     c.imageQuality = -5;
                   }),
                   false},
        DecodeCase{"EmptyObject", "{}", kStart, false}, DecodeCase{"TopLevelNull", "null", kStart, false},
        DecodeCase{"NullMembersChangeNothing",
                   R"({"saveDir":null,"lang":null,"compressImages":null,"imageQuality":null,"keepOriginal":null})",
                   kStart, false},
        DecodeCase{"ExtraKeysIgnored", R"({"extra":{"deep":[1,{"a":null},"x",true]},"lang":"en","more":[]})",
                   with([](Config& c) { c.lang = "en"; }), false},
        // Key matching.
        DecodeCase{"KeysInCapitals",
                   R"({"SAVEDIR":"/D","LANG":"en","COMPRESSIMAGES":true,"IMAGEQUALITY":91,"KEEPORIGINAL":true})",
                   Config{"/D", "en", true, 91, true}, false},
        DecodeCase{"KelvinSignAndLongSFoldToASCII",
                   "{\"\xE2\x84\xAA"
                   "eeporiginal\":true,\"\xC5\xBF"
                   "aveDir\":\"/s\"}",
                   with([](Config& c) {
                     // The two keys here differ from the field names in their first byte, yet each
                     // sets its field, as the case name says.
                     c.keepOriginal = true;
                     c.saveDir = "/s";
                   }),
                   false},
        DecodeCase{"DottedCapitalIMatchesNothing", "{\"\xC4\xB0mageQuality\":1}", kStart, false},
        DecodeCase{"EscapedKey", R"({"l\u0061ng":"en"})", with([](Config& c) { c.lang = "en"; }), false},
        DecodeCase{"LaterDuplicateWins", R"({"lang":"en","lang":"fr","saveDir":"/a","SaveDir":"/b"})",
                   with([](Config& c) {
                     // Keys match without regard to case, so "SaveDir" is the same member as
                     // "saveDir" and its later value "/b" replaces "/a".
                     c.lang = "fr";
                     c.saveDir = "/b";
                   }),
                   false},
        DecodeCase{"LaterNullKeepsEarlierValue", R"({"lang":"en","lang":null})", with([](Config& c) { c.lang = "en"; }),
                   false},
        // Values inside strings.
        DecodeCase{"Escapes", R"({"saveDir":"C:\\Users\\me \u0026 you\/\"x\"\t\u00e9\ud83d\ude00"})",
                   with([](Config& c) { c.saveDir = "C:\\Users\\me & you/\"x\"\t\xC3\xA9\xF0\x9F\x98\x80"; }), false},
        DecodeCase{"LoneSurrogatesBecomeReplacement", R"({"saveDir":"\ud800x\udc00\ud800\u0041"})", with([](Config& c) {
                     c.saveDir =
                         "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"
                         "A";
                   }),
                   false},
        DecodeCase{"InvalidUTF8BytesBecomeReplacementEach",
                   "{\"saveDir\":\"/a\xFF\xFE"
                   "b\xC3\"}",
                   with([](Config& c) {
                     // Replacement is one for one: the two bad bytes after "/a" give two, and the
                     // lead byte cut off by the closing quote gives one.
                     c.saveDir =
                         "/a\xEF\xBF\xBD\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD";
                   }),
                   false},
        // Numbers.
        DecodeCase{"NegativeQualityKept", R"({"imageQuality":-5})", with([](Config& c) { c.imageQuality = -5; }),
                   false},
        DecodeCase{"Int64Limits", R"({"imageQuality":9223372036854775807,"imageQuality":-9223372036854775808})",
                   with([](Config& c) { c.imageQuality = INT64_MIN; }), false},
        DecodeCase{"MinusZero", R"({"imageQuality":-0})", with([](Config& c) { c.imageQuality = 0; }), false},
        // Members of the wrong kind: that field stays, the rest decodes, decoding fails.
        DecodeCase{"QualityAsString", R"({"imageQuality":"90","lang":"en"})", with([](Config& c) { c.lang = "en"; }),
                   true},
        DecodeCase{"QualityFraction", R"({"lang":"en","imageQuality":1.5})", with([](Config& c) { c.lang = "en"; }),
                   true},
        DecodeCase{"QualityExponent", R"({"imageQuality":1e2})", kStart, true},
        DecodeCase{"QualityBeyondInt64", R"({"imageQuality":9223372036854775808,"lang":"en"})",
                   with([](Config& c) { c.lang = "en"; }), true},
        DecodeCase{"QualityBelowInt64", R"({"imageQuality":-9223372036854775809})", kStart, true},
        DecodeCase{"QualityBeyondDouble", R"({"imageQuality":1e400,"lang":"en"})",
                   with([](Config& c) { c.lang = "en"; }), true},
        DecodeCase{"QualityArray", R"({"imageQuality":[80],"lang":"en"})", with([](Config& c) { c.lang = "en"; }),
                   true},
        DecodeCase{"NumberForText", R"({"lang":5,"saveDir":"/n"})", with([](Config& c) { c.saveDir = "/n"; }), true},
        DecodeCase{"ObjectForText", R"({"saveDir":{"a":1},"lang":"en"})", with([](Config& c) { c.lang = "en"; }), true},
        DecodeCase{"StringForSwitch", R"({"compressImages":"true","keepOriginal":true})",
                   with([](Config& c) { c.keepOriginal = true; }), true},
        DecodeCase{"NumberForSwitch", R"({"compressImages":1})", kStart, true},
        DecodeCase{"WrongKindThenLaterGoodValue", R"({"imageQuality":"x","imageQuality":70})",
                   with([](Config& c) { c.imageQuality = 70; }), true},
        // Top-level values other than an object or null.
        DecodeCase{"TopLevelArray", R"([{"lang":"en"}])", kStart, true},
        DecodeCase{"TopLevelString", R"("x")", kStart, true}, DecodeCase{"TopLevelNumber", "5", kStart, true},
        DecodeCase{"TopLevelBool", "true", kStart, true},
        // Not well-formed: nothing changes, not even members read before the fault.
        DecodeCase{"Empty", "", kStart, true}, DecodeCase{"OnlyBlanks", " \n", kStart, true},
        DecodeCase{"Truncated", R"({"lang":"en","saveDir":"/x")", kStart, true},
        DecodeCase{"TrailingComma", R"({"lang":"en",})", kStart, true},
        DecodeCase{"TrailingGarbage", R"({"lang":"en"} x)", kStart, true},
        DecodeCase{"TwoValues", R"({"lang":"en"}{})", kStart, true},
        DecodeCase{"FaultInSkippedValue", R"({"lang":"en","extra":[1,,2]})", kStart, true},
        DecodeCase{"FaultAfterWrongKind", R"({"imageQuality":"9","lang":"en",)", kStart, true},
        DecodeCase{"SingleQuotes", R"({'lang':'en'})", kStart, true},
        DecodeCase{"LeadingZero", R"({"lang":"en","imageQuality":012})", kStart, true},
        DecodeCase{"BareMinus", R"({"imageQuality":-})", kStart, true},
        DecodeCase{"FractionWithoutDigits", R"({"imageQuality":1.})", kStart, true},
        DecodeCase{"RawControlCharacterInString", "{\"lang\":\"e\tn\"}", kStart, true},
        DecodeCase{"BadEscape", R"({"lang":"\x41"})", kStart, true},
        DecodeCase{"ShortUnicodeEscape", R"({"lang":"\u12"})", kStart, true},
        DecodeCase{"MisspelledLiteral", R"({"compressImages":tru})", kStart, true},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{\"lang\":\"en\"}", kStart, true},
        DecodeCase{"NulByteOutsideString", std::string("{\"lang\":\"en\"}\0", 14), kStart, true},
        DecodeCase{"InvalidByteOutsideString", "{\"lang\":\"en\"\xFF}", kStart, true},
        DecodeCase{"Comment", "{\"lang\":\"en\" /* x */}", kStart, true}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// 100000 nested arrays in a member the decoder skips must not exhaust the stack, and the later
// "lang" member is still applied.
TEST(ConfigDecode, DeepNestingInAnIgnoredMemberIsFine) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Config c = kStart;
  EXPECT_TRUE(decodeConfig(R"({"extra":)" + deep + R"(,"lang":"en"})", c).ok());
  EXPECT_EQ(c.lang, "en");
  // Dropping one "[" leaves one "]" unmatched, so the same depth now fails to parse.
  EXPECT_FALSE(decodeConfig(R"({"extra":)" + deep.substr(1) + "}", c).ok());  // one "]" too many
}

// Error texts name the fault and a zero-based byte offset: in {"lang":"en",} the "}" is byte 13.
TEST(ConfigDecode, ErrorTextsNameTheFault) {
  Config c;
  EXPECT_EQ(decodeConfig("", c)->message(), "unexpected end of JSON input");
  EXPECT_EQ(decodeConfig(R"({"lang":"en",})", c)->message(),
            "invalid character '}' looking for beginning of object key string at offset 13");
  EXPECT_THAT(decodeConfig(R"({"imageQuality":"90"})", c)->message(), HasSubstr("\"imageQuality\""));
}

// ---------------------------------------------------------------------------
// Loading: fall-backs and log lines

class ConfigFileTest : public ::testing::Test {
 protected:
  // The home is a fixed path that is never created, while the config home is the temporary folder,
  // so the config file lands at dir/Parlix/config.json and no save folder is made; the locale is
  // left at its default, which the first-run test treats as no system language.
  ConfigEnvironment env() const { return ConfigEnvironment{"/home/tester", dir.path()}; }
  std::string configFile() const { return dir.file("Parlix/config.json"); }
  void writeConfig(std::string_view content) const { dir.write("Parlix/config.json", content); }

  // Each test gets its own empty folder and its own log capture, torn down with the fixture.
  TempDir dir;
  LogCapture log;
};

// The default save folder follows from the home in env(): Downloads/Parlix under it.
const std::string kDefaultSave = "/home/tester/Downloads/Parlix";

// A missing file gives the defaults with English, one log line that starts with the failed open of
// the expected path, and loading creates nothing, not even the Parlix folder.
TEST_F(ConfigFileTest, MissingFileGivesDefaultsOneLineAndCreatesNothing) {
  // No system language: a first run speaks English.
  EXPECT_EQ(loadConfigFor(env()), (Config{kDefaultSave, "en", false, 80, false}));
  EXPECT_THAT(log.lines(), ElementsAre(StartsWith("No config file found, using defaults: open " + configFile())));
  EXPECT_THAT(dir.list(), IsEmpty());
}

TEST_F(ConfigFileTest, UnreadableFileGivesDefaults) {
  // Opening a folder as a file fails, and that failure is treated the same as a missing file.
  dir.makeDir("Parlix/config.json");  // a folder where the file should be
  EXPECT_EQ(loadConfigFor(env()), (Config{kDefaultSave, "en", false, 80, false}));
  EXPECT_THAT(log.lines(), ElementsAre(StartsWith("No config file found, using defaults: ")));
}

// In these cases only locales starting with "ja" give Japanese; any other, empty or "C" gives
// English.
TEST_F(ConfigFileTest, FirstRunLanguageFollowsTheSystemUntilAFileDecides) {
  const struct {
    const char* locale;
    const char* lang;
  } cases[] = {{"ja_JP.UTF-8", "ja"}, {"ja", "ja"}, {"en_US.UTF-8", "en"}, {"C", "en"}, {"", "en"}, {"de_DE", "en"}};
  for (const auto& c : cases) {
    ConfigEnvironment e = env();
    e.locale = c.locale;
    EXPECT_EQ(loadConfigFor(e).lang, c.lang) << c.locale;
  }
  // Once written, the file decides, and an empty language there is Japanese.
  ConfigEnvironment english = env();
  english.locale = "en_US.UTF-8";
  // Once any file exists the locale is no longer consulted, and an empty language in the file is
  // filled with "ja".
  writeConfig(R"({"lang":""})");
  EXPECT_EQ(loadConfigFor(english).lang, "ja");
  writeConfig(R"({"lang":"ja"})");
  EXPECT_EQ(loadConfigFor(english).lang, "ja");
}

struct LoadCase {
  const char* name;
  std::string content;
  Config want;
  // True when exactly one line starting "Failed to parse config: " is expected; false when the log
  // must stay empty.
  bool logsParseFailure;
};

class LoadTest : public ConfigFileTest, public ::testing::WithParamInterface<LoadCase> {};

// Each case writes its own file content before loading, so the fixture's fresh folder holds only
// that file.
TEST_P(LoadTest, Loads) {
  const LoadCase& tc = GetParam();
  writeConfig(tc.content);
  EXPECT_EQ(loadConfigFor(env()), tc.want);
  if (tc.logsParseFailure) {
    EXPECT_THAT(log.lines(), ElementsAre(StartsWith("Failed to parse config: ")));
  } else {
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

// These cases show what loading does after decoding: an unparsable or wrong-kind file resets
// saveDir to the default while the fields that did decode stay; a clean decode without saveDir
// leaves it empty; quality 0 becomes 80, a negative quality stays; an empty language becomes "ja"
// and an unknown one is kept; a malformed file gives all defaults.
INSTANTIATE_TEST_SUITE_P(
    Config, LoadTest,
    ::testing::Values(
        LoadCase{"EmptyFile", "", Config{kDefaultSave, "ja", false, 80, false}, true},
        LoadCase{"Complete",
                 R"({"saveDir":"/data","lang":"en","compressImages":true,"imageQuality":55,"keepOriginal":true})",
                 Config{"/data", "en", true, 55, true}, false},
        LoadCase{"OnlyLangLeavesSaveDirEmpty", R"({"lang":"en"})", Config{"", "en", false, 80, false}, false},
        LoadCase{"NullFileLeavesSaveDirEmpty", "null", Config{"", "ja", false, 80, false}, false},
        LoadCase{"QualityAsStringResetsSaveDirOnly",
                 R"({"saveDir":"/data","lang":"en","compressImages":true,"imageQuality":"90","keepOriginal":true})",
                 Config{kDefaultSave, "en", true, 80, true}, true},
        LoadCase{"NegativeQualityStays", R"({"saveDir":"/data","imageQuality":-5})",
                 Config{"/data", "ja", false, -5, false}, false},
        LoadCase{"ZeroQualityBecomes80", R"({"saveDir":"/data","imageQuality":0})",
                 Config{"/data", "ja", false, 80, false}, false},
        LoadCase{"UnknownLanguageStays", R"({"saveDir":"/data","lang":"fr"})", Config{"/data", "fr", false, 80, false},
                 false},
        LoadCase{"EmptyLanguageBecomesJa", R"({"saveDir":"/data","lang":""})", Config{"/data", "ja", false, 80, false},
                 false},
        LoadCase{"Capitals", R"({"SAVEDIR":"/data","LANG":"en","KEEPORIGINAL":true})",
                 Config{"/data", "en", false, 80, true}, false},
        LoadCase{"Malformed", R"({"saveDir":"/data","lang":"en","imageQuality":70)",
                 Config{kDefaultSave, "ja", false, 80, false}, true},
        LoadCase{"NotAnObject", R"(["/data"])", Config{kDefaultSave, "ja", false, 80, false}, true},
        LoadCase{"FractionQuality", R"({"saveDir":"/data","lang":"en","imageQuality":85.5})",
                 Config{kDefaultSave, "en", false, 80, false}, true},
        LoadCase{"QualityBeyondInt64", R"({"lang":"en","imageQuality":99999999999999999999})",
                 Config{kDefaultSave, "en", false, 80, false}, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Saving: exact bytes, round trips, failures

TEST_F(ConfigFileTest, SavesTheExactFormat) {
  // A fixed umask makes the permission checks below predictable, and it is restored before any
  // assertion can end the test.
  const mode_t oldMask = ::umask(022);
  // The sixth value sets convertHeic, which the file shows as true; the fields not given are
  // written as zero, false or empty.
  const Status err =
      saveConfigFor(env(), Config{"C:\\Users\\me & you\\Downloads\\Parlix", "en", true, 85, false, true});
  ::umask(oldMask);
  ASSERT_TRUE(err.ok()) << err->message();
  EXPECT_EQ(dir.read("Parlix/config.json"),
            "{\n"
            "  \"saveDir\": \"C:\\\\Users\\\\me \\u0026 you\\\\Downloads\\\\Parlix\",\n"
            "  \"lang\": \"en\",\n"
            "  \"compressImages\": true,\n"
            "  \"imageQuality\": 85,\n"
            "  \"keepOriginal\": false,\n"
            "  \"convertHeic\": true,\n"
            "  \"port\": 0,\n"
            "  \"lastPort\": 0,\n"
            "  \"interface\": \"\",\n"
            "  \"requireKey\": false\n"
            "}");
  // With umask 022 the created folder is expected to be 0755 and the file 0644.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("Parlix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The file is written through a temporary file and renamed into place; a leftover would show up
  // in this listing.
  EXPECT_THAT(dir.list("Parlix"), ElementsAre("config.json"));  // no temporary file left
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(ConfigEncode, EscapesTexts) {
  const struct {
    std::string saveDir;
    std::string encoded;
  } cases[] = {
      {"/a&b<c>", R"("/a\u0026b\u003cc\u003e")"},
      {"C:\\x\\\"y\"", R"("C:\\x\\\"y\"")"},
      {"a\x01\x1f\n\t\x7f", R"("a\u0001\u001f\n\t)"
                            "\x7f\""},
      {"a\xFF"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", "\"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\""},
  };
  for (const auto& tc : cases) {
    // A negative quality and keepOriginal true show that encoding writes the values as given, with
    // no defaults filled in.
    EXPECT_EQ(encodeConfig(Config{tc.saveDir, "ja", false, -5, true}),
              "{\n  \"saveDir\": " + tc.encoded +
                  ",\n  \"lang\": \"ja\",\n  \"compressImages\": false,\n  \"imageQuality\": -5,\n"
                  "  \"keepOriginal\": true,\n  \"convertHeic\": false,\n  \"port\": 0,\n  \"lastPort\": 0,\n  "
                  "\"interface\": \"\",\n"
                  "  \"requireKey\": false\n}")
        << tc.saveDir;
  }
}

TEST_F(ConfigFileTest, RoundTripsThroughTheFile) {
  // The third path is built with an explicit length of 12 so that its NUL byte is kept; the
  // quality limits and an unknown language must survive the file unchanged.
  const Config cases[] = {
      {"/a & b/<c>", "en", true, 95, true},
      {"C:\\Users\\me\\Downloads", "ja", false, INT64_MIN, false},
      {std::string("nul\0and\x01 \xE2\x80\xA8", 12), "fr", true, INT64_MAX, false},
  };
  for (const Config& c : cases) {
    // Each save replaces the previous file, and loading must return exactly the record saved, with
    // nothing logged.
    ASSERT_TRUE(saveConfigFor(env(), c).ok());
    EXPECT_EQ(loadConfigFor(env()), c);
  }
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ConfigFileTest, NextSaveWritesTheTableKeysOnly) {
  // The file has keys in odd case and an unknown member; loading and saving again writes only the
  // fixed key set, in its set order, and "extra" is gone.
  writeConfig(R"({"SAVEDIR":"/data","Lang":"en","extra":[1,2],"imageQuality":70})");
  ASSERT_TRUE(saveConfigFor(env(), loadConfigFor(env())).ok());
  EXPECT_EQ(dir.read("Parlix/config.json"),
            "{\n  \"saveDir\": \"/data\",\n  \"lang\": \"en\",\n  \"compressImages\": false,\n"
            "  \"imageQuality\": 70,\n  \"keepOriginal\": false,\n  \"convertHeic\": false,\n  \"port\": 0,\n  "
            "\"lastPort\": 0,\n"
            "  \"interface\": \"\",\n  \"requireKey\": false\n}");
}

TEST_F(ConfigFileTest, SaveIntoAFolderThatCannotBeCreatedFails) {
  dir.write("file", "x");
  // The config home lies under a regular file, so creating the first folder fails with "Not a
  // directory".
  const ConfigEnvironment blocked{"/home/tester", dir.file("file/sub")};
  const Status err = saveConfigFor(blocked, Config{"/d", "ja", false, 80, false});
  ASSERT_FALSE(err.ok());
  // The error names the folder that could not be made and keeps the system error code, which is
  // checked on the next line.
  EXPECT_THAT(err->message(), Eq("failed to create config folder: mkdir " + dir.file("file") + ": Not a directory"));
  EXPECT_TRUE(err->is(std::errc::not_a_directory));
  // Saving reports errors to the caller and logs nothing; the blocking file is left as it was.
  EXPECT_EQ(dir.read("file"), "x");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// A write that fails half-way (here: the file size limit of the process)
// leaves the previous file whole and no temporary file behind.
TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileIntact) {
  const Config old{"/old", "en", true, 60, true};
  ASSERT_TRUE(saveConfigFor(env(), old).ok());
  const std::string before = dir.read("Parlix/config.json");

  // The process file-size limit is cut to 64 bytes so the 500-byte saveDir makes the write fail
  // part-way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64;
  // SIGXFSZ is ignored so that going over the limit makes write fail with EFBIG instead of ending
  // the process; the limit and the handler are restored before any assertion.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status err = saveConfigFor(env(), Config{std::string(500, 'x'), "ja", false, 80, false});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err->message(), StartsWith("failed to write config file: write "));
  EXPECT_TRUE(err->is(std::errc::file_too_large));
  // The old file's bytes, the folder listing and the loaded record all match what was there before
  // the failed save.
  EXPECT_EQ(dir.read("Parlix/config.json"), before);
  EXPECT_THAT(dir.list("Parlix"), ElementsAre("config.json"));
  EXPECT_EQ(loadConfigFor(env()), old);
}

TEST_F(ConfigFileTest, AFailedRenameLeavesNoTemporaryFile) {
  // A non-empty folder in the file's place makes the final rename fail, after the temporary file
  // has been written.
  dir.write("Parlix/config.json/keep", "x");  // a non-empty folder in the file's place
  const Status err = saveConfigFor(env(), Config{"/d", "ja", false, 80, false});
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err->message(), StartsWith("failed to write config file: rename "));
  // The only entry is the blocking folder itself, so the temporary file was removed after the
  // failed rename.
  EXPECT_THAT(dir.list("Parlix"), ElementsAre("config.json"));
}

// ---------------------------------------------------------------------------
// Locations

TEST(ConfigLocation, Linux) {
  // Linux rules shown by the cases: XDG_CONFIG_HOME is used only when absolute, doubled and
  // trailing slashes are dropped, an empty HOME gives relative paths, and the save folder always
  // comes from HOME.
  const struct {
    ConfigEnvironment env;
    std::string configPath;
    std::string saveDir;
  } cases[] = {
      {{"/home/u", ""}, "/home/u/.config/Parlix/config.json", "/home/u/Downloads/Parlix"},
      {{"/home/u", "/xdg"}, "/xdg/Parlix/config.json", "/home/u/Downloads/Parlix"},
      {{"/home/u/", "/xdg//conf/"}, "/xdg/conf/Parlix/config.json", "/home/u/Downloads/Parlix"},
      {{"", ""}, ".config/Parlix/config.json", "Downloads/Parlix"},
      {{"", "/xdg"}, "/xdg/Parlix/config.json", "Downloads/Parlix"},
      {{"/home/u", "relative/xdg"}, "/home/u/.config/Parlix/config.json", "/home/u/Downloads/Parlix"},
      {{"/", ""}, "/.config/Parlix/config.json", "/Downloads/Parlix"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("HOME=" + tc.env.home + " XDG_CONFIG_HOME=" + tc.env.configHome);
    EXPECT_EQ(configPathFor(tc.env), tc.configPath);
    // configDirFor must agree with configPathFor in every case, so the file always lies directly
    // in the config folder.
    EXPECT_EQ(configDirFor(tc.env) + "/config.json", tc.configPath);
    EXPECT_EQ(defaultSaveDirFor(tc.env), tc.saveDir);
  }
}

// Windows rules shown by the cases: APPDATA wins over the profile's AppData\Roaming; forward
// slashes become backslashes, ".." and doubled or trailing separators are removed; network share
// paths keep their leading pair; the save folder comes from the profile alone.
TEST(ConfigLocation, Windows) {
  const struct {
    std::string appData;
    std::string userProfile;
    std::string configDir;
    std::string saveDir;
  } cases[] = {
      {R"(C:\Users\me\AppData\Roaming)", R"(C:\Users\me)", R"(C:\Users\me\AppData\Roaming\Parlix)",
       R"(C:\Users\me\Downloads\Parlix)"},
      {"", R"(C:\Users\me)", R"(C:\Users\me\AppData\Roaming\Parlix)", R"(C:\Users\me\Downloads\Parlix)"},
      {"", "", R"(AppData\Roaming\Parlix)", R"(Downloads\Parlix)"},
      {R"(D:\roam)", "", R"(D:\roam\Parlix)", R"(Downloads\Parlix)"},
      {"D:/roam//x/../", "C:/Users/me/", R"(D:\roam\Parlix)", R"(C:\Users\me\Downloads\Parlix)"},
      {R"(\\server\share\roam)", R"(\\server\share)", R"(\\server\share\roam\Parlix)",
       R"(\\server\share\Downloads\Parlix)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("APPDATA=" + tc.appData + " USERPROFILE=" + tc.userProfile);
    EXPECT_EQ(windowsConfigDirFor(tc.appData, tc.userProfile), tc.configDir);
    EXPECT_EQ(windowsConfigPathFor(tc.appData, tc.userProfile), tc.configDir + "\\config.json");
    EXPECT_EQ(windowsDefaultSaveDirFor(tc.userProfile), tc.saveDir);
  }
}

// loadConfigFile, saveConfigFile and the location functions read the environment
// afresh on every call.
TEST(ConfigLocation, ProcessEnvironmentIsReadOnEveryCall) {
  // Two folders stand in for two config homes, so the test can tell which one each call used.
  TempDir a;
  TempDir b;
  LogCapture log;
  const Config c{"/d", "en", false, 80, false};
  {
    // ScopedEnv sets the variables for this block only and puts the old values back when it ends.
    ScopedEnv env({{"HOME", "/home/first"}, {"XDG_CONFIG_HOME", a.path()}});
    EXPECT_EQ(getConfigDir(), a.file("Parlix"));
    EXPECT_EQ(getConfigPath(), a.file("Parlix/config.json"));
    EXPECT_EQ(defaultSaveDir(), "/home/first/Downloads/Parlix");
    ASSERT_TRUE(saveConfigFile(c).ok());
  }
  {
    // The system's language is read afresh too: LC_ALL before LC_MESSAGES before LANG.
    ScopedEnv env({{"HOME", "/home/second"},
                   {"XDG_CONFIG_HOME", b.path()},
                   {"LC_ALL", std::nullopt},
                   {"LC_MESSAGES", "ja_JP.UTF-8"},
                   {"LANG", "en_US.UTF-8"}});
    // LC_ALL is unset, so LC_MESSAGES decides on Japanese over LANG; b has no file yet, so this
    // load writes the test's only log line.
    EXPECT_EQ(loadConfigFile(), (Config{"/home/second/Downloads/Parlix", "ja", false, 80, false}));
    ASSERT_TRUE(saveConfigFile(c).ok());
    EXPECT_EQ(loadConfigFile(), c);
  }
  {
    // With XDG_CONFIG_HOME unset the config path falls back to .config under HOME.
    ScopedEnv env({{"HOME", b.path()}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(getConfigPath(), b.file(".config/Parlix/config.json"));
  }
  // The second block's save went to b, so a still holds exactly the bytes of the first save.
  EXPECT_EQ(a.read("Parlix/config.json"), encodeConfig(c));
  EXPECT_EQ(log.lines().size(), 1u);
}

// ---------------------------------------------------------------------------
// The live record

TEST(SharedConfig, ChangesAndSavesNeverOverlapAndTheLastSaveHoldsTheLatestState) {
  // Quality starts at 1, and each update adds one while saving through the counting function
  // below.
  SharedConfig shared(Config{"/d", "ja", false, 1, false});
  std::atomic<int> inSave{0};
  std::atomic<bool> overlapped{false};
  Config lastSaved;
  const auto save = [&](const Config& c) -> Status {
    // inSave counts calls inside save at once; any value other than zero on entry means two saves
    // ran together.
    if (inSave.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    lastSaved = c;
    inSave.fetch_sub(1);
    return {};
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Four threads make 200 updates each; every snapshot after a thread's own update must show
        // at least 2.
        EXPECT_TRUE(shared.update([](Config& c) { ++c.imageQuality; }, save).ok());
        const Config seen = shared.snapshot();
        EXPECT_GE(seen.imageQuality, 2);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  // 1 plus 4 times 200 increments gives 801, so no change was lost.
  EXPECT_EQ(shared.snapshot().imageQuality, 801);
  // The last save to run must have seen the final record, so saves happen in the same order as the
  // changes.
  EXPECT_EQ(lastSaved, shared.snapshot());
}

TEST(SharedConfig, AFailedSaveKeepsTheChange) {
  SharedConfig shared(Config{"/d", "ja", false, 80, false});
  // update applies the change and then calls save; the save's error is returned but the change is
  // not undone.
  const Status err =
      shared.update([](Config& c) { c.lang = "en"; }, [](const Config&) -> Status { return Error("disk full"); });
  ASSERT_FALSE(err.ok());
  // read hands the current record to the function and returns its result, here the language set by
  // the failed update.
  EXPECT_EQ(shared.read([](const Config& c) { return c.lang; }), "en");
}

}  // namespace
}  // namespace parlix
