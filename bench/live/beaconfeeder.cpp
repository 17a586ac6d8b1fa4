#include "beaconfeeder.h"

#include "loggenerator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace livebench {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleepUntil(double when) {
    timespec t{};
    const double whole = std::floor(when);
    t.tv_sec = static_cast<time_t>(whole);
    t.tv_nsec = static_cast<long>((when - whole) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

BeaconFeeder::BeaconFeeder(std::size_t beacons, std::uint64_t seed) {
    loggen::LogOptions options;
    options.beacons = std::max<std::size_t>(beacons, 1);
    options.passes = 1;
    options.seed = seed;
    loggen::LogGenerator generator(options);
    m_starts.push_back(0);
    while (!generator.done()) {
        const loggen::Beacon beacon = loggen::encodeBeacon(generator.next().fields);
        loggen::appendFrame(m_bytes, beacon.data(), beacon.size());
        m_starts.push_back(m_bytes.size());
    }
}

BeaconFeeder::~BeaconFeeder() {
    closeClient();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool BeaconFeeder::listen(std::uint16_t port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
        m_error = std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    return true;
}

bool BeaconFeeder::accept(double seconds) {
    pollfd p{m_listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(seconds * 1000));
    if (ready <= 0) {
        m_error = ready == 0 ? "no client connected" : std::strerror(errno);
        return false;
    }
    closeClient();
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_client < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    const int noDelay = m_noDelay ? 1 : 0;
    ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return true;
}

void BeaconFeeder::closeClient() {
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

bool BeaconFeeder::writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(m_client, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? std::strerror(errno) : "the client is gone";
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

double BeaconFeeder::sendFrame(std::size_t index, double splitSeconds) {
    index %= frameCount();
    const std::uint8_t* begin = m_bytes.data() + m_starts[index];
    const std::size_t size = m_starts[index + 1] - m_starts[index];
    if (splitSeconds > 0) {
        if (!writeAll(begin, size - 1))
            return -1;
        sleepUntil(now() + splitSeconds);
        begin += size - 1;
        const double at = now();
        return writeAll(begin, 1) ? at : -1;
    }
    const double at = now();
    return writeAll(begin, size) ? at : -1;
}

std::size_t BeaconFeeder::servePaced(double rate, std::size_t count, double start) {
    m_sentAt.assign(count, 0.0);
    m_sent.store(0, std::memory_order_release);
    m_worstLateness = 0;
    const std::size_t frames = frameCount();
    std::size_t next = 0;
    while (next < count && !m_stop) {
        const double due = start + static_cast<double>(next) / rate;
        sleepUntil(due);
        const double at = now();
        // Everything due by now goes in one write, as a modem that fell behind would send it.
        auto last = static_cast<std::size_t>(std::floor((at - start) * rate)) + 1;
        last = std::clamp<std::size_t>(last, next + 1, count);
        m_worstLateness = std::max(m_worstLateness, at - due);
        for (std::size_t i = next; i < last;) {
            // A contiguous run of the frame buffer (the frames repeat when count exceeds them).
            const std::size_t first = i % frames;
            const std::size_t run = std::min(last - i, frames - first);
            if (!writeAll(m_bytes.data() + m_starts[first],
                          m_starts[first + run] - m_starts[first]))
                return m_sent.load();
            i += run;
        }
        for (std::size_t i = next; i < last; ++i)
            m_sentAt[i] = at;
        next = last;
        m_sent.store(next, std::memory_order_release);
    }
    return next;
}

} // namespace livebench
