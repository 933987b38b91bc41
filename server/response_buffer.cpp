#include "server/response_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace std::literals;

namespace {
constexpr std::string_view kMarker = "$LENGTH$";
} // namespace

void ResponseBuffer::Begin(const char* szStatus, bool bClose, const char* szExtraHeader) {
    BeginAs(szStatus, "text/html", szExtraHeader, bClose);
}

void ResponseBuffer::Reset(bool bClose) {
    m_externalBody = {};
    m_nLength = 0;
    m_nHeaderLength = 0;
    m_bOverflow = false;
    m_bClose = bClose;
    m_bHeadOnly = false;
    m_nLengthAt = -1;
    m_szData[0] = '\0';
}

// The header is put together piece by piece rather than formatted: every answer has one,
// and the printf family cost more than everything else an answer takes.
void ResponseBuffer::BeginAs(const char* szStatus, const char* szContentType,
                             const char* szExtraHeader, bool bClose) {
    Reset(bClose);
    AppendText("HTTP/1.1 "sv);
    AppendText(szStatus);
    AppendText("\r\nContent-Type: "sv);
    AppendText(szContentType);
    AppendText("\r\nContent-Length: "sv);
    if (AppendText(kMarker) == static_cast<int>(kMarker.size()))
        m_nLengthAt = m_nLength - static_cast<int>(kMarker.size());
    AppendText("\r\n"sv);
    if (szExtraHeader != nullptr)
        AppendText(szExtraHeader);
    if (bClose)
        AppendText("Connection: close\r\n"sv);
    AppendText("\r\n"sv);
    m_nHeaderLength = m_nLength;
}

void ResponseBuffer::BeginStream(const char* szContentType, const char* szExtraHeader) {
    Reset(false);
    AppendText("HTTP/1.1 200 OK\r\nContent-Type: "sv);
    AppendText(szContentType);
    AppendText("\r\n"sv);
    if (szExtraHeader != nullptr)
        AppendText(szExtraHeader);
    AppendText("\r\n"sv);
    m_nHeaderLength = m_nLength;
}

void ResponseBuffer::MarkClose() {
    if (m_bClose || m_nHeaderLength < 2)
        return;
    static constexpr std::string_view kLine = "Connection: close\r\n";
    std::size_t nRoom = sizeof m_szData - 1 - static_cast<std::size_t>(m_nLength);
    if (kLine.size() > nRoom) {
        m_bOverflow = true;
        return;
    }
    // The line goes in front of the header's closing empty line; the body moves behind it.
    char* pAt = m_szData + m_nHeaderLength - 2;
    std::memmove(pAt + kLine.size(), pAt,
                 static_cast<std::size_t>(m_nLength - m_nHeaderLength + 2));
    std::memcpy(pAt, kLine.data(), kLine.size());
    m_nLength += static_cast<int>(kLine.size());
    m_nHeaderLength += static_cast<int>(kLine.size());
    m_szData[m_nLength] = '\0';
    m_bClose = true;
}

int ResponseBuffer::Append(const char* szFormat, ...) {
    std::size_t nRoom = sizeof m_szData - static_cast<std::size_t>(m_nLength);
    va_list args;
    va_start(args, szFormat);
    int nWanted = std::vsnprintf(m_szData + m_nLength, nRoom, szFormat, args);
    va_end(args);
    if (nWanted < 0) {
        m_bOverflow = true;
        m_szData[m_nLength] = '\0';
        return 0;
    }
    // vsnprintf reports what it wanted to write; only nRoom - 1 bytes were stored.
    int nWritten = nWanted;
    if (static_cast<std::size_t>(nWanted) >= nRoom) {
        m_bOverflow = true;
        nWritten = static_cast<int>(nRoom - 1);
    }
    m_nLength += nWritten;
    return nWritten;
}

int ResponseBuffer::AppendText(std::string_view text) {
    std::size_t nRoom = sizeof m_szData - 1 - static_cast<std::size_t>(m_nLength);
    std::size_t nCopy = text.size();
    if (nCopy > nRoom) {
        m_bOverflow = true;
        nCopy = nRoom;
    }
    std::memcpy(m_szData + m_nLength, text.data(), nCopy);
    m_nLength += static_cast<int>(nCopy);
    m_szData[m_nLength] = '\0';
    return static_cast<int>(nCopy);
}

bool ResponseBuffer::Finish() {
    if (m_nLengthAt < 0)
        return !m_bOverflow; // a stream's header has no length (or it did not fit)
    // The body is shorter than the buffer (and the files built in), so it always takes
    // exactly 8 digits. They go where the header's placeholder is, never into the body.
    std::size_t nBody =
        static_cast<std::size_t>(m_nLength - m_nHeaderLength) + m_externalBody.size();
    for (std::size_t i = kMarker.size(); i-- > 0; nBody /= 10)
        m_szData[static_cast<std::size_t>(m_nLengthAt) + i] = static_cast<char>('0' + nBody % 10);
    return !m_bOverflow;
}
