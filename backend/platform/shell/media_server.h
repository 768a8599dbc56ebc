// The window's media over loopback HTTP. The web view's media player
// (GStreamer) reads only http, https and blob URLs, never the page's own
// scheme, so audio and video are served here, on 127.0.0.1 at a port the
// system picks, under a path that starts with a random secret: another
// program on the machine can neither guess a URL nor reach the server through
// a name of its own (the Host header must be this address). The answers are
// the content route's, the same as through the page's scheme.
#pragma once

#include <chrono>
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

// What a connection may hold. Another program on the machine can open
// connections too, without the secret: a place is taken from a connection
// that has not yet shown the secret when a newcomer finds none free, and
// every wait has a total deadline, so that dribbled bytes keep nothing.
struct MediaLimits {
  // A viewer holds one or two connections per player; more than this are
  // refused rather than given a thread each.
  std::size_t places = 16;
  // From a request's first byte to its end (a media request is its header
  // alone, a few hundred bytes).
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
  // From an answer, or the connection, to the next request's first byte.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
};

class MediaServer {
 public:
  using Handler =
      std::function<contentserve::Answer(std::string_view method, std::string_view path, std::string_view range)>;

  // Listens at once; fails when no socket or random secret can be had.
  static Result<std::unique_ptr<MediaServer>> Start(Handler handler, MediaLimits limits = {});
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
  // A connection being served, with one detached session.
  struct Place {
    int fd;
    // Whether it has shown the secret: then it is the viewer's, and never
    // gives way to a newcomer.
    bool trusted = false;
  };

  MediaServer(Handler handler, MediaLimits limits, int listener, std::uint16_t port, std::string secret);
  void Accept();
  // Under mu_: frees the place of the longest-open connection that has not
  // shown the secret; false when every place is the viewer's.
  bool MakeRoom();
  void Serve(int fd);
  void Converse(int fd);
  void Trust(int fd);

  Handler handler_;
  MediaLimits limits_;
  int listener_;
  int wake_[2] = {-1, -1};
  std::string host_;    // "127.0.0.1:PORT"
  std::string prefix_;  // "/SECRET"
  std::string origin_;
  std::string base_;

  std::mutex mu_;
  bool stopping_ = false;
  std::condition_variable ended_;
  std::list<Place> open_;  // oldest first
  std::size_t sessions_ = 0;
  std::thread acceptor_;
};

}  // namespace nivra::platform::shell
