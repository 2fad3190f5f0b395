// A scripted HTTP server on 127.0.0.1 for the manifest-fetch tests: it answers every connection
// with the same raw bytes and records each request head, so a test sees exactly what the client
// sent and can play answers that no real server gives.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela::test {

class ScriptedServer {
 public:
  // Answers with `answer`, then closes the connection (or, when `holdOpen`, keeps it open
  // without another byte until the client gives up or the server stops). `port` 0 picks a free
  // port; port() is 0 when the server could not listen.
  explicit ScriptedServer(std::string answer, bool holdOpen = false, int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;

 private:
  void serve();

  std::string answer_;
  bool holdOpen_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int clientFd_ = -1;  // the connection being served, under mutex_
};

}  // namespace vela::test
