#pragma once
// A modem stand-in for the live benchmarks: listens on 127.0.0.1 and hands the generator's
// beacons to one client exactly as a software modem's KISS port does (C0 00 <frame> C0,
// nothing else), one at a time or paced at a fixed rate, and notes when each frame's closing
// FEND was written. Plain sockets and a steady clock, so what it measures is the decoder's
// delay and not an event loop's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace livebench {

// Seconds on CLOCK_MONOTONIC: comparable between threads and with the moments rows arrive.
double now();
// Sleeps until `when` (a now() value); returns at once when it has passed.
void sleepUntil(double when);

class BeaconFeeder {
public:
    // `beacons` frames from the project's log generator, each escaped as a modem sends it.
    explicit BeaconFeeder(std::size_t beacons, std::uint64_t seed = 13);
    ~BeaconFeeder();
    BeaconFeeder(const BeaconFeeder&) = delete;
    BeaconFeeder& operator=(const BeaconFeeder&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port); false with a reason in error().
    bool listen(std::uint16_t port = 0);
    std::uint16_t port() const { return m_port; }
    // Waits up to `seconds` for the client (the decoder) to connect.
    bool accept(double seconds);
    // Modems differ; ours sends each write at once (TCP_NODELAY) unless told otherwise, so a
    // delay seen is the decoder's. Takes effect for the next accept().
    void setNoDelay(bool on) { m_noDelay = on; }
    // Closes the connection: the decoder sees the modem go away.
    void closeClient();

    std::size_t frameCount() const { return m_starts.size() - 1; }

    // Writes frame `index` (modulo the count) and returns the moment just before its closing
    // FEND was written. With splitSeconds > 0 the frame goes in two writes, the closing FEND
    // alone that long after the rest. A negative result: the write failed.
    double sendFrame(std::size_t index, double splitSeconds = 0);

    // Writes `count` frames at `rate` per second from `start` (a now() value) on: frame i is
    // due at start + i / rate; frames that fell due together go in one write. Blocks until
    // done or stop(); sentAt(i) is set as each goes out. Returns the frames written.
    std::size_t servePaced(double rate, std::size_t count, double start);
    void stop() { m_stop = true; }
    // Frames servePaced has written so far, and when frame i's closing FEND was written.
    std::size_t sent() const { return m_sent.load(std::memory_order_acquire); }
    double sentAt(std::size_t i) const { return m_sentAt[i]; }
    // How late the most behind write of servePaced was against its schedule, in seconds.
    double worstLateness() const { return m_worstLateness; }

    const std::string& error() const { return m_error; }

private:
    bool writeAll(const std::uint8_t* data, std::size_t size);

    std::vector<std::uint8_t> m_bytes; // every frame, escaped, back to back
    std::vector<std::size_t> m_starts; // frame i is m_bytes[m_starts[i], m_starts[i + 1])
    std::vector<double> m_sentAt;      // servePaced: closing FEND written, per frame
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_stop{false};
    double m_worstLateness = 0;
    int m_listener = -1;
    int m_client = -1;
    std::uint16_t m_port = 0;
    bool m_noDelay = true;
    std::string m_error;
};

} // namespace livebench
