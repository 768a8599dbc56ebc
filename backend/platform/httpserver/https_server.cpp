// The server's life cycle: listening and admitting connections under the
// ceilings, the worker pool with its queue, and the shutdown that ends
// every thread.
#include "backend/platform/httpserver/https_server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "backend/base/devlog/log.h"
#include "backend/platform/httpserver/connection.h"
#include "backend/platform/memory/release_free_memory.h"

namespace nivra::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr devlog::Logger log{"http"};
// How long accepting pauses when the process is out of descriptors or
// memory: a moment for connections to end, without spinning meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

asio::ip::address Unmapped(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string FormatRemote(const asio::ip::address& address, std::uint16_t port) {
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(port);
}

}  // namespace

std::size_t ConnectionsWithinDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kDescriptorReserve;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const auto available = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
  return available > 2 * kDescriptorReserve ? available - kDescriptorReserve : available / 2;
}

namespace {

bool OutOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_memory || ec == asio::error::no_buffer_space ||
         ec.value() == ENFILE;
}

// Blocking reads and writes on a worker give up after these.
void SetSocketTimeouts(int fd, const Limits& limits) {
  auto apply = [fd](int option, std::chrono::milliseconds limit) {
    timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
  };
  apply(SO_RCVTIMEO, limits.bodyTimeout);
  apply(SO_SNDTIMEO, limits.sendTimeout);
}

}  // namespace

struct Server::State final : ConnectionHost {
  // Where a connection is: on the event loop, in the queue, on a worker.
  enum class Phase { kWaiting, kQueued, kWorking };
  using IdleList = std::list<std::uint64_t>;
  struct Entry {
    std::weak_ptr<Connection> connection;
    int fd;
    std::string address;
    Phase phase;
    // Its place among its address's idle connections while it waits on the
    // event loop, and when it began to wait (a count, not a time: only the
    // order matters).
    std::optional<IdleList::iterator> idlePlace;
    std::uint64_t idleSince = 0;
  };
  // The connections of one source address; `idle` in the order they began
  // to wait, the longest waiting first.
  struct Share {
    std::size_t count = 0;
    IdleList idle;
  };
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
  asio::steady_timer memoryCheck{io};
  std::shared_ptr<asio::ssl::context> tls;
  Handler handler;
  Limits limits;
  std::thread loop;
  std::vector<std::thread> workers;

  mutable std::mutex mu;
  std::condition_variable workReady;
  std::condition_variable forgotten;
  std::unordered_map<std::uint64_t, Entry> entries;
  std::unordered_map<std::string, Share> perAddress;
  // Every idle connection by when it began to wait: the first gives way
  // when the table is full.
  std::map<std::uint64_t, std::uint64_t> idleOrder;
  std::unordered_map<std::string, std::size_t> workingPerAddress;
  std::deque<std::shared_ptr<Connection>> queue;
  std::uint64_t nextId = 0;
  std::uint64_t nextIdle = 0;
  // The most connections open at once since memory was last handed back.
  std::size_t peakSinceRelease = 0;
  std::atomic<bool> closing = false;
  bool shutDown = false;

  const Limits& ConnectionLimits() const override { return limits; }
  const Handler& RequestHandler() const override { return handler; }
  bool Closing() const override { return closing.load(std::memory_order_acquire); }
  void Dispatch(std::shared_ptr<Connection> connection) override;
  void Forget(std::uint64_t id) override;

  // The table's bookkeeping, under `mu`.
  template <typename Change>
  void Reshare(const std::string& address, Change change);
  void MarkIdle(std::uint64_t id, Entry& entry);
  void MarkBusy(Entry& entry);
  void Remove(std::unordered_map<std::uint64_t, Entry>::iterator it);
  // Takes the connection out of the table and returns it for closing.
  std::shared_ptr<Connection> Evict(std::uint64_t id);
  // Makes room for a new connection from `address`; false when there is
  // none to make (every connection that could give way has a request in
  // progress). The connections made to give way are added to `evicted`.
  bool MakeRoom(const std::string& address, std::vector<std::shared_ptr<Connection>>& evicted);

  void Accept();
  void Admit(tcp::socket socket);
  void CheckMemory();
  void CloseWaiting();
  void RunLoop();
  void Work();
  std::deque<std::shared_ptr<Connection>>::iterator NextJob();
  Status StartThreads();
  void JoinThreads();
};

// Every change to an address's share goes through here, which drops an
// address that holds nothing.
template <typename Change>
void Server::State::Reshare(const std::string& address, Change change) {
  auto it = perAddress.try_emplace(address).first;
  change(it->second);
  if (it->second.count == 0) perAddress.erase(it);
}

void Server::State::MarkIdle(std::uint64_t id, Entry& entry) {
  if (entry.idlePlace) return;
  entry.idleSince = ++nextIdle;
  idleOrder.emplace(entry.idleSince, id);
  Reshare(entry.address, [&](Share& share) { entry.idlePlace = share.idle.insert(share.idle.end(), id); });
}

