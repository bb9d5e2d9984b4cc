#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/hid/async_reader.h"
#include "kelvo/hid/connection.h"
#include "kelvo/hid/report_channel.h"
#include "kelvo/rmi/owed_reports.h"
#include "kelvo/rmi/reply_pace.h"
#include "kelvo/rmi/transfer_turn.h"

// What every device object of this process open on one HID device (one
// physical device, as PhysicalPath names it) shares: every connection to the
// device hears every report the module sends, so the reports answering one
// object's read must reach no other's read, and one object's late answers are
// owed to all of them.
//
// The rule, as this unit keeps it:
// - One ledger of owed reports, one turn for register transfers, one pace (the
//   module's reply times and the resend clock) and the latest catch-up's time
//   per device. The turn is held for a whole register transfer, its catch-ups
//   included; the ledger, pace and catch-up time change only under it.
// - The read-data reports come from one connection only (the feed), so each
//   report is accounted for once: the first object connection opened feeds,
//   every other one drops its own copies. When the feeding connection goes
//   while others stay open, the share keeps it open and reading (its other
//   reports dropped) until the last of them goes, so no report is heard twice
//   and none is missed by a change of feed; should its reading thread not
//   start, the connection is kept all the same (what the module sends waits in
//   it) and the next read starts it again (until one can, reads find no feed:
//   60013). With no connection open, what the module sends is heard by none
//   (as with a device closed).
// - A feed that hears nothing any more (its module left, even if it came back
//   at the same path; a kept one whose thread could not start) passes to the
//   next connection opened, whatever object opens it: that one hears only what
//   the module sends from its open on, which the old feed never heard, so
//   nothing is heard twice. Takes waiting on the old feed end (60013). A
//   connection whose module left is never kept as the feed.
// - An object that goes leaves what is owed with those still there; the last
//   one leaves it for the next object opened on the device. An entry whose
//   ledger is in step when its last user goes is dropped. One out of step
//   stays, even where the latest catch-up could not tell (a table whose bytes
//   repeat): replies still owed may come whoever asked, and the next object
//   opened sends catch-ups of its own before it takes a report. An entry left
//   out of step stays for the life of the process (until the library is
//   unloaded): one per physical device, however many objects came and went.
// - A child forked from a process with devices open keeps the parent's shares
//   untouched (their connections and threads are the parent's: never closed,
//   never joined); the child's own objects start shares of their own, as
//   another process's would.
namespace kelvo {

class DeviceShare {
  public:
    // The share of the device (its physical path), made when none is left. An
    // object that follows its module to another path (a reset re-enumerated
    // it) joins that path's share: what the module owed before its reset
    // will not come.
    static std::shared_ptr<DeviceShare> Join(const std::string& device);
    // The object no longer uses it (see the rule for what is left).
    static void Leave(std::shared_ptr<DeviceShare>& share);
    // Devices with an entry (tests).
    static size_t Entries();

    const std::string& Device() const { return device_; }
    TransferTurn& Turn() { return turn_; }

    // Under the turn.
    OwedReports& Owed() { return owed_; }
    ReplyPace& Pace() { return pace_; }
    // While out of step: when the latest catch-up first went, and when it
    // last went out (copies included).
    std::optional<std::chrono::steady_clock::time_point> catchUpFirstSent;
    std::optional<std::chrono::steady_clock::time_point> catchUpSent;
    // A report that may answer an earlier request came after the latest
    // catch-up first went: the module answers in order, so the catch-up's
    // answer waited behind that one, whose time nobody knows.
    bool catchUpQueued = false;

    // An object's connection opened: the channel its reader gives the
    // read-data reports to, the share's own when this connection feeds, else
    // one that drops them. Every connection opened is closed with Closing.
    std::shared_ptr<CReportChannel> Opening(const CHIDConnection* connection);
    // The connection goes, its reader and itself handed over: closed here,
    // unless it feeds while others stay open (then it goes on reading).
    void Closing(const CHIDConnection* connection, std::unique_ptr<CAsyncHIDReader> reader,
                 std::unique_ptr<CHIDConnection> owned);
    // The read-data reports of the device; null while no connection is open,
    // or while the kept feed's reading thread still cannot start.
    std::shared_ptr<CReportChannel> Reports();
    // Wakes every wait for the turn and for reports to look at its cancel flag.
    void WakeAll();

    explicit DeviceShare(std::string device) : device_(std::move(device)) {}

    // Tests: the next `times` starts of a kept feed's reading thread fail.
    static void FailFeedStartsForTesting(unsigned times);

  private:
    const std::string device_;
    TransferTurn turn_;
    OwedReports owed_;
    ReplyPace pace_;
    // Objects that joined and have not left (under the registry's lock).
    size_t users_ = 0;

    // Under feedLock_: the feed still hears the module.
    bool FeedHearsLocked() const;
    // Starts the kept feed's reading thread (feedLock_ held).
    bool StartKeptLocked();

    mutable std::mutex feedLock_;
    // Connections open on the device, the one feeding (null: none) and its
    // reports. The feeding connection lives as long as it is named here.
    size_t open_ = 0;
    const CHIDConnection* feeder_ = nullptr;
    std::shared_ptr<CReportChannel> reports_;
    // The feeding connection kept after its object let it go.
    std::unique_ptr<CAsyncHIDReader> keptReader_;
    std::unique_ptr<CHIDConnection> kept_;
};

}  // namespace kelvo
