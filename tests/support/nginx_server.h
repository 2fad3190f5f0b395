// A real nginx (Debian's nginx-light) serving one directory on 127.0.0.1, started and stopped by
// the test or benchmark that owns it. Its configuration, logs and temporary files live in a
// private prefix directory that is removed on stop.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vela::test {

class NginxServer {
 public:
  // `port` 0 picks a free port when the server starts; a fixed port is used as given.
  explicit NginxServer(std::string rootDir, int port = 0);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx and waits until its port accepts connections; false (with the reason in
  // error()) when it could not be started within a few seconds.
  bool start();
  // Stops nginx gracefully and waits for it; also done by the destructor.
  void stop();

  // Serves HTTPS instead of HTTP with this certificate and key (PEM files); call before start().
  void useTls(std::string certificateFile, std::string keyFile);
  // Logs every request for requestLog(); call before start(). Off by default, so that
  // benchmarks pay nothing for it.
  void logRequests() { logRequests_ = true; }
  // The requests answered so far, one "<request line>|<Range header or ->|<status>" each.
  std::vector<std::string> requestLog() const;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;
  const std::string& error() const { return error_; }
  // The served directory.
  const std::string& rootDir() const { return rootDir_; }

 private:
  std::string rootDir_;
  int port_;
  std::string prefix_;
  std::string certificateFile_;
  std::string keyFile_;
  bool logRequests_ = false;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace vela::test
