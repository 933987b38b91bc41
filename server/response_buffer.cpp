#include "server/response_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr char kMarker[] = "$LENGTH$";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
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
    m_szData[0] = '\0';
}

void ResponseBuffer::BeginAs(const char* szStatus, const char* szContentType,
                             const char* szExtraHeader, bool bClose) {
    Reset(bClose);
    Append("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %s\r\n%s%s\r\n", szStatus,
           szContentType, kMarker, szExtraHeader != nullptr ? szExtraHeader : "",
           bClose ? "Connection: close\r\n" : "");
    m_nHeaderLength = m_nLength;
}

void ResponseBuffer::BeginStream(const char* szContentType, const char* szExtraHeader) {
    Reset(false);
    Append("HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%s\r\n", szContentType,
           szExtraHeader != nullptr ? szExtraHeader : "");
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

void ResponseBuffer::FillLength(const char* szLength) {
    std::string_view header(m_szData, static_cast<std::size_t>(m_nHeaderLength));
    for (std::size_t nAt = header.find(kMarker); nAt != std::string_view::npos;
         nAt = header.find(kMarker, nAt + kMarkerLength))
        std::memcpy(m_szData + nAt, szLength, kMarkerLength);
}

bool ResponseBuffer::Finish() {
    // The body is shorter than the buffer, so it always takes exactly 8 digits.
    char szLength[16];
    std::snprintf(szLength, sizeof szLength, "%08zu",
                  static_cast<std::size_t>(m_nLength - m_nHeaderLength) + m_externalBody.size());
    szLength[kMarkerLength] = '\0';
    FillLength(szLength);
    return !m_bOverflow;
}