void Server::State::MarkBusy(Entry& entry) {
  if (!entry.idlePlace) return;
  idleOrder.erase(entry.idleSince);
  Reshare(entry.address, [&](Share& share) {
    share.idle.erase(*entry.idlePlace);
    entry.idlePlace.reset();
  });
}

void Server::State::Remove(std::unordered_map<std::uint64_t, Entry>::iterator it) {
  Entry& entry = it->second;
  if (entry.idlePlace) idleOrder.erase(entry.idleSince);
  Reshare(entry.address, [&](Share& share) {
    if (entry.idlePlace) share.idle.erase(*entry.idlePlace);
    --share.count;
  });
  entries.erase(it);
  forgotten.notify_all();
}

std::shared_ptr<Connection> Server::State::Evict(std::uint64_t id) {
  auto it = entries.find(id);
  if (it == entries.end()) return nullptr;
  std::shared_ptr<Connection> connection = it->second.connection.lock();
  Remove(it);
  return connection;
}

bool Server::State::MakeRoom(const std::string& address, std::vector<std::shared_ptr<Connection>>& evicted) {
  // Its own share first: an address beyond it gives up its own idle
  // connection that has waited longest, never another's.
  if (auto same = perAddress.find(address);
      same != perAddress.end() && same->second.count >= limits.maxConnectionsPerAddress) {
    if (same->second.idle.empty()) return false;
    evicted.push_back(Evict(same->second.idle.front()));
  }
  if (entries.size() < limits.maxConnections) return true;
  if (idleOrder.empty()) return false;
  evicted.push_back(Evict(idleOrder.begin()->second));
  return entries.size() < limits.maxConnections;
}

void Server::State::Accept() {
  acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (Closing() || ec == asio::error::operation_aborted) return;
    if (ec && OutOfResources(ec)) {
      // At most once per pause: a flood of peers cannot flood the log.
      log.Warn("accepting paused: %v (%d)", ec.message(), ec.value());
      acceptPause.expires_after(kAcceptPause);
      acceptPause.async_wait([this](const boost::system::error_code& waited) {
        if (!waited && !Closing()) Accept();
      });
      return;
    }
    if (!ec) Admit(std::move(socket));
    Accept();
  });
}

void Server::State::Admit(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  if (ec) return;
  const asio::ip::address address = Unmapped(endpoint.address());
  std::string addressText = address.to_string();
  std::uint64_t id = 0;
  std::vector<std::shared_ptr<Connection>> evicted;
  {
    std::lock_guard lock(mu);
    if (!MakeRoom(addressText, evicted)) return;  // the socket closes here
    id = ++nextId;
  }
  // On the event loop, like every wait of theirs: the ones evicted close
  // their sockets now, and their pending waits end soon after.
  for (const auto& gone : evicted) {
    if (gone) gone->Close();
  }
  evicted.clear();
  const int fd = socket.native_handle();
  socket.set_option(tcp::no_delay(true), ec);
  SetSocketTimeouts(fd, limits);
  std::shared_ptr<Connection> connection;
  try {
    connection = std::make_shared<Connection>(*this, id, std::move(socket), FormatRemote(address, endpoint.port()),
                                              tls->native_handle());
    std::lock_guard lock(mu);
    auto [it, added] = entries.emplace(id, Entry{connection, fd, addressText, Phase::kWaiting, std::nullopt, 0});
    Reshare(addressText, [](Share& share) { ++share.count; });
    MarkIdle(id, it->second);
    peakSinceRelease = std::max(peakSinceRelease, entries.size());
  } catch (const std::bad_alloc&) {
    log.Warn("out of memory for a new connection");
    return;
  }
  connection->Begin();
}

// A flood of connections leaves its memory with the allocator when it ends;
// once at most half of a crowd is left, what it freed goes back to the system.
void Server::State::CheckMemory() {
  memoryCheck.expires_after(kMemoryCheck);
  memoryCheck.async_wait([this](const boost::system::error_code& ec) {
    if (ec || Closing()) return;
    bool release = false;
    {
      std::lock_guard lock(mu);
      if (peakSinceRelease >= kCrowd && entries.size() <= peakSinceRelease / 2) {
        release = true;
        peakSinceRelease = entries.size();
      }
    }
    if (release) platform::ReleaseFreeMemory();
    CheckMemory();
  });
}

void Server::State::Dispatch(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard lock(mu);
    auto it = entries.find(connection->Id());
    if (it == entries.end()) return connection->Close();  // evicted meanwhile
    if (!Closing() && queue.size() < limits.queuedRequests) {
      it->second.phase = Phase::kQueued;
      MarkBusy(it->second);
      queue.push_back(std::move(connection));
      workReady.notify_one();
      return;
    }
  }
  if (Closing()) return connection->Close();
  connection->Refuse(Response::Text(503, "Server busy"));
}

void Server::State::Forget(std::uint64_t id) {
  std::lock_guard lock(mu);
  auto it = entries.find(id);
  if (it == entries.end()) return;
  Remove(it);
}

