#pragma once
// Sets or unsets environment variables for the life of the object and puts
// the old values back afterwards. Only for tests that run no other threads
// reading the environment meanwhile.
//
//   ScopedEnv env({{"HOME", "/home/tester"}, {"XDG_CONFIG_HOME", std::nullopt}});
//   ScopedEnv tz("TZ", "UTC");

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlix::test {

class ScopedEnv {
 public:
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Each pair names a variable and its value while the object lives;
  // std::nullopt unsets it.
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::optional<std::string>>>& values);
  // One variable.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) : ScopedEnv(Values{{name, value}}) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace parlix::test
