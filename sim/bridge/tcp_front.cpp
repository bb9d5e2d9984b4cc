/*
 * Serves one bridge model over TCP on the loopback address. An accept thread starts a serving
 * thread for each connection, which cuts the incoming bytes into lines, hands each to the model
 * and sends the reply as the fault plan says: at once, delayed, split, held back or queued. Queued
 * replies go out through a writer thread that a connection gets when it first needs one. Each
 * connection's write mutex keeps replies and broadcast lines from mixing, and the connections
 * mutex guards the list. A serving thread only marks its connection done; ReapFinished joins the
 * thread and closes the descriptor.
 */
#include "bridge/tcp_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "bridge/command_line.h"
#include "module/writers.h"

namespace vbench {
namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A line longer than this is refused and skipped up to its line feed, so a peer that never sends one
// cannot make the bench grow without bound.
constexpr size_t kMaxLine = 64 * 1024;
// The accept loop wakes at least this often, so ended connections are cleared away even when no
// new client comes.
constexpr int kReapIntervalMs = 100;

}  // namespace

TcpFront::TcpFront(BridgeModel& model, FaultState& faults, Counters& counters)
    : model_(model), faults_(faults), counters_(counters) {}

TcpFront::~TcpFront() {
    Stop();
}

// Port 0 lets the system pick a free port, and getsockname then reads back the real one for
// `port_`. On failure no thread is running and no socket stays open.
bool TcpFront::Start(uint16_t port, std::string* error) {
    if (!wake_.ok()) {
        *error = "cannot create a wake-up pipe";
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = ErrnoText("socket");
        return false;
    }
    int yes = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = ErrnoText(("listen on 127.0.0.1:" + std::to_string(port)).c_str());
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread(&TcpFront::AcceptLoop, this);
    return true;
}

// The accept thread is joined first, so no connection can be added while the rest are ended. The
// listening socket is closed last because that thread polls it. A second call finds nothing left
// to join or close.
void TcpFront::Stop() {
    stop_.Request();
    wake_.Signal();
    if (accept_thread_.joinable()) accept_thread_.join();
    ReapFinished(true);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
    }
}

void TcpFront::DropConnections() {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto& connection : connections_) {
        // The serving thread still owns the descriptor; shutting it down makes its read end.
        if (!connection->done) shutdown(connection->fd, SHUT_RDWR);
    }
}

// Entries are moved out under the lock but joined outside it: a serving thread may be waiting for
// the same lock in Broadcast, and joining it with the lock held would never end.
void TcpFront::ReapFinished(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                // Ends a blocked read, so that the join below can finish.
                if (all) shutdown((*it)->fd, SHUT_RDWR);
                // The iterator steps on before its node moves to the other list.
                finished.splice(finished.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished) {
        if (connection->thread.joinable()) connection->thread.join();
        // Closed only after the join, since the system could give the number to a new connection
        // while the old thread still used it.
        close(connection->fd);
    }
}

void TcpFront::AcceptLoop() {
    while (!stop_.Requested()) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_.read_fd(), POLLIN, 0}};
        int ready = poll(fds, 2, kReapIntervalMs);
        ReapFinished(false);
        if (ready < 0 && errno != EINTR) break;
        // The pipe is not read here, so the same signal can still end the waits of the serving
        // threads.
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        counters_.connections.fetch_add(1);
        if (faults_.TakeCloseAfterAccept()) {
            counters_.faults.fetch_add(1);
            // This connection never enters the list, so it is closed here and not by ReapFinished.
            close(fd);
            continue;
        }
        // Split replies must leave as separate segments, not wait for the peer's delayed ACK.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        std::lock_guard<std::mutex> lock(connections_mutex_);
        // Listed before its thread starts, so a broadcast caused by its own first line reaches it
        // too. The list owns the object, which keeps `raw` good until the reaping.
        connections_.push_back(std::move(connection));
        raw->thread = std::thread(&TcpFront::Serve, this, raw);
    }
}