// The oldest queued request whose address has a worker to spare.
std::deque<std::shared_ptr<Connection>>::iterator Server::State::NextJob() {
  return std::find_if(queue.begin(), queue.end(), [&](const std::shared_ptr<Connection>& queued) {
    auto working = workingPerAddress.find(entries.at(queued->Id()).address);
    return working == workingPerAddress.end() || working->second < limits.workersPerAddress;
  });
}

void Server::State::Work() {
  std::unique_lock lock(mu);
  for (;;) {
    auto job = queue.end();
    workReady.wait(lock, [&] {
      if (Closing()) return true;
      job = NextJob();
      return job != queue.end();
    });
    if (Closing()) return;
    std::shared_ptr<Connection> connection = std::move(*job);
    queue.erase(job);
    Entry& entry = entries.at(connection->Id());
    entry.phase = Phase::kWorking;
    const std::string address = entry.address;
    ++workingPerAddress[address];
    lock.unlock();

    const bool keep = connection->Serve();

    lock.lock();
    if (auto working = workingPerAddress.find(address); --working->second == 0) workingPerAddress.erase(working);
    // A request of this address may have waited for the worker just freed.
    if (!queue.empty()) workReady.notify_all();
    if (keep && !Closing()) {
      Entry& kept = entries.at(connection->Id());
      kept.phase = Phase::kWaiting;
      MarkIdle(connection->Id(), kept);
      asio::post(io, [connection] { connection->WaitForRequest(); });
    }
    lock.unlock();
    // The last owner's release takes the lock.
    connection.reset();
    lock.lock();
  }
}

void Server::State::CloseWaiting() {
  boost::system::error_code ec;
  acceptor.close(ec);
  acceptPause.cancel();
  memoryCheck.cancel();
  std::vector<std::shared_ptr<Connection>> waiting;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, entry] : entries) {
      if (entry.phase != Phase::kWaiting) continue;
      if (auto connection = entry.connection.lock()) waiting.push_back(std::move(connection));
    }
  }
  for (const auto& connection : waiting) connection->Close();
}

void Server::State::RunLoop() {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& failure) {
      // Out of memory in one connection's step: that connection is lost,
      // the loop goes on.
      log.Warn("a connection was lost: %v", std::string_view(failure.what()));
    }
  }
}

Status Server::State::StartThreads() {
  try {
    loop = std::thread([this] { RunLoop(); });
    workers.reserve(limits.workers);
    for (std::size_t i = 0; i < limits.workers; ++i) workers.emplace_back([this] { Work(); });
  } catch (const std::system_error& error) {
    return Fail(Error(std::string("start server threads: ") + error.what()));
  }
  return Ok();
}

void Server::State::JoinThreads() {
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  workReady.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  asio::post(io, [this] { CloseWaiting(); });
  keepRunning.reset();
  if (loop.joinable()) loop.join();
}

Result<std::shared_ptr<Server>> Server::Start(std::uint16_t port, std::shared_ptr<asio::ssl::context> tls,
                                              Handler handler, Limits limits) {
  limits.maxConnections = std::min(limits.maxConnections, ConnectionsWithinDescriptorLimit());
  limits.workers = std::max<std::size_t>(limits.workers, 1);
  auto state = std::make_shared<State>();
  state->tls = std::move(tls);
  state->handler = std::move(handler);
  state->limits = limits;
  boost::system::error_code ec;
  // Every interface: IPv6 and IPv4 on one socket where the system has IPv6.
  tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    state->acceptor.set_option(asio::ip::v6_only(false), ec);
  } else {
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    state->acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error("listen tcp :" + std::to_string(port) + ": " + ec.message()));

  if (auto started = state->StartThreads(); !started) {
    state->JoinThreads();
    return Fail(started.error());
  }
  asio::post(state->io, [raw = state.get()] {
    raw->Accept();
    raw->CheckMemory();
  });
  return std::shared_ptr<Server>(new Server(state));
}

Server::~Server() { Shutdown(std::chrono::seconds(0)); }

std::uint16_t Server::Port() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->entries.size();
}

std::size_t Server::QueuedRequests() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

std::size_t Server::IdleConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->idleOrder.size();
}

bool Server::Shutdown(std::chrono::steady_clock::duration grace, const std::function<void()>& endWaits) {
  State& state = *state_;
  std::deque<std::shared_ptr<Connection>> queued;
  {
    std::lock_guard lock(state.mu);
    if (state.shutDown) return true;
    state.shutDown = true;
    state.closing = true;
    queued.swap(state.queue);
  }
  state.workReady.notify_all();
  // Requests not begun are dropped, with the connections that wait.
  queued.clear();
  asio::post(state.io, [&state] { state.CloseWaiting(); });

  bool quiet = false;
  {
    std::unique_lock lock(state.mu);
    quiet = state.forgotten.wait_for(lock, grace, [&] { return state.entries.empty(); });
    for (const auto& [id, entry] : state.entries) {
      if (entry.phase == State::Phase::kWorking) ::shutdown(entry.fd, SHUT_RDWR);
    }
  }
  if (!quiet && endWaits) endWaits();
  state.JoinThreads();
  return quiet;
}

}  // namespace nivra::platform::http
