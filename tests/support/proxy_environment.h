// The proxy variables that libcurl reads (http_proxy and the variables that would override or
// bypass it), set for the life of one object and put back as they were afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vela::test {

class ProxyEnvironment {
 public:
  // Every request without exception goes to `proxyUrl`.
  explicit ProxyEnvironment(const std::string& proxyUrl);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace vela::test
