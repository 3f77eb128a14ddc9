#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay between the program and a database server that can lose the answer to one statement:
// the statement reaches the server and runs there, its answer is swallowed and the connection is
// cut, as when the network or the server's host fails at that moment. It can also hold one
// statement back and pass it on later, as a network partition does with a packet that TCP keeps
// sending: the program gives up on it, and it still reaches the server afterwards.
class CutProxy {
public:
    // Listens on 127.0.0.1 (a free port) and relays every connection to upstreamPort.
    explicit CutProxy(int upstreamPort);
    ~CutProxy();

    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int port() const { return m_port; }
    // The next statement whose text contains marker is passed on; its answer is not.
    void cutAnswerTo(const QByteArray& marker);
    // Whether an answer has been swallowed since cutAnswerTo.
    bool answerCut() const { return m_cut.load(); }

    // The next statement whose text contains marker (and what follows it on that connection) is
    // held here. Its connection to the server stays open also when the program closes its end.
    void holdStatement(const QByteArray& marker);
    // Whether a statement is held.
    bool holding() const { return m_held.load() == Held::Holding; }
    // Passes the held statement on to the server.
    void releaseHeld();
    // After releaseHeld: the statement reached the server and was answered, or it met a connection
    // the server had closed.
    bool heldAnswered() const { return m_held.load() == Held::Answered; }
    bool heldRefused() const { return m_held.load() == Held::Refused; }

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool cutting = false; // the marked statement went up: its answer is dropped
        bool holding = false; // the marked statement is held here
        bool released = false;
        QByteArray held;
    };
    enum class Held { None, Holding, Released, Answered, Refused };
    void run();
    void closeLink(Link& link);

    int m_listen = -1;
    int m_port = 0;
    int m_upstreamPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::mutex m_lock;
    QByteArray m_marker;     // guarded by m_lock
    QByteArray m_holdMarker; // guarded by m_lock
    std::atomic<bool> m_release{false};
    std::atomic<Held> m_held{Held::None};
    std::vector<Link> m_links;
    std::thread m_thread;
};
