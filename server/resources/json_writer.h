#pragma once

// Lists written straight from the rows into the reply, byte for byte as dumpJson would write
// them. Everything here is inline: it runs for every value of every row of a list.

#include "core/row_budget.h"
#include "http/reply_stream.h"

#include <QByteArray>

#include <nlohmann/detail/conversions/to_chars.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace tolvar {

// The reply as it is written: a byte array filled through a plain pointer. Each value first
// makes room for its longest form, so writing a byte checks nothing.
class ReplyWriter
{
public:
    explicit ReplyWriter(qsizetype capacity)
    {
        m_out.resize(capacity);
        m_at = m_out.data();
        m_end = m_at + capacity;
    }

    void room(size_t bytes)
    {
        if (size_t(m_end - m_at) < bytes)
            grow(bytes);
    }
    void put(char c) { *m_at++ = c; }
    void put(const char *bytes, size_t size)
    {
        std::memcpy(m_at, bytes, size);
        m_at += size;
    }
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    void put(const QByteArray &bytes) { put(bytes.constData(), size_t(bytes.size())); }
    char *at() { return m_at; }
    void advance(char *to) { m_at = to; }
    qsizetype size() const { return m_at - m_out.constData(); }

    QByteArray take()
    {
        m_out.truncate(m_at - m_out.constData());
        return std::move(m_out);
    }

    // Empty again after take(), with room for `capacity` bytes.
    void restart(qsizetype capacity)
    {
        m_out = QByteArray(capacity, Qt::Uninitialized);
        m_at = m_out.data();
        m_end = m_at + capacity;
    }

private:
    void grow(size_t bytes)
    {
        const qsizetype used = m_at - m_out.constData();
        m_out.resize(std::max(m_out.size() * 2, used + qsizetype(bytes)));
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    QByteArray m_out;
    char *m_at;
    char *m_end;
};

// Bytes that JSON text must escape.
inline constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c)
        escaped[size_t(c)] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

// Whether any of eight bytes is a control character, a quote or a backslash.
inline bool needsEscape(const char *bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs; // a byte under 0x20
    return (below | zeroIn(word ^ (ones * '"')) | zeroIn(word ^ (ones * '\\'))) != 0;
}

inline void appendText(ReplyWriter &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.room(text.size() * 6 + 2);
    out.put('"');
    const char *run = text.data();
    const char *const end = run + text.size();
    for (const char *p = run; p != end; ++p) {
        // Eight plain bytes at a time; a word with anything to escape goes byte by byte.
        while (end - p >= 8 && !needsEscape(p))
            p += 8;
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (!kEscaped[c])
            continue;
        out.put(run, size_t(p - run));
        run = p + 1;
        switch (c) {
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        case '\b': out.put("\\b", 2); break;
        case '\t': out.put("\\t", 2); break;
        case '\n': out.put("\\n", 2); break;
        case '\f': out.put("\\f", 2); break;
        case '\r': out.put("\\r", 2); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.put(escape, 6);
        }
        }
    }
    out.put(run, size_t(end - run));
    out.put('"');
}

inline void appendInteger(ReplyWriter &out, qint64 value)
{
    out.room(24);
    out.advance(std::to_chars(out.at(), out.at() + 24, value).ptr);
}

inline void appendReal(ReplyWriter &out, double value)
{
    out.room(64);
    if (!std::isfinite(value)) {
        out.put("null", 4);
        return;
    }
    // Whole amounts (most of them) as integers with ".0", which is what the shortest form
    // gives below 1e15; -0.0 keeps its sign.
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        appendInteger(out, qint64(value));
        out.put(".0", 2);
        return;
    }
    char *const first = out.at();
    char *const last = nlohmann::detail::to_chars(first, first + 62, value);
    out.advance(last);
    if (std::none_of(first, last, [](char c) { return c == '.' || c == 'e'; }))
        out.put(".0", 2);
}

// A list as it is written for a reply. Once it is long, what is written goes to the reply
// stream of this thread a piece at a time, so the reply never sits whole in memory; a short list
// stays one body. On a connection's own thread (a read under a row budget) a long list is handed
// to the reader threads instead.
class ListOutput
{
public:
    static constexpr qsizetype kPiece = 512 * 1024;

    using Sink = std::function<void(QByteArray)>;

    explicit ListOutput(ReplyWriter &out) : m_out(out) {}
    // Pieces go to `sink` instead of the reply (a file of the account archive).
    ListOutput(ReplyWriter &out, Sink sink) : m_out(out), m_sink(std::move(sink)) {}

    // After each record.
    void recordDone()
    {
        if (m_out.size() >= kPiece)
            hand();
    }

    // A kept record text, copied in pieces (a record may carry an image of many megabytes).
    void putText(std::string_view text)
    {
        while (!text.empty()) {
            const size_t size = std::min(text.size(), size_t(kPiece));
            m_out.room(size);
            m_out.put(text.data(), size);
            text.remove_prefix(size);
            if (m_out.size() >= kPiece)
                hand();
        }
    }

    bool streamed() const { return m_streamed; }

    // The end of the list: what is left goes out too once the list has started going out.
    QByteArray finish()
    {
        if (m_sink) {
            m_sink(m_out.take());
            return {};
        }
        if (!m_streamed)
            return m_out.take();
        ReplyStream::current()->push(m_out.take());
        return {};
    }

private:
    void hand()
    {
        if (m_sink) {
            m_sink(m_out.take());
            m_out.restart(kPiece + 64 * 1024);
            return;
        }
        ReplyStream *stream = ReplyStream::current();
        if (!stream) {
            if (RowBudget::active())
                throw RowBudget::Spent{};
            return; // no connection to stream to: the caller takes the whole text
        }
        stream->push(m_out.take());
        m_out.restart(kPiece + 64 * 1024);
        m_streamed = true;
    }

    ReplyWriter &m_out;
    Sink m_sink;
    bool m_streamed = false;
};

} // namespace tolvar
