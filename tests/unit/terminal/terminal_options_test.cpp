// The terminal mode's command line and the lines it prints.
#include "terminal/terminal_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "terminal/terminal_lines.h"

namespace parlix {
namespace {

// Takes the arguments as a braced list so that each case can be written inline.
Result<TerminalOptions> parse(std::vector<std::string_view> args) { return parseTerminalOptions(args); }

TEST(TerminalOptionsTest, ParsesEachOption) {
  // --key and --wait take no value; every other option here takes the argument after it.
  auto got = parse({"--dir", "/srv/in", "--lang", "en", "--port", "8080", "--address", "10.0.0.5", "--key", "--wait"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->dir, "/srv/in");
  EXPECT_EQ(got->lang, "en");
  EXPECT_EQ(got->port, 8080);
  EXPECT_EQ(got->address, "10.0.0.5");
  EXPECT_TRUE(got->key);
  EXPECT_TRUE(got->wait);

  auto none = parse({});
  ASSERT_TRUE(none);
  // With no arguments every option stays unset, so the config file's values are kept.
  EXPECT_FALSE(none->dir || none->lang || none->port || none->address || none->key || none->wait);

  // --limit may repeat, one NAME=N each; the names ending in -ms become millisecond durations and
  // the others plain counts.
  auto limits = parse({"--limit", "connections=8", "--limit", "send-stall-ms=1500", "--limit", "slow-window-ms=2000",
                       "--limit", "min-rate=4096", "--limit", "uploads-per-client=3"});
  ASSERT_TRUE(limits) << limits.error().message();
  EXPECT_EQ(limits->limits.connections, 8u);
  EXPECT_EQ(limits->limits.sendStall, std::chrono::milliseconds(1500));
  EXPECT_EQ(limits->limits.slowWindow, std::chrono::milliseconds(2000));
  EXPECT_EQ(limits->limits.minRate, 4096u);
  EXPECT_EQ(limits->limits.uploadsPerClient, 3u);
  // The same empty parse leaves every limit unset as well.
  EXPECT_FALSE(none->limits.connections || none->limits.sendStall || none->limits.slowWindow || none->limits.minRate ||
               none->limits.uploadsPerClient);

  auto relative = parse({"--dir", "inbox"});
  ASSERT_TRUE(relative);
  // A relative folder is made absolute; only the leading "/" and the kept tail are checked, since
  // the working directory is not fixed.
  EXPECT_TRUE(relative->dir->starts_with("/")) << *relative->dir;
  EXPECT_TRUE(relative->dir->ends_with("/inbox")) << *relative->dir;
}

// Each refusal names the option and what it needs; an option given with no value at the end of the
// list is refused with the same message as a bad value.
TEST(TerminalOptionsTest, RefusesWhatItCannotUse) {
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--port"}, "--port needs a number from 0 to 65535"},
      {{"--port", "65536"}, "--port needs a number from 0 to 65535"},
      {{"--port", "-1"}, "--port needs a number from 0 to 65535"},
      {{"--port", "80x"}, "--port needs a number from 0 to 65535"},
      {{"--lang", "fr"}, "--lang needs ja or en"},
      {{"--lang"}, "--lang needs ja or en"},
      {{"--dir", ""}, "--dir needs a folder"},
      {{"--address"}, "--address needs an IP address such as 192.168.1.20"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"--limit"}, "--limit needs NAME=N with a whole number N of at least 1, such as connections=16"},
      {{"--limit", "connections=0"},
       "--limit needs NAME=N with a whole number N of at least 1, such as connections=16"},
      {{"--limit", "connections=-3"},
       "--limit needs NAME=N with a whole number N of at least 1, such as connections=16"},
      {{"--limit", "connections"}, "--limit needs NAME=N with a whole number N of at least 1, such as connections=16"},
      {{"--limit", "threads=4"},
       "unknown limit threads (connections, send-stall-ms, slow-window-ms, min-rate, uploads-per-client)"},
  };
  // Each case must fail, and its message must match exactly.
  for (const auto& c : cases) {
    auto got = parse(c.args);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(TerminalOptionsTest, OptionsHoldForTheRunOnly) {
  Config file;
  file.saveDir = "/home/me/Downloads/Parlix";
  file.lang = "ja";
  file.lastPort = 50000;
  TerminalOptions options;
  options.dir = "/tmp/in";
  options.port = 8080;
  options.key = true;
  options.address = "10.0.0.5";

  // Only the options that are set override the file, so lang keeps "ja"; --address sets
  // networkInterface and --port sets port, not lastPort.
  Config live = withOptions(file, options);
  EXPECT_EQ(live.saveDir, "/tmp/in");
  EXPECT_EQ(live.port, 8080);
  EXPECT_TRUE(live.requireKey);
  EXPECT_EQ(live.networkInterface, "10.0.0.5");
  EXPECT_EQ(live.lang, "ja");

  // A change made during the run (the language) is saved; the options are not.
  live.lang = "en";
  // Every field that an option set goes back to the file's value, while other changes made during
  // the run, here lang, are kept.
  Config saved = withoutOptions(live, file, options);
  Config want = file;
  want.lang = "en";
  EXPECT_EQ(saved, want);
}

// Sizes appear as B, MB with one decimal or GB with two; a completed upload with "compressed"
// shows the original size before the stored one.
TEST(TerminalLinesTest, OneShortLinePerEvent) {
  const struct {
    const char* event;
    json::Value payload;
    const char* want;
  } cases[] = {
      {"upload:completed", json::Members{{"fileName", "notes.txt"}, {"size", int64_t{512}}}, "Saved notes.txt (512 B)"},
      {"upload:completed",
       json::Members{{"fileName", "photo.jpg"},
                     {"size", int64_t{1153434}},
                     {"compressed", true},
                     {"originalSize", int64_t{3355443}}},
       "Saved photo.jpg (3.2 MB → 1.1 MB)"},
      {"upload:completed", json::Members{{"fileName", "big.mov"}, {"size", int64_t{1610612736}}},
       "Saved big.mov (1.50 GB)"},
      {"upload:failed", json::Members{{"error", "no space left on device"}, {"fileName", "clip.mp4"}},
       "Not saved: clip.mp4: no space left on device"},
      {"upload:failed", json::Members{{"fileName", "clip.mp4"}}, "Not saved: clip.mp4: it could not be stored"},
      {"upload:failed",
       json::Members{
           {"error", "multipart: write: No space left on device"}, {"fileName", "clip.mp4"}, {"reason", "no_space"}},
       "Not saved: clip.mp4: Not enough disk space to save the upload"},
      {"upload:failed", json::Members{{"error", "the upload was cut off"}, {"fileName", ""}},
       "Upload not saved: the upload was cut off"},
      {"server:changed", json::Members{}, ""},
  };
  // An event that has nothing to print, such as server:changed, yields an empty line.
  for (const auto& c : cases) {
    EXPECT_EQ(eventLine(c.event, c.payload), c.want) << c.event;
  }
}

}  // namespace
}  // namespace parlix
