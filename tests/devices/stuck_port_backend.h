#pragma once

#include "devices/scale_serial_port.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The system's ports plus one whose driver does not come back from an open (a Bluetooth port that
// connects on open, a console under Wine): its probe and open stay inside until release(). Linux has
// no device whose non-blocking open hangs, so the hang sits in the lowest layer, the backend.
// Installed with shared ownership: the threads left in it keep it alive.
class StuckPortBackend : public TQtSerialBackend {
public:
    inline static const QString StuckPort = QStringLiteral("/dev/ttyStuck");
    // Longest stay in the driver, so that a program that waits for it still ends.
    static constexpr std::chrono::seconds MaxStay{20};

    // openAfterRelease: the device the stuck open opens once released (empty: it fails).
    explicit StuckPortBackend(const QString& openAfterRelease = QString()) : m_late(openAfterRelease) {}

    QStringList portNames() const override { return QStringList{StuckPort} + TQtSerialBackend::portNames(); }
    PortState probe(const QString& name) const override {
        if (name != StuckPort)
            return TQtSerialBackend::probe(name);
        stay();
        return PortState::Free;
    }
    std::unique_ptr<TSerialDevice> open(const QString& name, int& errorCode, QString& errorText) override {
        if (name != StuckPort)
            return TQtSerialBackend::open(name, errorCode, errorText);
        stay();
        if (m_late.isEmpty()) {
            errorCode = 5;
            errorText = QStringLiteral("access denied");
            return nullptr;
        }
        return TQtSerialBackend::open(m_late, errorCode, errorText);
    }

    // A call is inside the driver now.
    bool stuck() const {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_inside > 0;
    }
    // Lets every call out, now and later.
    void release() {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // Every call that went in came out again.
    bool allOut() const {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_inside == 0;
    }

private:
    void stay() const {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_inside;
        m_changed.wait_for(hold, MaxStay, [this] { return m_released; });
        --m_inside;
    }

    const QString m_late;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable int m_inside = 0;
    bool m_released = false;
};

// Installs a backend for the scope of a test, the previous one again at its end.
class SharedBackendScope {
public:
    explicit SharedBackendScope(std::shared_ptr<TSerialBackend> backend)
        : m_previous(installSerialBackend(std::move(backend))) {}
    ~SharedBackendScope() { installSerialBackend(std::move(m_previous)); }

    SharedBackendScope(const SharedBackendScope&) = delete;
    SharedBackendScope& operator=(const SharedBackendScope&) = delete;

private:
    std::shared_ptr<TSerialBackend> m_previous;
};
