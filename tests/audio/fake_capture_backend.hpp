/*
 * Plays the part of a sound device from a script. The test edits the script through with(), while
 * the capture side calls open() and then start(), nextPacketSize() and getBuffer() on the endpoint
 * it was given. Script and counters share one mutex, and changes signal one condition variable,
 * which waitFor() sleeps on. Packets belong to the backend, not to an endpoint, so what one
 * session leaves unread goes to the next.
 */
#pragma once
// A scripted capture backend: devices, open outcomes, packets and device errors set by the test,
// with opens that can be held until the test releases them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture_backend.hpp"
#include "audio/conversion.hpp"

namespace orvanta::audio::testing {

class FakeCaptureBackend final : public CaptureBackend, public std::enable_shared_from_this<FakeCaptureBackend> {
public:
    // UntilRelease ignores the stop context, like a call that cannot be interrupted;
    // UntilReleaseOrStop fails the open as canceled when the stop comes first.
    enum class Hold { None, UntilReleaseOrStop, UntilRelease };

    FakeCaptureBackend() {
        format = encodeWaveFormat({kWaveFormatIeeeFloat, 2, 48000, 8, 32, 0, false});
        listing.devices = {{"mic-a", "Mic A"}, {"mic-b", "Mic B"}};
        listing.defaultId = "mic-a";
    }

    // --- script, guarded by mu ---
    std::mutex mu;
    std::condition_variable cv;
    DeviceListing listing;
    std::optional<core::Error> enumerateError;
    std::vector<std::uint8_t> format;
    std::optional<core::Error> openError;
    std::optional<core::Error> startError;
    Hold hold = Hold::None;
    int holdCount = 0;  // how many of the next opens are held
    // Nothing here sets this back to false, so after one release() later holds pass straight
    // through.
    bool released = false;
    std::deque<std::vector<std::uint8_t>> packets;
    std::optional<core::Error> packetError;  // the open endpoint's next packet call fails
    // --- observations ---
    int opens = 0;
    int heldOpens = 0;
    std::vector<std::string> openedIds;
    int liveEndpoints = 0;

    // f runs with mu held and mu is not recursive, so f must not call addPackets(), release() or
    // waitFor().
    template <class F>
    void with(F&& f) {
        {
            std::lock_guard lock(mu);
            f();
        }
        cv.notify_all();
    }
    void addPackets(const std::vector<std::vector<std::uint8_t>>& ps) {
        with([&] { packets.insert(packets.end(), ps.begin(), ps.end()); });
    }
    void release() {
        with([&] { released = true; });
    }
    // pred also runs under mu and may read the fields directly; the result is false if it still
    // fails at the limit.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, pred);
    }

    core::Result<DeviceListing> enumerate() override {
        std::lock_guard lock(mu);
        if (enumerateError) return core::fail(*enumerateError);
        return listing;
    }

    core::Result<std::unique_ptr<CaptureEndpoint>> open(const std::string& id, const core::ContextPtr& stop) override {
        std::unique_lock lock(mu);
        ++opens;
        openedIds.push_back(id);
        cv.notify_all();
        if (holdCount > 0) {
            --holdCount;
            ++heldOpens;
            const Hold h = hold;
            cv.notify_all();
            // A stop does not signal cv, hence the 5 ms polling. Once released, the open goes on
            // even if the stop is done too.
            while (!released && !(h == Hold::UntilReleaseOrStop && stop->done())) {
                cv.wait_for(lock, std::chrono::milliseconds(5));
            }
            if (!released) return core::fail(core::canceledError());
        }
        if (openError) return core::fail(*openError);
        ++liveEndpoints;
        return std::unique_ptr<CaptureEndpoint>(new Endpoint(shared_from_this()));
    }

private:
    class Endpoint final : public CaptureEndpoint {
    public:
        // open() calls this with mu held, so format is read without locking; the copy leaves later
        // script changes to later opens.
        explicit Endpoint(std::shared_ptr<FakeCaptureBackend> b) : m_b(std::move(b)) { m_format = m_b->format; }
        ~Endpoint() override {
            // Takes mu, so an endpoint must not be destroyed by a thread that holds it.
            m_b->with([&] { --m_b->liveEndpoints; });
        }
        std::span<const std::uint8_t> mixFormat() const override { return m_format; }
        core::Status start() override {
            std::lock_guard lock(m_b->mu);
            if (m_b->startError) return core::fail(*m_b->startError);
            return {};
        }
        void stop() override {}
        core::Result<std::size_t> nextPacketSize() override {
            std::lock_guard lock(m_b->mu);
            // Fires once and goes ahead of queued packets, which stay for the next endpoint.
            if (m_b->packetError) {
                auto e = *m_b->packetError;
                m_b->packetError.reset();
                m_b->cv.notify_all();
                return core::fail(e);
            }
            return m_b->packets.empty() ? 0 : m_b->packets.front().size();
        }
        core::Result<std::vector<std::uint8_t>> getBuffer() override {
            std::lock_guard lock(m_b->mu);
            // Needs a queued packet: call it only after nextPacketSize() has returned more than 0.
            auto p = std::move(m_b->packets.front());
            m_b->packets.pop_front();
            m_b->cv.notify_all();
            return p;
        }

    private:
        std::shared_ptr<FakeCaptureBackend> m_b;
        std::vector<std::uint8_t> m_format;
    };
};

}  // namespace orvanta::audio::testing
