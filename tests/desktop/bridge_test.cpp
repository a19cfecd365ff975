// The call bridge: argument conversion, the three answer forms, dispatch on
// threads of their own, and the order of setter bursts.
#include "desktop/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "desktop/app_bridge.h"

namespace parlix::desktop {
namespace {

using Kind = Answer::Kind;

// Operations of every shape, counting how often they really ran.
struct Ops {
  std::atomic<int> runs{0};

  Status setQuality(bool, int64_t, bool) {
    ++runs;
    return {};
  }
  Status refuse(const std::string& why) {
    ++runs;
    return Error(why);
  }
  Result<std::string> choose(bool ok) {
    ++runs;
    if (!ok) return Error("failed to open folder picker: gone");
    return std::string("C:\\a<b>&c");
  }
  std::vector<std::string> list() {
    ++runs;
    return {"x", "y"};
  }
  int64_t count() {
    ++runs;
    return 42;
  }
  Result<std::string> explode(const std::string& what) {
    ++runs;
    throw std::runtime_error(what);
  }
  Status explodeOddly() {
    ++runs;
    throw 7;
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    bridge.expose("SetQuality", ops, &Ops::setQuality);
    bridge.expose("Refuse", ops, &Ops::refuse);
    bridge.expose("Choose", ops, &Ops::choose);
    bridge.expose("List", ops, &Ops::list);
    bridge.expose("Count", ops, &Ops::count);
    bridge.expose("Explode", ops, &Ops::explode);
    bridge.expose("ExplodeOddly", ops, &Ops::explodeOddly, Order::LatestWins);
  }
  Ops ops;
  Bridge bridge;
};

TEST_F(BridgeTest, ArgumentsThatDoNotConvertFailWithoutRunningTheOperation) {
  struct Case {
    const char* args;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {R"([true,"80",false])", "argument 2 must be an integer"},
           {R"([true,80.5,false])", "argument 2 must be an integer"},
           {R"([true,80.0,false])", "argument 2 must be an integer"},
           {R"([true,null,false])", "argument 2 must be an integer"},
           {R"([true,9223372036854775808,false])", "argument 2 must be an integer"},
           {R"([1,80,false])", "argument 1 must be a boolean"},
           {R"([true,80,"false"])", "argument 3 must be a boolean"},
           {R"([true,80])", "expected 3 arguments, got 2"},
           {R"([true,80,false,1])", "expected 3 arguments, got 4"},
           {R"({"quality":80})", "expected 3 arguments, got no list"},
           {R"([true,80,)", "not JSON"},
       }) {
    SCOPED_TRACE(c.args);
    Answer a = bridge.call("SetQuality", c.args);
    EXPECT_EQ(a.kind, Kind::Failure);
    EXPECT_EQ(a.text, std::string("invalid arguments for SetQuality: ") + c.reason);
  }
  EXPECT_EQ(bridge.call("Refuse", "[7]"), Answer::failure("invalid arguments for Refuse: argument 1 must be a string"));
  EXPECT_EQ(ops.runs, 0);

