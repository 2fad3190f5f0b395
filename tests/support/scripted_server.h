// A scripted HTTP server on 127.0.0.1 for the manifest-fetch tests: it answers every connection
// with the same raw bytes and records each request head, so a test sees exactly what the client
// sent and can play answers that no real server gives: a body cut by a reset, a stall, a trickle,
// a stream without end.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vela::test {

class ScriptedServer {
 public:
  // How the connection ends after the answer.
  enum class Ending {
    Close,  // a clean close (FIN)
    Reset,  // a reset (RST): the close discards what the client has not read
    Hold,   // kept open without another byte until the client gives up or the server stops
  };

  struct Answer {
    std::string bytes;  // sent at once
    // Then `piece`, `pieces` times (-1: until the client goes away or the server stops), one
    // every `pieceEveryMs` milliseconds.
    std::string piece;
    int pieces = 0;
    int pieceEveryMs = 0;
    Ending ending = Ending::Close;
  };

  // Answers with `answer`, then ends the connection as it says. `port` 0 picks a free port;
  // port() is 0 when the server could not listen.
  explicit ScriptedServer(Answer answer, int port = 0);
  // Answers with `answer`, then closes the connection (or holds it open, see Ending::Hold).
  explicit ScriptedServer(std::string answer, bool holdOpen = false, int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;
  // Connections accepted so far (counted at once, before any request is read).
  int connections() const { return connections_; }

 private:
  void serve();
  // Sends the pieces of the answer; false when the client went away or the server stops.
  bool sendPieces(int fd);

  Answer answer_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int clientFd_ = -1;  // the connection being served, under mutex_
};

}  // namespace vela::test
