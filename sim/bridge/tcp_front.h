#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/model.h"
#include "counters.h"
#include "faults.h"
#include "socket_io.h"
#include "stop_flag.h"

namespace vbench {

// A bridge reached over TCP on the loopback interface: one line in, one XML line out, per
// connection, with the faults of the shared fault state applied on the way out.
class TcpFront {
  public:
    TcpFront(BridgeModel& model, FaultState& faults, Counters& counters);
    ~TcpFront();
    TcpFront(const TcpFront&) = delete;
    TcpFront& operator=(const TcpFront&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and starts accepting.
    bool Start(uint16_t port, std::string* error);
    // Closes the listener and every connection and joins all threads.
    void Stop();
    // Closes every open connection (the bridge dropping off); the listener stays.
    void DropConnections();
    // Sends lines the bridge emits on its own to every open connection, each between two replies.
    void Broadcast(const std::vector<std::string>& lines);

    uint16_t port() const { return port_; }

  private:
    struct Connection {
        int fd = -1;
        std::mutex write_mutex;  // one reply or unsolicited line at a time
        std::thread thread;
        std::atomic<bool> done{false};
        std::string held;  // a reply held back until the next line arrives (serving thread only)
        // Replies of a slow bridge, each written at its due time, in order, by the writer thread;
        // while any wait, every later reply queues behind them.
        struct Delayed {
            std::chrono::steady_clock::time_point due;
            std::string bytes;
            bool first = false;  // the first write of a reply (counted when it goes out)
        };
        std::mutex queue_mutex;
        std::condition_variable queue_changed;
        std::deque<Delayed> queue;
        bool writer_stop = false;
        std::thread writer;
        // When the last reply went out (steady clock, ns; 0: none yet).
        std::atomic<int64_t> last_reply_ns{0};
        // When the bytes of the lines being handled came, and when more came while a reply
        // waited to go out (steady clock, ns; serving thread only).
        int64_t lines_came_ns = 0;
        std::optional<int64_t> next_came_ns;
    };

    void AcceptLoop();
    void Serve(Connection* connection);
    // Answers one line; false when the connection is to be closed.
    bool HandleRequest(Connection* connection, const std::string& line);
    // Waits `ms` while a reply is due later, noting when the next line's bytes come; false
    // when the bench stops meanwhile.
    bool WaitNotingLines(Connection* connection, uint32_t ms);
    // Queues writes behind the replies still waiting to go out (starting the writer); false
    // when nothing waits and the plan is not pipelined, so the caller writes them itself.
    bool QueueWrites(Connection* connection, const ReplyPlan& plan, std::chrono::steady_clock::time_point arrived,
                     bool count_reply = true);
    void WriteDelayed(Connection* connection);
    void StopWriter(Connection* connection);
    void ReapFinished(bool all);

    BridgeModel& model_;
    FaultState& faults_;
    Counters& counters_;
    StopFlag stop_;
    WakePipe wake_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread accept_thread_;
    std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace vbench
