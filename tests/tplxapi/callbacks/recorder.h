/*
 * Turns callback deliveries into an ordered log that a test thread can read while other threads
 * still deliver. The static callbacks get the recorder back from their context pointer, format
 * their arguments into one string and pass it to Add, which stores it and wakes WaitFor. One mutex
 * guards both lists, and readers get copies. The recorder must outlive its registration as a
 * context.
 */
#pragma once

// Records what the unsolicited-data callbacks receive, as short texts, so tests
// can compare deliveries with a table and wait for them with a deadline.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tplxapi/callbacks/types.h"
#include "tplxapi/reply/response.h"

class CallbackRecorder {
  public:
    void Add(std::string event) {
        {
            // Both lists grow under one lock, so entry i of threads_ is the thread that delivered
            // entry i of events_.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            threads_.push_back(std::this_thread::get_id());
        }
        // Notified after the lock's scope ends, so a woken waiter needn't block on a mutex still
        // held here.
        changed_.notify_all();
    }
    // Waits (bounded) until at least count events came; answers them all.
    std::vector<std::string> WaitFor(size_t count,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Counts events since the last Clear, including those already stored. A timeout isn't
        // reported: the caller just gets a shorter list.
        changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        threads_.clear();
    }

    static std::string Hex(const uint8_t* data, size_t count) {
        std::string text;
        // Two digits and the terminator fit. Bytes 0x01, 0xAB give "01ab"; a zero count gives an
        // empty string without reading data.
        char digits[4];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(digits, sizeof(digits), "%02x", data[i]);
            text += digits;
        }
        return text;
    }

    // Callbacks with a recorder as context.
    static void Packet(void* context, uint32_t count, const uint8_t* data, EError code, const char* text) {
        static_cast<CallbackRecorder*>(context)->Add("packet " + Hex(data, count) +
                                                     " code=" + std::to_string(code) +
                                                     " text=" + (text ? text : "(null)"));
    }
    static void Line(void* context, const char* line, bool level, EError code, const char* text) {
        auto* self = static_cast<CallbackRecorder*>(context);
        // A null line marks an error report, where level is ignored.
        if (line)
            self->Add(std::string("line ") + line + (level ? " high" : " low"));
        else
            self->Add("error " + std::to_string(code) + " " + (text ? text : "(null)"));
    }
    static void Fresh(void* context) { static_cast<CallbackRecorder*>(context)->Add("fresh"); }
    static void Quad(void* context, TQuadData* frame) {
        static_cast<CallbackRecorder*>(context)->Add("quad " + std::to_string(frame->count) + " " +
                                                     Hex(frame->data, frame->count));
    }
    static void Mep(void* context, TMepPacket* packet, EError code, const char* text) {
        auto* self = static_cast<CallbackRecorder*>(context);
        if (packet)
            self->Add("mep " + Hex(packet->bytes, sizeof(packet->bytes)) + " code=" + std::to_string(code));
        else
            self->Add("error " + std::to_string(code) + " " + (text ? text : "(null)"));
    }
    // Takes ownership, so the reply is destroyed on return and only its text remains. Only
    // containers add a child count, as in "auto code=0 children=2".
    static void AutoResponse(void* context, std::unique_ptr<MResponseTamarind> reply) {
        std::string text = "auto code=" + std::to_string(reply->GetCode());
        if (auto* container = dynamic_cast<CResponseContainerElement*>(reply.get()))
            text += " children=" + std::to_string(container->GetChildCount());
        static_cast<CallbackRecorder*>(context)->Add(text);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
};