void TcpFront::Serve(Connection* connection) {
    const int fd = connection->fd;
    // The modules record which connection their writes came from.
    static std::atomic<uint64_t> connections{0};
    const WriterScope writer("tcp " + std::to_string(++connections));
    const int wake = wake_.read_fd();
    bool open = true;
    if (auto greeting = model_.Greeting()) {
        // The connection is already listed, so another thread's broadcast could otherwise cut into
        // the greeting.
        std::lock_guard<std::mutex> lock(connection->write_mutex);
        open = WriteAll(fd, *greeting + "\n", wake);
    }

    std::string pending;
    bool skipping = false;  // inside an oversized line, dropping bytes up to its line feed
    char buffer[4096];
    while (open && WaitReadable(fd, wake)) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // If bytes were noticed during an earlier reply's delay, that moment counts as their
        // arrival, not the later read. All lines completed by one read share the time.
        connection->lines_came_ns = connection->next_came_ns.value_or(SteadyNs());
        connection->next_came_ns.reset();
        pending.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (;;) {
            // From "ab\ncd" the line "ab" is handled and "cd" stays in `pending` for the next
            // read.
            size_t end = pending.find('\n', start);
            if (end == std::string::npos) break;
            // This line feed ends the oversized line, which gets a single refusal however many
            // bytes were dropped.
            if (skipping) {
                skipping = false;
                counters_.lines.fetch_add(1);
                XmlElement refusal = ErrorReply(kIllegalTokenSize, "line too long");
                std::lock_guard<std::mutex> lock(connection->write_mutex);
                open = WriteAll(fd, RenderElement(refusal) + "\n", wake);
            } else {
                size_t length = end - start;
                // One carriage return is removed, so both line ending styles work.
                if (length > 0 && pending[end - 1] == '\r') --length;
                open = HandleRequest(connection, pending.substr(start, length));
            }
            start = end + 1;
            if (!open) break;
        }
        pending.erase(0, start);
        // Only the unfinished rest is measured here, as complete lines have been taken out above.
        if (pending.size() > kMaxLine) {
            skipping = true;
            pending.clear();
        }
    }
    // The writer is joined while the descriptor is still open. `done` is set last, as it lets the
    // reaper take the connection.
    StopWriter(connection);
    shutdown(fd, SHUT_RDWR);
    connection->done = true;
}

// Returns false when the caller should write the reply itself: the plan is not pipelined and
// nothing is queued. With replies already waiting, an ordinary one joins the queue so that it
// cannot overtake them.
bool TcpFront::QueueWrites(Connection* connection, const ReplyPlan& plan,
                           std::chrono::steady_clock::time_point arrived, bool count_reply) {
    std::lock_guard<std::mutex> lock(connection->queue_mutex);
    if (!plan.pipelined && connection->queue.empty()) return false;
    auto due = arrived;
    bool first = count_reply;
    for (const WriteStep& step : plan.writes) {
        // Delays add up: steps of 50 and 20 ms fall due 50 and 70 ms after arrival.
        due += std::chrono::milliseconds(step.delay_ms);
        // In order: never before the reply in front of it.
        if (!connection->queue.empty()) due = std::max(due, connection->queue.back().due);
        connection->queue.push_back({due, step.bytes, first});
        counters_.tcp_writes_waiting.fetch_add(1);
        first = false;
    }
    if (!connection->writer.joinable()) connection->writer = std::thread(&TcpFront::WriteDelayed, this, connection);
    connection->queue_changed.notify_all();
    return true;
}

void TcpFront::WriteDelayed(Connection* connection) {
    std::unique_lock<std::mutex> lock(connection->queue_mutex);
    for (;;) {
        // Checked before the queue, so a stop drops the waiting writes instead of sending them.
        if (connection->writer_stop) return;
        if (connection->queue.empty()) {
            connection->queue_changed.wait(lock);
            continue;
        }
        if (connection->queue.front().due > std::chrono::steady_clock::now()) {
            // Watching the front is enough because due times never decrease along the queue. After
            // any wake-up the loop checks everything again.
            connection->queue_changed.wait_until(lock, connection->queue.front().due);
            continue;
        }
        Connection::Delayed write = std::move(connection->queue.front());
        connection->queue.pop_front();
        // Released during the write, so the serving thread can go on queueing while a slow peer
        // takes the bytes.
        lock.unlock();
        {
            std::lock_guard<std::mutex> write_lock(connection->write_mutex);
            // Counted before the bytes leave, so a client that has them also sees them counted.
            if (write.first) counters_.replies.fetch_add(1);
            connection->last_reply_ns = SteadyNs();
            counters_.tcp_writes_waiting.fetch_sub(1);
            WriteAll(connection->fd, write.bytes, wake_.read_fd());
        }
        lock.lock();
    }
}

void TcpFront::StopWriter(Connection* connection) {
    {
        std::lock_guard<std::mutex> lock(connection->queue_mutex);
        connection->writer_stop = true;
        // Takes the unsent writes off the shared count. One already popped by the writer is taken
        // off there.
        counters_.tcp_writes_waiting.fetch_sub(static_cast<int64_t>(connection->queue.size()));
        connection->queue.clear();
    }
    connection->queue_changed.notify_all();
    // Joined without the queue lock, which the writer needs once more before it can see the stop.
    if (connection->writer.joinable()) connection->writer.join();
}

