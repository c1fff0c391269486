// http_server.cpp - connections, on Asio coroutines.
//
// Every connection runs as one coroutine on one of the network threads'
// event loops, each loop run by its thread alone, so a slow client only
// ever holds its own coroutine. One deadline covers a whole
// request, from its first byte to the last byte of the reply. Replies to
// HTTP/1.0 (the game) close the connection unless it asked for
// "Connection: keep-alive"; HTTP/1.1 clients may keep it.
#include "server/http_server.h"

// GCC 12 reports Asio's coroutine frames (recycling operator new, sized
// operator delete) as mismatched once a coroutine grows past some size: a
// known false positive of the compiler (GCC PR 109224).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <iostream>
#include <thread>
#include <vector>

#include "server/proxy.h"

namespace cylindrix::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// After the reply, what the client still sends is read and dropped for up to
// this long, so closing never resets a connection whose reply is unread.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 64 * 1024;
// On shutdown, open requests get this long to finish.
constexpr auto kDrainTime = std::chrono::seconds(3);
// A request waiting for the database is answered this long before its
// deadline at the latest (a quarter of RequestTimeout when that is less).
constexpr std::chrono::milliseconds kAnswerMargin{500};

// An answer computed elsewhere (the storage thread, a pool), waited for on
// the connection's own loop until it comes or a time passes: whoever
// delivers it posts to that loop, which alone touches the timer.
template <typename Value>
struct Awaited {
  explicit Awaited(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::optional<Value> value;
  static void Deliver(const std::shared_ptr<Awaited>& self, Value value) {
    asio::post(self->timer.get_executor(), [self, value = std::move(value)]() mutable {
      self->value = std::move(value);
      self->timer.cancel();
    });
  }
  // Waits until the value is in or `by`; true when it is in.
  asio::awaitable<bool> WaitUntil(std::chrono::steady_clock::time_point by) {
    if (!value) {
      timer.expires_at(by);
      error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return value.has_value();
  }
};

struct SettledWaiter : ScoreKeeper::Waiter {
  explicit SettledWaiter(std::shared_ptr<Awaited<Settled>> awaited_) : awaited(std::move(awaited_)) {}
  void Done(Settled settled) override { Awaited<Settled>::Deliver(awaited, settled); }
  std::shared_ptr<Awaited<Settled>> awaited;
};

// What became of a post, known by `by`: when its commit has not ended by
// then, a post still queued is taken off the queue (not stored), and one
// that a commit has is Unknown.
asio::awaitable<Settled> CommitBy(ScoreKeeper& keeper, const PendingPost& post,
                                  std::chrono::steady_clock::time_point by) {
  auto awaited = std::make_shared<Awaited<Settled>>(co_await asio::this_coro::executor);
  PendingPost queued = post;
  queued.answer_by = by;
  uint64_t ticket = keeper.Commit(std::move(queued), std::make_unique<SettledWaiter>(awaited));
  if (co_await awaited->WaitUntil(by)) co_return *awaited->value;
  co_return keeper.Withdraw(ticket) ? Settled::NotStored : Settled::Unknown;
}

// work()'s Reply, computed on the pool (for work that waits on a database),
// or `late` when it is not done by `by`. The work is copied and owns what it
// reads: it may finish after the request is gone. (Arguments by reference:
// GCC 12 destroys a temporary passed to a coroutine twice.)
asio::awaitable<Reply> OffThreadBy(asio::thread_pool& pool, const std::function<Reply()>& work,
                                   std::chrono::steady_clock::time_point by, const Reply& late) {
  auto awaited = std::make_shared<Awaited<Reply>>(co_await asio::this_coro::executor);
  asio::post(pool, [awaited, work, by, late] {
    // Work still queued when its answer is due is not done at all.
    Awaited<Reply>::Deliver(awaited, std::chrono::steady_clock::now() < by ? work() : late);
  });
  if (co_await awaited->WaitUntil(by)) co_return std::move(*awaited->value);
  co_return late;
}

// A view the view threads cannot take up soon enough.
Reply ViewsBusy() {
  Reply reply = PlainReply(503, "Too many views at once: try again in a moment.");
  reply.headers = "Retry-After: 1\r\n";
  return reply;
}

// work()'s Reply computed on the view threads when the queue lets it wait
// its turn, or ViewsBusy at once when it does not, or when no thread has
// taken it up within kViewBacklog; `late` when it has not finished by `by`.
asio::awaitable<Reply> QueuedView(asio::thread_pool& pool, ViewQueue& queue, const std::function<Reply()>& work,
                                  std::chrono::steady_clock::time_point by, const Reply& late) {
  if (!queue.Enter()) co_return ViewsBusy();
  enum class Turn { Waiting, Running, Dropped };
  auto turn = std::make_shared<std::atomic<Turn>>(Turn::Waiting);
  auto awaited = std::make_shared<Awaited<Reply>>(co_await asio::this_coro::executor);
  asio::post(pool, [awaited, turn, work, &queue] {
    Turn waiting = Turn::Waiting;
    if (!turn->compare_exchange_strong(waiting, Turn::Running)) return;  // given up on meanwhile
    auto start = std::chrono::steady_clock::now();
    Reply reply = work();
    queue.Leave(std::chrono::steady_clock::now() - start);
    Awaited<Reply>::Deliver(awaited, std::move(reply));
  });
  const auto start_by = std::min(by, std::chrono::steady_clock::now() + kViewBacklog);
  if (co_await awaited->WaitUntil(start_by)) co_return std::move(*awaited->value);
  Turn waiting = Turn::Waiting;
  if (turn->compare_exchange_strong(waiting, Turn::Dropped)) {
    queue.Leave({});
    co_return ViewsBusy();
  }
  if (co_await awaited->WaitUntil(by)) co_return std::move(*awaited->value);
  co_return late;
}

struct Shared {
  const Settings& settings;
  Scoreboard& scoreboard;
  ScoreKeeper& keeper;
  ScoreStore& store;
  Metrics& metrics;
  asio::thread_pool& blocking;  // challenges issued by a shared database
  asio::thread_pool& views;     // views read from the database
  TrustedPeers trusted;
  ConnectionCaps caps;
  ViewQueue view_queue;
  std::atomic<bool> stopping{false};
};

// The socket of a connection while its coroutine runs, for shedding it from
// another thread: owned by the coroutine, set on the connection's own loop,
// where the cancel is posted too, so a cancel that comes after the end finds
// the link gone.
struct SocketLink {
  tcp::socket* socket = nullptr;
};

// A connection counted under the caps, whose shedding cancels what its
// socket waits for.
std::shared_ptr<CappedConnection> NewCapped(tcp::socket& socket, const std::shared_ptr<SocketLink>& link,
                                            std::string address, bool per_address) {
  auto shed = [executor = socket.get_executor(), weak = std::weak_ptr<SocketLink>(link)] {
    asio::post(executor, [weak] {
      auto held = weak.lock();
      error_code ignored;
      if (held && held->socket) held->socket->cancel(ignored);
    });
  };
  return std::make_shared<CappedConnection>(std::move(address), per_address, std::move(shed),
                                            std::chrono::steady_clock::now());
}

// Keeps a connection counted against the caps for as long as it lives.
class CapTicket {
 public:
  CapTicket(ConnectionCaps& caps, std::shared_ptr<CappedConnection> connection)
      : caps_(caps), connection_(std::move(connection)) {}
  ~CapTicket() { caps_.Leave(*connection_); }
  CapTicket(const CapTicket&) = delete;
  CapTicket& operator=(const CapTicket&) = delete;

 private:
  ConnectionCaps& caps_;
  std::shared_ptr<CappedConnection> connection_;
};

// A deadline that cancels the socket's operations when it passes. Its timer
// runs on the connection's loop, like the coroutine, so the flags need no
// lock; a wait that completed just before a restart finds its flag disarmed.
// Cancelling reaches only an operation that waits: a read that finds bytes
// already there completes at once, so a client that never stops sending
// would never see it. Loops therefore also ask Passed(), which compares
// the clock with the deadline.
class Deadline {
 public:
  explicit Deadline(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}
  ~Deadline() {
    if (flag_) flag_->armed = false;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void Start(std::chrono::steady_clock::duration after) {
    if (flag_) flag_->armed = false;
    flag_ = std::make_shared<Flag>();
    at_ = std::chrono::steady_clock::now() + after;
    timer_.expires_at(at_);
    timer_.async_wait([socket = &socket_, flag = flag_](error_code ec) {
      if (ec || !flag->armed) return;  // the socket may be gone: do not touch it
      flag->passed = true;
      error_code ignored;
      socket->cancel(ignored);
    });
  }
  bool Passed() const { return flag_ && (flag_->passed || std::chrono::steady_clock::now() >= at_); }
  std::chrono::steady_clock::time_point At() const { return at_; }

 private:
  struct Flag {
    bool armed = true;
    bool passed = false;
  };
  tcp::socket& socket_;
  asio::steady_timer timer_;
  std::shared_ptr<Flag> flag_;
  std::chrono::steady_clock::time_point at_;
};

// `with_body` false answers HEAD: the same head, no body.
asio::awaitable<void> WriteReply(tcp::socket& socket, const Reply& reply, int version, bool keep_alive,
                                 error_code& ec, bool with_body = true) {
  std::string head = ResponseHead(reply, version, keep_alive);
  std::array<asio::const_buffer, 2> buffers = {
      asio::buffer(head), reply.body && with_body ? asio::buffer(*reply.body) : asio::const_buffer()};
  co_await asio::async_write(socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
}

// The body of a refused request's answer.
const char* RefusalText(int status) {
  switch (status) {
    case 413: return "Request too large.";
    case 417: return "Only 100-continue can be expected.";
    case 431: return "Header too large.";
    default: return "Bad request.";
  }
}

// Half-closes, then drops what the client still sends until it closes too
// (or the connection is shed to make room).
asio::awaitable<void> CloseGracefully(tcp::socket& socket, Deadline& deadline, CappedConnection& connection) {
  connection.Linger();
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  deadline.Start(kLingerTime);
  std::array<char, 4096> sink;
  std::size_t dropped = 0;
  while (!ec && dropped < kLingerBytes && !deadline.Passed() && !connection.WasShed()) {
    dropped += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  socket.close(ec);
}

void Refuse(tcp::socket& socket);

// From a trusted balancer: reads the PROXY header that may start the
// connection and puts the player's address in `address` (and sets `named`)
// when it names one. Bytes after the header are left in `carried`. False
// when the connection should go.
asio::awaitable<bool> ReadProxy(tcp::socket& socket, std::string& address, bool& named, std::string& carried,
                                const Deadline& deadline) {
  std::array<char, 512> chunk;
  for (;;) {
    ProxyHeader header = ReadProxyHeader(carried);
    if (header.state == ProxyHeader::State::None) co_return true;  // the balancer speaking for itself
    if (header.state == ProxyHeader::State::Error) co_return false;
    if (header.state == ProxyHeader::State::Done) {
      named = !header.source.empty();
      if (named) address = header.source;
      carried.erase(0, header.length);
      co_return true;
    }
    error_code ec;
    std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || deadline.Passed()) co_return false;
    carried.append(chunk.data(), n);
  }
}

Reply Health(Shared& shared) {
  return shared.store.Healthy() ? PlainReply(200, "ok") : PlainReply(503, "The database does not answer.");
}

Reply MetricsReply(Shared& shared) {
  Reply reply;
  reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
  reply.body =
      std::make_shared<const std::string>(shared.metrics.Render(shared.caps.Open(), shared.scoreboard.OpenChallenges()));
  return reply;
}

// Serves a connection. One from a trusted balancer (`balanced`) may start
// with a PROXY header naming the player: it is then counted against the
// caps under that address; without one it is the balancer's own, counted
// in the total only, whose requests name their players in X-Forwarded-For.
// Any other connection the caller has counted as `counted` already.
asio::awaitable<void> Serve(tcp::socket socket, std::string address, Shared& shared, bool balanced,
                            std::shared_ptr<CappedConnection> counted, std::shared_ptr<SocketLink> link) {
  link->socket = &socket;
  Deadline deadline(socket);
  const auto timeout = std::chrono::seconds(shared.settings.request_timeout_s);
  deadline.Start(timeout);  // the first request's, a PROXY header included
  std::string carried;  // bytes of the next request, read with the last one
  bool forwarding = false;
  if (balanced) {
    bool named = false;
    if (!co_await ReadProxy(socket, address, named, carried, deadline)) co_return;
    counted = NewCapped(socket, link, address, named);
    if (!shared.caps.Enter(counted, std::chrono::steady_clock::now())) {
      Refuse(socket);
      co_return;
    }
    forwarding = !named;
  }
  CapTicket ticket(shared.caps, counted);
  Metrics& metrics = shared.metrics;
  std::array<char, 4096> chunk;
  CappedConnection& connection = *counted;
  for (bool first = true;; first = false) {
    if (!first) {
      deadline.Start(timeout);
      connection.StartRequest(std::chrono::steady_clock::now());
    }
    RequestReader reader;
    reader.Feed(carried);
    connection.Received(carried.size());
    error_code ec;
    bool received_any = !carried.empty();
    bool continued = false;  // "100 Continue" sent
    // Until its request is whole, body and all, a connection may be shed to
    // make room: a body that never comes holds a place no better than a
    // header that never ends.
    auto whole = [&] { return reader.Progress() != RequestReader::State::NeedMore; };
    bool shed = whole() && !connection.RequestComplete();
    while (!shed && !whole() && !deadline.Passed()) {
      if (reader.ContinueAwaited() && !continued) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kContinue, sizeof kContinue - 1),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        continued = true;
      }
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      received_any = true;
      connection.Received(n);
      reader.Feed(std::string_view(chunk.data(), n));
      shed = whole() && !connection.RequestComplete();
    }
    if (shed || (!whole() && connection.WasShed())) {
      metrics.CountRequest(Metrics::Endpoint::Other, 503);
      Refuse(socket);
      break;
    }
    if (reader.Progress() == RequestReader::State::NeedMore) {
      // The client closed, broke off or ran out of time mid-request.
      if (deadline.Passed() && received_any) {
        deadline.Start(std::chrono::seconds(1));
        co_await WriteReply(socket, PlainReply(408, "Request took too long."), 11, false, ec);
        metrics.CountRequest(Metrics::Endpoint::Other, 408);
      }
      break;
    }
    if (reader.Progress() == RequestReader::State::Error) {
      Reply reply = PlainReply(reader.ErrorStatus(), RefusalText(reader.ErrorStatus()));
      metrics.CountRequest(Metrics::Endpoint::Other, reply.status);
      co_await WriteReply(socket, reply, 11, false, ec);
      if (!ec) co_await CloseGracefully(socket, deadline, connection);
      break;
    }
    const Request& request = reader.Parsed();
    // The player this request is for: as the balancer names it, or the peer.
    std::string forwarded = forwarding ? shared.trusted.Client(request.forwarded_for) : std::string();
    const std::string& client = forwarded.empty() ? address : forwarded;
    // HTTP/1.0 keeps the connection only when it asks to (as HAProxy does
    // for the game's requests); the game itself never does.
    bool keep_alive = request.keep_alive && !shared.stopping;
    Metrics::Endpoint endpoint = Metrics::EndpointOf(request.path);
    // Whatever waits for the database has an answer by then, in time to
    // be written before the request's deadline.
    const auto answer_by = deadline.At() - std::min(kAnswerMargin, std::chrono::milliseconds(timeout) / 4);
    Reply reply;
    if (request.method == "POST" && endpoint == Metrics::Endpoint::Post) {
      auto verdict = shared.scoreboard.CheckPost(request.body, client, std::chrono::steady_clock::now());
      PostResult result = verdict.result;
      if (verdict.NeedsStore()) {
        Settled settled = co_await CommitBy(shared.keeper, verdict.post, answer_by);
        result = Scoreboard::Result(verdict, settled);
      }
      metrics.CountPost(static_cast<int>(result));
      reply = PostReply(result);
    } else if (endpoint == Metrics::Endpoint::Health) {
      reply = Health(shared);
    } else if (endpoint == Metrics::Endpoint::Metrics) {
      reply = MetricsReply(shared);
    } else if (bool view = shared.scoreboard.ReadsStore(request);
               view || (endpoint == Metrics::Endpoint::Challenge && shared.scoreboard.ChallengesBlock())) {
      auto now = std::chrono::steady_clock::now();
      const std::function<Reply()> work = [&shared, request, client, now] {
        return shared.scoreboard.Handle(request, client, now);
      };
      const Reply late = PlainReply(503, "The database did not answer in time.");
      // Views have threads of their own: however many wait, challenges
      // do not wait behind them.
      // (Two statements: GCC 12 mishandles co_await in a conditional.)
      if (view) {
        reply = co_await QueuedView(shared.views, shared.view_queue, work, answer_by, late);
      } else {
        reply = co_await OffThreadBy(shared.blocking, work, answer_by, late);
      }
    } else {
      reply = shared.scoreboard.Handle(request, client, std::chrono::steady_clock::now());
    }
    metrics.CountRequest(endpoint, reply.status);
    co_await WriteReply(socket, reply, request.version, keep_alive, ec, request.method != "HEAD");
    if (ec || deadline.Passed()) break;
    if (!keep_alive) {
      // An HTTP/1.1 client that asked to close sends nothing after its
      // request, so with nothing left unread the connection closes at once.
      // Anyone else (HTTP/1.0 like the game, whose requests end with bytes
      // past their end; a kept-alive client told to go) gets the lingering
      // close, so that late bytes cannot reset the connection before the
      // reply is read.
      bool done = request.version >= 11 && !request.keep_alive && reader.Leftover().empty();
      if (!done || socket.available(ec) != 0 || ec) co_await CloseGracefully(socket, deadline, connection);
      break;
    }
    carried = reader.Leftover();
  }
  error_code ignored;
  socket.close(ignored);
}

// Over a cap: a one-shot answer that never waits, then the connection goes.
void Refuse(tcp::socket& socket) {
  static constexpr char kBusy[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
      "Connection: close\r\n\r\nToo many clients.";
  error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(kBusy, sizeof kBusy - 1), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Hands the connections out to the loops in turn.
asio::awaitable<void> Accept(tcp::acceptor& acceptor, std::vector<std::unique_ptr<asio::io_context>>& loops,
                             Shared& shared) {
  for (std::size_t turn = 0;; turn = (turn + 1) % loops.size()) {
    error_code ec;
    tcp::endpoint peer;  // filled in by accept itself
    tcp::socket socket = co_await acceptor.async_accept(loops[turn]->get_executor(), peer,
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open() || shared.stopping) co_return;
      // Out of descriptors or similar: wait a little instead of spinning.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    std::string address = peer.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    // A trusted balancer's connections are counted under the player's
    // address once its header has named it, or else in the total only.
    auto link = std::make_shared<SocketLink>();
    if (shared.trusted.Contains(address)) {
      asio::co_spawn(executor, Serve(std::move(socket), std::move(address), shared, true, nullptr, std::move(link)),
                     asio::detached);
      continue;
    }
    auto counted = NewCapped(socket, link, address, true);
    if (!shared.caps.Enter(counted, std::chrono::steady_clock::now())) {
      Refuse(socket);
      continue;
    }
    asio::co_spawn(executor,
                   Serve(std::move(socket), std::move(address), shared, false, std::move(counted), std::move(link)),
                   asio::detached);
  }
}

asio::awaitable<void> StopOnSignal(std::vector<std::unique_ptr<asio::io_context>>& loops, asio::signal_set& signals,
                                   tcp::acceptor& acceptor, Shared& shared) {
  error_code ec;
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  shared.stopping = true;
  acceptor.close(ec);
  auto give_up = std::chrono::steady_clock::now() + kDrainTime;
  asio::steady_timer tick(acceptor.get_executor());
  while (shared.caps.Open() > 0 && std::chrono::steady_clock::now() < give_up) {
    tick.expires_after(std::chrono::milliseconds(20));
    co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  for (auto& loop : loops) loop->stop();
}

}  // namespace

int RunHttpServer(const Settings& settings, Scoreboard& scoreboard, ScoreKeeper& keeper, ScoreStore& store,
                  Metrics& metrics, const std::function<void(unsigned short port)>& on_listening) {
  asio::thread_pool blocking(4);  // as many as the store has connections
  constexpr int kViewThreads = 2;  // as many as the store has connections for views
  asio::thread_pool views(kViewThreads);
  // Declared before the io_context: coroutines still suspended at the end
  // are destroyed with it and refer to the shared state.
  Shared shared{settings, scoreboard, keeper, store, metrics, blocking, views, {},
                ConnectionCaps(static_cast<std::size_t>(settings.max_connections),
                               static_cast<std::size_t>(settings.max_connections_per_address),
                               static_cast<std::size_t>(settings.max_connections_per_prefix)),
                // Views waiting hold at most a quarter of the connections.
                ViewQueue(kViewThreads, static_cast<std::size_t>(settings.max_connections) / 4)};
  std::string error, warning;
  if (!shared.trusted.Parse(settings.trusted_proxies, &error, &warning)) {
    std::cerr << "cylindrix-server: TrustedProxies: " << error << "\n";
    return 1;
  }
  if (!warning.empty()) std::cerr << "cylindrix-server: warning: TrustedProxies: " << warning << "\n";
  // One event loop per network thread, each running the connections it was
  // handed from start to end: a connection's coroutine, its deadline and
  // its socket never meet another thread (only finished commits and
  // challenges, and the cancel that sheds a connection, are posted back to
  // them), so they need no strand and no lock, and a loop's wake-ups stay
  // on its own thread.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (int i = 0; i < std::max(1, settings.threads); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  asio::io_context& io = *loops.front();
  // Signals are caught from here on; before this they end the process.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  tcp::acceptor acceptor(io);
  error_code ec;
  auto address = asio::ip::make_address(settings.address, ec);
  if (ec) {
    std::cerr << "cylindrix-server: not an address: " << settings.address << "\n";
    return 1;
  }
  tcp::endpoint endpoint(address, static_cast<unsigned short>(settings.port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "cylindrix-server: cannot listen on " << settings.address << ":" << settings.port << ": "
              << ec.message() << "\n";
    return 1;
  }
  asio::co_spawn(io, StopOnSignal(loops, signals, acceptor, shared), asio::detached);
  on_listening(acceptor.local_endpoint().port());
  asio::co_spawn(io, Accept(acceptor, loops, shared), asio::detached);

  // The other loops have nothing to do until handed a connection.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
  for (auto& loop : loops) idle.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([loop = loops[i].get()] { loop->run(); });
  io.run();
  for (auto& loop : loops) loop->stop();
  for (std::thread& thread : threads) thread.join();
  // Challenges and posts still waiting hold suspended coroutines: drop them
  // while the io_context and the shared state still stand.
  blocking.join();
  views.join();
  keeper.Stop();
  return 0;
}

}  // namespace cylindrix::server
