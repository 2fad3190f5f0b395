// The HTTP component that the Downloader drives: exactly the members it uses of an
// XMLHTTP-style request object. Failed calls are silent; failed reads give 0 or empty text.
// Implemented by platform/curl (libcurl) and platform/win32 (MSXML2.ServerXMLHTTP), and faked
// in tests/support.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vela {

class HttpComponent {
 public:
  virtual ~HttpComponent() = default;

  // Prepares a request; `async` true means send() returns without waiting for the answer.
  virtual void open(std::string_view method, std::string_view url, bool async) = 0;
  virtual void setRequestHeader(std::string_view name, std::string_view value) = 0;
  virtual void send() = 0;
  // 4 once the answer is complete.
  virtual int readyState() = 0;
  // Waits at most `milliseconds` for the answer, returning as soon as it is complete.
  virtual void waitForResponse(int milliseconds) = 0;
  virtual int status() = 0;
  virtual std::string statusText() = 0;
  virtual std::string responseBody() = 0;
  // The answer header's value; empty when absent.
  virtual std::string getResponseHeader(std::string_view name) = 0;
  // Cancels the request in flight.
  virtual void abort() = 0;
};

}  // namespace vela