// Returns false when the connection should end. Queued delays run from `arrived`, so the model's
// own handling time is part of them; delays waited for on this thread start after the handling.
bool TcpFront::HandleRequest(Connection* connection, const std::string& line) {
    const auto arrived = std::chrono::steady_clock::now();
    if (!connection->held.empty()) {
        // A held-back reply goes out when the next line arrives, before that line's answer.
        std::string held;
        held.swap(connection->held);
        ReplyPlan release;
        release.writes.push_back({0, held});
        // Passed as not to be counted, because a held reply was counted when it was held.
        if (!QueueWrites(connection, release, arrived, false)) {
            std::lock_guard<std::mutex> lock(connection->write_mutex);
            if (!WriteAll(connection->fd, held, wake_.read_fd())) return false;
        }
    }
    const int64_t replied = connection->last_reply_ns;
    // Positive when the line came before the previous reply went out: bytes in at 1,000,000 ns and
    // a reply at 3,500,000 ns give 2500.
    counters_.last_line_ahead_us =
        replied == 0 ? Counters::kNoReplyBefore : (replied - connection->lines_came_ns) / 1000;
    counters_.RecordLine(line);
    LineOutcome outcome = model_.HandleLine(line);
    // The fault is taken after the model has handled the line, so it changes how the reply goes
    // out but not what the line did to the bridge.
    FaultSpec fault = faults_.TakeForRequest(outcome.reply && outcome.reply->name == "rmi", line);
    if (fault.kind != FaultKind::kNone) counters_.faults.fetch_add(1);
    ReplyPlan plan = PlanReply(fault, outcome.reply);
    bool open = true;
    if (plan.hold) {
        counters_.replies.fetch_add(1);
        for (const auto& step : plan.writes) connection->held += step.bytes;
        plan.writes.clear();
    }
    if (!plan.writes.empty() && QueueWrites(connection, plan, arrived)) plan.writes.clear();
    if (!plan.writes.empty()) {
        // A held-back reply does not hold back the lines the bridge sends on its own.
        const WriteStep& first = plan.writes.front();
        // Writes this thread makes later count as waiting until each goes out.
        struct Waiting {
            std::atomic<int64_t>& count;
            int64_t left;
            // An early return takes off what was not written: after one of three writes, two.
            ~Waiting() { count.fetch_sub(left); }
            void Made() {
                --left;
                count.fetch_sub(1);
            }
        } waiting{counters_.tcp_writes_waiting, static_cast<int64_t>(plan.writes.size())};
        waiting.count.fetch_add(waiting.left);
        if (first.delay_ms > 0 && !WaitNotingLines(connection, first.delay_ms)) return false;
        // The first delay passes before this lock is taken, so broadcasts can go out meanwhile.
        // Later delays are waited for with it held, so nothing lands between the pieces of a split
        // reply.
        std::lock_guard<std::mutex> lock(connection->write_mutex);
        for (size_t i = 0; i < plan.writes.size() && open; ++i) {
            const WriteStep& step = plan.writes[i];
            if (i > 0 && step.delay_ms > 0 && !WaitNotingLines(connection, step.delay_ms)) return false;
            // Counted before the bytes leave, so a client that has the reply also sees it counted.
            if (i == 0) counters_.replies.fetch_add(1);
            connection->last_reply_ns = SteadyNs();
            waiting.Made();
            open = WriteAll(connection->fd, step.bytes, wake_.read_fd());
        }
    }
    // The write lock has been released by now; Broadcast takes it again for this same connection
    // and would otherwise deadlock.
    Broadcast(outcome.unsolicited);
    return open && !plan.close;
}

// Waits out a reply delay while noting when the next line's bytes arrive, without reading them.
// Returns false when the front is stopping or poll fails.
bool TcpFront::WaitNotingLines(Connection* connection, uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return !stop_.Requested();
        // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a timeout of 0.
        const int left = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        pollfd fds[2] = {{wake_.read_fd(), POLLIN, 0}, {connection->fd, POLLIN, 0}};
        // Once the next line's bytes are there, only the stop is waited for.
        const int ready = poll(fds, connection->next_came_ns ? 1 : 2, left);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && fds[0].revents) return false;
        if (ready > 0 && !connection->next_came_ns && fds[1].revents) connection->next_came_ns = SteadyNs();
    }
}

// Locks the list first and then each connection's write mutex, so no caller may hold a write mutex
// here. Holding the list lock also keeps listed descriptors from being closed during the writes.
void TcpFront::Broadcast(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string bytes;
    for (const auto& line : lines) bytes += line + "\n";
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto& connection : connections_) {
        if (connection->done) continue;
        std::lock_guard<std::mutex> write_lock(connection->write_mutex);
        WriteAll(connection->fd, bytes, wake_.read_fd());
    }
}

}  // namespace vbench
