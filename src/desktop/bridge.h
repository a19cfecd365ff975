#pragma once
// Calls from the window's page to the application's operations. Each
// operation is exposed under a name; a call carries its arguments as a JSON
// array, which is converted to the operation's parameter types before the
// operation runs, and ends in one of three answers: a JSON value, nothing,
// or a failure carrying only an error's text.
//
// Every dispatched call runs on a thread of its own, so calls overlap; the
// bridge owns these threads and joins them when it closes. An operation that
// throws ends in a failure answer with the exception's text. For
// setters exposed as Order::LatestWins the bridge hands out a ticket when
// the call arrives (the page's messages arrive in the page's order) and lets
// a call change the settings only if no later call of the same operation has
// already done so; once a burst has been answered, the last call's values
// are in force.

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/worker_threads.h"

namespace parlix::desktop {

struct Answer {
  enum class Kind {
    Value,    // text is the result's compact JSON
    Nothing,  // an error-only operation that succeeded
    Failure,  // text is the error's message
  };
  Kind kind = Kind::Nothing;
  std::string text;

  static Answer value(std::string json) { return {Kind::Value, std::move(json)}; }
  static Answer nothing() { return {Kind::Nothing, {}}; }
  static Answer failure(std::string message) { return {Kind::Failure, std::move(message)}; }
  bool operator==(const Answer&) const = default;
};

enum class Order {
  Concurrent,  // calls run side by side, each to completion
  LatestWins,  // of calls that overlap, the one that arrived last decides
};

namespace detail {

// Converts one JSON argument to a parameter type; nullopt when it does not fit.
template <class T>
std::optional<T> fromJson(const json::Value& j) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (const std::string* s = j.asString()) return *s;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const bool* b = j.asBool()) return *b;
  } else if constexpr (std::is_integral_v<T>) {
    // Whole numbers only: a fraction, an exponent or a string is refused, as
    // is a number beyond the parameter's range.
    if (std::optional<int64_t> v = j.asInt64()) {
      const bool fits = *v < 0 ? *v >= static_cast<int64_t>(std::numeric_limits<T>::min())
                               : static_cast<uint64_t>(*v) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
      if (fits) return static_cast<T>(*v);
    } else if (std::optional<uint64_t> u = j.asUint64()) {
      if (*u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(*u);
    }
  } else {
    static_assert(sizeof(T) == 0, "no conversion from JSON for this parameter type");
  }
  return std::nullopt;
}

template <class T>
const char* kindName() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) return "an integer";
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The JSON form of an operation's result: plain values as they are, lists
// element by element, records through their toJson.
template <class T>
json::Value asJson(const T& v) {
  if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                std::is_integral_v<T>) {
    return json::Value(v);
  } else if constexpr (IsVector<T>::value) {
    json::Array out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(asJson(e));
    return out;
  } else {
    return toJson(v);
  }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
Answer toAnswer(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    return r.ok() ? Answer::nothing() : Answer::failure(r->message());
  } else if constexpr (IsResult<T>::value) {
    return r.ok() ? Answer::value(json::encode(asJson(r.value()))) : Answer::failure(r.error().message());
  } else {
    return Answer::value(json::encode(asJson(r)));
  }
}

}  // namespace detail

class Bridge {
 public:
  using Done = std::function<void(Answer)>;

  Bridge() = default;
  // Closes the bridge.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Exposes an operation under name. Operations are exposed before the
  // first call; LatestWins is for operations that return only a Status.
  template <class R, class... A>
  void expose(std::string name, std::function<R(A...)> op, Order order = Order::Concurrent) {
    assert((std::is_same_v<R, Status> || order == Order::Concurrent) && "LatestWins needs an error-only operation");
    auto bind = [name, op = std::move(op)](const json::Value& args) -> Result<Bound> {
      return bindArgs<R, std::decay_t<A>...>(name, op, args, std::index_sequence_for<A...>{});
    };
    addEntry(std::move(name), std::move(bind), order);
  }

  // Exposes a member function of obj, which must outlive the bridge.
  template <class C, class R, class... A>
  void expose(std::string name, C& obj, R (C::*method)(A...), Order order = Order::Concurrent) {
    expose(std::move(name), std::function<R(A...)>([&obj, method](A... a) { return (obj.*method)(a...); }), order);
  }

  // Runs a call on the calling thread. argsJson is a JSON array.
  Answer call(std::string_view name, std::string_view argsJson);

  // Takes a call as the page sends it, {"name": "...", "args": [...]}, in the
  // page's order, and runs it on a thread of its own; done is called on that
  // thread with the answer. A message that names no exposed operation or
  // does not parse, or a call for which no thread can be started, is
  // answered at once, on the calling thread. An exception thrown by done is
  // logged.
  void dispatch(std::string_view message, Done done);

  // Waits until no dispatched call is running.
  void drain();

  // Waits for the calls still running and joins the bridge's threads. A call
  // that waits for something (the window's main loop, say) must be released
  // first, or close waits with it. Never call it from a call's done.
  void close();

  // Sees every dispatched call's operation name and answer, on the call's
  // thread, before done (diagnostics). Set before the first call.
  using Observer = std::function<void(std::string_view name, const Answer&)>;
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  using Bound = std::function<Answer()>;  // an operation with its arguments converted
  using Binder = std::function<Result<Bound>(const json::Value& args)>;

  struct Entry {
    Binder bind;
    Order order = Order::Concurrent;
    uint64_t issued = 0;  // last ticket handed out, under Bridge::mu_
    std::mutex mu;        // serialises LatestWins calls
    uint64_t applied = 0;
  };

  template <class R, class... T, class F, size_t... I>
  static Result<Bound> bindArgs(const std::string& name, const F& op, const json::Value& args,
                                std::index_sequence<I...>) {
    constexpr size_t n = sizeof...(T);
    const json::Array* list = args.asArray();
    if (list == nullptr || list->size() != n) {
      return Error("invalid arguments for " + name + ": expected " + std::to_string(n) +
                   (n == 1 ? " argument" : " arguments") + ", got " +
                   (list != nullptr ? std::to_string(list->size()) : std::string("no list")));
    }
    std::tuple<std::optional<T>...> converted{detail::fromJson<T>((*list)[I])...};
    std::optional<Error> bad;
    (
        [&] {
          if (!bad && !std::get<I>(converted)) {
            bad = Error("invalid arguments for " + name + ": argument " + std::to_string(I + 1) + " must be " +
                        detail::kindName<T>());
          }
        }(),
        ...);
    if (bad) return *bad;
    return Bound([op, values = std::make_tuple(std::move(*std::get<I>(converted))...)]() {
      return detail::toAnswer(op(std::get<I>(values)...));
    });
  }

  void addEntry(std::string name, Binder bind, Order order);
  Entry* find(std::string_view name);
  static Answer run(Entry& entry, const json::Value& args, uint64_t ticket);
  static Answer runBound(Entry& entry, const json::Value& args, uint64_t ticket);

  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
  Observer observer_;
  std::mutex mu_;  // guards the tickets and the count below
  std::condition_variable idle_;
  int running_ = 0;
  // Runs the dispatched calls. Declared last, so that it is joined before
  // anything a call uses goes away.
  WorkerThreads threads_;
};

}  // namespace parlix::desktop