  EXPECT_EQ(bridge.call("SetQuality", "[true,-9223372036854775808,false]").kind, Kind::Nothing);
  EXPECT_EQ(ops.runs, 1);
}

TEST_F(BridgeTest, ThreeAnswerForms) {
  // A value: its compact JSON with the program's escapes.
  EXPECT_EQ(bridge.call("Choose", "[true]"), Answer::value(R"("C:\\a\u003cb\u003e\u0026c")"));
  EXPECT_EQ(bridge.call("List", "[]"), Answer::value(R"(["x","y"])"));
  EXPECT_EQ(bridge.call("Count", "[]"), Answer::value("42"));
  // An error-only operation without error: nothing.
  EXPECT_EQ(bridge.call("SetQuality", "[false,80,true]"), Answer::nothing());
  // An error: its text alone, for both error-only and value operations.
  EXPECT_EQ(bridge.call("Refuse", R"(["open config.json: Permission denied"])"),
            Answer::failure("open config.json: Permission denied"));
  EXPECT_EQ(bridge.call("Choose", "[false]"), Answer::failure("failed to open folder picker: gone"));
  // No such operation.
  EXPECT_EQ(bridge.call("startup", "[]"), Answer::failure("no operation named \"startup\""));
  EXPECT_EQ(ops.runs, 6);
}

TEST_F(BridgeTest, DispatchedCallsRunOnThreadsOfTheirOwn) {
  struct Received {
    std::string message;
    Answer answer;
  };
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::vector<std::thread::id> threads;
  std::vector<Received> received;
  auto dispatch = [&](std::string message) {
    bridge.dispatch(message, [&, message](Answer a) {
      std::lock_guard lock(mu);
      threads.push_back(std::this_thread::get_id());
      received.push_back({message, std::move(a)});
    });
  };
  dispatch(R"({"name":"Count","args":[]})");
  dispatch(R"({"name":"Count"})");
  dispatch(R"({"name":"Choose","args":[false]})");
  bridge.drain();
  ASSERT_EQ(received.size(), 3u);
  for (const auto& r : received) {
    EXPECT_EQ(r.answer, r.message.find("Choose") != std::string::npos
                            ? Answer::failure("failed to open folder picker: gone")
                            : Answer::value("42"))
        << r.message;
  }
  for (auto id : threads) EXPECT_NE(id, caller);

  // Messages that name no operation are answered at once.
  for (const char* bad : {"nonsense", R"({"args":[]})", R"({"name":5})", R"({"name":"Nope","args":[]})"}) {
    std::optional<Answer> got;
    bridge.dispatch(bad, [&](Answer a) { got = std::move(a); });
    ASSERT_TRUE(got.has_value()) << bad;
    EXPECT_EQ(got->kind, Kind::Failure) << bad;
  }
}

// An operation that throws fails its call with the exception's text, on the
// calling thread and on a call's own thread alike; the bridge goes on
// serving.
TEST_F(BridgeTest, AThrowingOperationFailsItsCall) {
  struct Case {
    const char* name;
    const char* args;
    Answer want;
  };
  const std::vector<Case> cases{
      {"Explode", R"(["disk on fire"])", Answer::failure("disk on fire")},
      {"ExplodeOddly", "[]", Answer::failure("unknown error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge.call(c.name, c.args), c.want);
    std::promise<Answer> answered;
    bridge.dispatch(std::string(R"({"name":")") + c.name + R"(","args":)" + c.args + "}",
                    [&answered](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(answered.get_future().get(), c.want);
  }
  EXPECT_EQ(bridge.call("Count", "[]"), Answer::value("42"));
  EXPECT_EQ(ops.runs, 5);
}

// An exception thrown by done is logged; the call still counts as finished.
TEST_F(BridgeTest, ADoneThatThrowsDoesNotStopTheBridge) {
  bridge.dispatch(R"({"name":"Count"})", [](Answer) { throw std::runtime_error("page gone"); });
  bridge.drain();
  std::promise<Answer> answered;
  bridge.dispatch(R"({"name":"Count"})", [&answered](Answer a) { answered.set_value(std::move(a)); });
  EXPECT_EQ(answered.get_future().get(), Answer::value("42"));
}

// Closing or destroying the bridge waits for the calls still running and
// their answers: nothing a call uses may go away under it.
TEST(BridgeLifetimeTest, ClosingWaitsForRunningCalls) {
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "close");
    std::atomic<int> finished{0};
    std::atomic<int> answered{0};
    auto bridge = std::make_unique<Bridge>();
    bridge->expose("Slow", std::function<Status()>([&finished] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     ++finished;
                     return Status{};
                   }));
    for (int i = 0; i < 3; ++i) bridge->dispatch(R"({"name":"Slow"})", [&answered](Answer) { ++answered; });
    if (byDestructor) {
      bridge.reset();
    } else {
      bridge->close();
    }
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(answered, 3);
  }
}

// A page sends setter calls one after another (a dragged slider, quick
// clicks); the bridge runs each on its own thread, and the settings saver is
// slow and uneven, so the threads reach the settings in a shuffled order.
// Once every call is answered, the settings are those of the last call.
TEST(AppBridgeTest, SetterBurstEndsWithThePagesLastCall) {
  std::mutex mu;
  std::vector<Config> written;
  std::mt19937 rng(7);
  App app(Config{"/srv/save", "ja", false, 80, false}, AppServices{.saveConfig = [&](const Config& c) {
            int pause;
            {
              std::lock_guard lock(mu);
              pause = static_cast<int>(rng() % 400);
              written.push_back(c);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            return Status{};
          }});
  Bridge bridge;
  exposeApp(bridge, app);

  std::atomic<int> answered{0};
  auto done = [&](Answer a) {
    EXPECT_EQ(a, Answer::nothing());
    ++answered;
  };
  // Several bursts, each ending on other values, each checked once answered.
  constexpr int kBursts = 8;
  constexpr int kCalls = 40;
  for (int burst = 0; burst < kBursts; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    answered = 0;
    bool compress = false, keep = false;
    int64_t quality = 0;
    std::string lang;
    for (int i = 0; i < kCalls; ++i) {
      compress = (i + burst) % 2 != 0;
      keep = (i + burst) % 3 != 0;
      quality = 30 + (i * 7 + burst) % 66;
      lang = (i + burst) % 2 ? "en" : "ja";
      bridge.dispatch(R"({"name":"SetCompressSettings","args":[)" + std::string(compress ? "true" : "false") + "," +
                          std::to_string(quality) + "," + (keep ? "true" : "false") + "]}",
                      done);
      bridge.dispatch(R"({"name":"SetLang","args":[")" + lang + "\"]}", done);
    }
    bridge.drain();
    ASSERT_EQ(answered, 2 * kCalls);
    const Config expected{"/srv/save", lang, compress, quality, keep};
    EXPECT_EQ(app.config().snapshot(), expected);
    // The file ends up with the same state.
    std::lock_guard lock(mu);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), expected);
  }
}

TEST(AppBridgeTest, OperationsAnswerInTheirJsonForms) {
  App app(Config{"/srv/save", "en", true, 300, false},
          AppServices{.saveConfig = [](const Config&) { return Status{}; }});
  Bridge bridge;
  exposeApp(bridge, app);
  EXPECT_EQ(bridge.call("GetServerInfo", "[]"),
            Answer::value(R"({"addresses":[],"interface":"","lanIP":"","lang":"en","port":0,"requireKey":false,)"
                          R"("running":false,"saveDir":"/srv/save","url":"","waiting":false})"));
  EXPECT_EQ(bridge.call("GetCompressSettings", "[]"),
            Answer::value(R"({"compressImages":true,"imageQuality":300,"keepOriginal":false,"convertHeic":false})"));
  EXPECT_EQ(bridge.call("GetSaveDir", "[]"), Answer::value(R"("/srv/save")"));
  EXPECT_EQ(bridge.call("GetLang", "[]"), Answer::value(R"("en")"));
  EXPECT_EQ(bridge.call("GetUploadHistory", "[]"), Answer::value("[]"));
  EXPECT_EQ(bridge.call("SetCompressSettings", "[false,0.5,false]").kind, Kind::Failure);
  EXPECT_EQ(bridge.call("SetLang", R"(["EN"])"), Answer::nothing());
  EXPECT_EQ(app.getLang(), "ja");
  // Before startup there is no window to show a picker on.
  EXPECT_EQ(bridge.call("SelectSaveDir", "[]").kind, Kind::Failure);
  EXPECT_EQ(bridge.call("startup", "[]").kind, Kind::Failure);
  EXPECT_EQ(bridge.call("shutdown", "[]").kind, Kind::Failure);
}

}  // namespace
}  // namespace parlix::desktop
