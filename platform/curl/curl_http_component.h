// The HTTP component on libcurl's multi interface: send() starts a request and returns at once,
// waitForResponse() drives it; one easy handle is reused so that its connection stays alive
// across requests. HTTPS and the proxy environment variables (http_proxy, https_proxy,
// no_proxy) work as libcurl provides them. The body kept of an answer is bounded: one byte past
// the length that the request's "Range: bytes=a-b" asks for or, when more, that the 206 answer's
// Content-Range covers (up to a fixed bound); nothing of an answer other than 206 to a ranged
// request; a fixed cap without a range. An answer cut there still counts as complete.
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

class CurlHttpComponent : public HttpComponent {
 public:
  CurlHttpComponent();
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
  struct State;
  std::unique_ptr<State> state_;
};

// Makes libcurl components for the Downloader, each with `waitHook` set; gives an empty pointer
// when libcurl cannot start.
ComponentFactory curlComponentFactory(std::function<void()> waitHook = {});

}  // namespace vela
