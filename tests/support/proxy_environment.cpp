/*
 * Saves and clears five proxy variables, then sets http_proxy alone so that no no_proxy or
 * all_proxy setting routes around the proxy; the destructor puts back each saved value or unsets a
 * name that had none.
 */
#include "tests/support/proxy_environment.h"

#include <cstdlib>

namespace vela::test {

ProxyEnvironment::ProxyEnvironment(const std::string& proxyUrl) {
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    unsetenv(name);
  }
  setenv("http_proxy", proxyUrl.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const Saved& s : saved_) {
    if (s.value) {
      setenv(s.name, s.value->c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

}  // namespace vela::test
