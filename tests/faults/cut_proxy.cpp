/*
 * Relays TCP connections from a loopback port of its own to another loopback port, and can drop
 * the answer to a chosen statement or keep a statement back until its release. One thread, started
 * by the constructor, runs the poll loop and owns the links while it lives. cutAnswerTo,
 * holdStatement and releaseHeld only leave markers and flags, which the loop picks up. A marker
 * works once: the first client chunk containing it uses it up, and the link carries the state from
 * there.
 */
#include "tests/faults/cut_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// send may take only part of the data: of 1000 bytes it may accept 600, and the loop then offers
// the other 400. MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that
// would end the process.
bool sendAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

} // namespace

CutProxy::CutProxy(int upstreamPort) : m_upstreamPort(upstreamPort) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system pick a free port, which getsockname then reads back for m_port.
    sockaddr_in a = loopback(0);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listen, 16) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    // Started last, because run uses the listening socket at once.
    m_thread = std::thread([this] { run(); });
}

CutProxy::~CutProxy() {
    // The thread must have ended before the links are closed, as it uses them without a lock. The
    // poll timeout lets it notice m_stop without any traffic.
    m_stop = true;
    m_thread.join();
    for (Link& link : m_links)
        closeLink(link);
    ::close(m_listen);
}

void CutProxy::cutAnswerTo(const QByteArray& marker) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_marker = marker;
    // Reset together with the marker, so that a later true belongs to this request.
    m_cut = false;
}

void CutProxy::holdStatement(const QByteArray& marker) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_holdMarker = marker;
    m_held = Held::None;
}

void CutProxy::releaseHeld() {
    // Nothing is sent yet on return; the loop sends the held bytes in a following round.
    m_release = true;
}

void CutProxy::closeLink(Link& link) {
    if (link.client >= 0)
        ::close(link.client);
    if (link.server >= 0)
        ::close(link.server);
    link.client = link.server = -1;
}

void CutProxy::run() {
    char buffer[65536];
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        // exchange reads and clears the flag in one step, so a request is served once and one
        // arriving meanwhile is not lost.
        if (m_release.exchange(false)) {
            bool sent = false;
            for (Link& link : m_links) {
                if (!link.holding)
                    continue;
                link.holding = false;
                link.released = true;
                sent = link.server >= 0 && sendAll(link.server, link.held.constData(), link.held.size());
                link.held.clear();
            }
            m_held = sent ? Held::Released : Held::Refused;
        }
        // A negative descriptor (the program's end closed while a statement is held) is not polled.
        for (const Link& link : m_links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.server, POLLIN, 0});
        }
        // The timeout of 50 ms bounds how long a stop or release waits on idle connections.
        if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
            continue;
        // A link accepted below has no entry in fds yet: it is polled from the next round on.
        const size_t polled = m_links.size();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in up = loopback(m_upstreamPort);
            if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&up), sizeof up) == 0) {
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                Link link;
                link.client = client;
                link.server = server;
                m_links.push_back(link);
            } else {
                if (client >= 0)
                    ::close(client);
                ::close(server);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            // The reference and the indexes hold because links are added before this loop and
            // removed after it. Entry 0 is the listener, so link 1 has its client at 3 and its
            // server at 4.
            Link& link = m_links[i];
            const pollfd& c = fds[1 + 2 * i];
            const pollfd& s = fds[2 + 2 * i];
            bool dead = false;
            if (c.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n <= 0 && link.holding) {
                    // The program gave up; what it sent is still on its way to the server.
                    ::close(link.client);
                    link.client = -1;
                } else if (n <= 0) {
                    dead = true;
                } else {
                    {
                        std::lock_guard<std::mutex> lock(m_lock);
                        // An empty marker means nothing is armed; without that test contains would
                        // match every chunk.
                        if (!m_marker.isEmpty() && QByteArray::fromRawData(buffer, n).contains(m_marker)) {
                            link.cutting = true;
                            // Cleared so that a repeat of the same statement on a new connection
                            // passes through.
                            m_marker.clear();
                        }
                        if (!link.holding && !m_holdMarker.isEmpty() &&
                            QByteArray::fromRawData(buffer, n).contains(m_holdMarker)) {
                            link.holding = true;
                            m_held = Held::Holding;
                            m_holdMarker.clear();
                        }
                    }
                    if (link.holding)
                        link.held.append(buffer, n);
                    else
                        dead = !sendAll(link.server, buffer, n);
                }
            }
            if (!dead && link.server >= 0 && (s.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(link.server, buffer, sizeof buffer, 0);
                if (n > 0 && link.released) {
                    m_held = Held::Answered;
                    // Cleared at the first answer, so that the server closing later is not
                    // recorded as Refused.
                    link.released = false;
                }
                if (n <= 0) {
                    if (link.released)
                        m_held = Held::Refused;
                    dead = true;
                } else if (link.client < 0) {
                    // The answer to a released statement, which nobody waits for any more.
                    dead = true;
                } else if (link.cutting) {
                    // The server has answered: the statement ran. The program never hears of it.
                    m_cut = true;
                    // Both ends get closed, so the program sees a lost connection in place of the
                    // answer.
                    dead = true;
                } else {
                    dead = !sendAll(link.client, buffer, n);
                }
            }
            if (dead)
                closeLink(link);
        }
        m_links.erase(
            std::remove_if(m_links.begin(), m_links.end(), [](const Link& l) { return l.client < 0; }),
            m_links.end());
    }
}
