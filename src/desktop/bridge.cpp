#include "desktop/bridge.h"

#include <exception>
#include <system_error>

#include "platform/json_parse.h"
#include "platform/log.h"

namespace parlix::desktop {
namespace {

Result<json::Value> parseArgs(std::string_view name, std::string_view text) {
  Result<json::Value> args = json::parse(text);
  if (!args) return Error("invalid arguments for " + std::string(name) + ": not JSON");
  return args;
}

Answer unknown(std::string_view name) { return Answer::failure("no operation named \"" + std::string(name) + "\""); }

}  // namespace

Bridge::~Bridge() { close(); }

void Bridge::addEntry(std::string name, Binder bind, Order order) {
  auto entry = std::make_unique<Entry>();
  entry->bind = std::move(bind);
  entry->order = order;
  entries_[std::move(name)] = std::move(entry);
}

Bridge::Entry* Bridge::find(std::string_view name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

Answer Bridge::run(Entry& entry, const json::Value& args, uint64_t ticket) {
  // An operation that throws fails the call rather than the program.
  try {
    return runBound(entry, args, ticket);
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  } catch (...) {
    return Answer::failure("unknown error");
  }
}

Answer Bridge::runBound(Entry& entry, const json::Value& args, uint64_t ticket) {
  Result<Bound> bound = entry.bind(args);
  if (!bound) return Answer::failure(bound.error().message());
  if (entry.order == Order::Concurrent) return (*bound)();

  std::lock_guard lock(entry.mu);
  // A later call of this setter has already stored its values; storing this
  // older call's values now would undo it. Its values were superseded, which
  // is what the page asked for by calling again.
  if (ticket < entry.applied) return Answer::nothing();
  Answer answer = (*bound)();
  entry.applied = ticket;
  return answer;
}

Answer Bridge::call(std::string_view name, std::string_view argsJson) {
  Entry* entry = find(name);
  if (entry == nullptr) return unknown(name);
  Result<json::Value> args = parseArgs(name, argsJson);
  if (!args) return Answer::failure(args.error().message());
  uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    ticket = ++entry->issued;
  }
  return run(*entry, *args, ticket);
}

void Bridge::dispatch(std::string_view message, Done done) {
  Result<json::Value> msg = json::parse(message);
  const json::Value* nameValue = msg ? msg->find("name") : nullptr;
  if (nameValue == nullptr || nameValue->asString() == nullptr) {
    done(Answer::failure("invalid call: not a named operation"));
    return;
  }
  const std::string name = *nameValue->asString();
  Entry* entry = find(name);
  if (entry == nullptr) {
    done(unknown(name));
    return;
  }
  json::Value* given = msg->find("args");
  json::Value args = given != nullptr ? std::move(*given) : json::Value(json::Array{});

  uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    ticket = ++entry->issued;
    ++running_;
  }
  auto finished = [this] {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  };
  // done is shared between the call's thread and the failure answer below,
  // since a task that cannot start has already been moved from.
  auto shared = std::make_shared<Done>(std::move(done));
  try {
    threads_.run([this, name, entry, args = std::move(args), ticket, shared, finished]() {
      Answer answer = run(*entry, args, ticket);
      try {
        if (observer_) observer_(name, answer);
        (*shared)(std::move(answer));
      } catch (const std::exception& e) {
        logf("bridge: answering {} failed: {}", name, e.what());
      } catch (...) {
        logf("bridge: answering {} failed", name);
      }
      finished();
    });
  } catch (const std::system_error& e) {
    finished();
    (*shared)(Answer::failure(std::string("failed to start ") + name + ": " + e.what()));
  }
}

void Bridge::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void Bridge::close() {
  drain();
  threads_.stop();
}

}  // namespace parlix::desktop
