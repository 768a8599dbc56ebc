// The window's media over loopback HTTP. The web view's media player
// (GStreamer) reads only http, https and blob URLs, never the page's own
// scheme, so audio and video are served here, on 127.0.0.1 at a port the
// system picks, under a path that starts with a random secret: another
// program on the machine can neither guess a URL nor reach the server through
// a name of its own (the Host header must be this address). The answers are
// the content route's, the same as through the page's scheme.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backend/base/error.h"
#include "backend/platform/contenthttp/contentserve/answer.h"

namespace nivra::platform::shell {

class MediaServer {
 public:
  using Handler =
      std::function<contentserve::Answer(std::string_view method, std::string_view path, std::string_view range)>;

  // Listens at once; fails when no socket or random secret can be had.
  static Result<std::unique_ptr<MediaServer>> Start(Handler handler);
  // Stops accepting, breaks every connection and joins every thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET": a stored file's media is at Base() +
  // "/files/<id>/content".
  const std::string& Base() const { return base_; }
  // "http://127.0.0.1:PORT", for the page's policy.
  const std::string& Origin() const { return origin_; }

 private:
  // A viewer holds one or two connections per player; more than this are
  // refused rather than given a thread each.
  static constexpr std::size_t kMaxConnections = 16;

  MediaServer(Handler handler, int listener, std::uint16_t port, std::string secret);
  void Accept();
  void Serve(int fd);
  void Converse(int fd);

  Handler handler_;
  int listener_;
  int wake_[2] = {-1, -1};
  std::string host_;    // "127.0.0.1:PORT"
  std::string prefix_;  // "/SECRET"
  std::string origin_;
  std::string base_;

  std::mutex mu_;
  bool stopping_ = false;
  std::condition_variable ended_;
  std::list<int> open_;  // connections being served, one detached session each
  std::size_t sessions_ = 0;
  std::thread acceptor_;
};

}  // namespace nivra::platform::shell
