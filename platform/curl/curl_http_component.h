// The HTTP component on libcurl's multi interface: send() starts a request and returns at once,
// waitForResponse() drives it; one easy handle is reused so that its connection stays alive
// across requests. HTTPS and the proxy environment variables (http_proxy, https_proxy,
// no_proxy) work as libcurl provides them. The body kept of an answer is bounded as BodyLimit
// says; an answer cut there still counts as complete.
//
// Components made by one factory share one multi handle: their requests run side by side on
// kept-alive connections of one pool, and a wait on any of them moves all of them on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloader/downloader.h"
#include "downloader/http_component.h"

namespace vela {

// The multi handle and connection pool that components share.
struct CurlRequestGroup;

class CurlHttpComponent : public HttpComponent {
 public:
  // A component of its own group, or of `group` when given.
  explicit CurlHttpComponent(std::shared_ptr<CurlRequestGroup> group = {});
  ~CurlHttpComponent() override;
  CurlHttpComponent(const CurlHttpComponent&) = delete;
  CurlHttpComponent& operator=(const CurlHttpComponent&) = delete;

  // False when libcurl could not give the handles; such a component answers nothing.
  bool valid() const;

  // Runs repeatedly while waitForResponse waits (every few milliseconds), so that a front-end can
  // handle its events meanwhile. The hook may call abort().
  void setWaitHook(std::function<void()> hook);

  // Trusts the certificate authorities of this PEM file instead of the system's.
  void setCertificateAuthorities(const std::string& pemFile);

  void open(std::string_view method, std::string_view url, bool async) override;
  void setRequestHeader(std::string_view name, std::string_view value) override;
  void send() override;
  int readyState() override;
  void waitForResponse(int milliseconds) override;
  int status() override;
  std::string statusText() override;
  std::string responseBody() override;
  std::string getResponseHeader(std::string_view name) override;
  void abort() override;

  // The libcurl error text of the last request that failed without an answer; empty otherwise.
  const std::string& transferError() const;

 private:
  friend struct CurlRequestGroup;
  struct State;
  std::unique_ptr<State> state_;
};

// Makes libcurl components for the Downloader, all of one group, each with `waitHook` set; gives
// an empty pointer when libcurl cannot start.
ComponentFactory curlComponentFactory(std::function<void()> waitHook = {});

}  // namespace vela
