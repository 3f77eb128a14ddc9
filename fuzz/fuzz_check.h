#pragma once

// Shared by the fuzz targets: a failed property stops the run with what went wrong, so that libFuzzer
// keeps the input and the replay run fails on it.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void fuzzFail(const char* file, int line, const char* what, const QString& detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition) FUZZ_CHECK_MSG(condition, QString())
#define FUZZ_CHECK_MSG(condition, detail)                                                                    \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzzFail(__FILE__, __LINE__, #condition, (detail));                                              \
    } while (false)

// FNV-1a of the input: picks the inputs that take a slower path (a real file) by all their bytes, so
// that the inputs mutated from one of them do not all take it too.
inline uint32_t fuzzHash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// Takes the parts of a structured input in turn; every part is defined for any input, running out
// gives zeros and empty texts.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t left() const { return m_size - m_pos; }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    bool flag() { return byte() & 1; }
    uint16_t u16() { return uint16_t(byte() | (byte() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }
    // A value in [lo, hi].
    int range(int lo, int hi) { return lo + int(u16() % unsigned(hi - lo + 1)); }

    // Bytes up to a NUL (or the end), at most max of them.
    QByteArray bytes(int max = 64) {
        QByteArray out;
        while (m_pos < m_size && out.size() < max) {
            const char c = char(m_data[m_pos++]);
            if (c == '\0')
                break;
            out += c;
        }
        return out;
    }
    QString text(int max = 64) { return QString::fromUtf8(bytes(max)); }
    // A length, then that many bytes (NULs included).
    QByteArray sized(int max) {
        // The length is taken before what is left is measured: as two arguments of one call the
        // two could be read in either order, and a stale "left" overran the input.
        const unsigned wanted = u16() % unsigned(max + 1);
        const int length = int(std::min<size_t>(wanted, left()));
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += size_t(length);
        return out;
    }
    // All that is left.
    QByteArray rest() {
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
