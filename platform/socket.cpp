#include "platform/socket.h"

#include <cstring>

#ifdef _WIN32
std::string SocketErrorText(int err) {
    char szText[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, szText, sizeof szText, nullptr);
    while (n > 0 && (szText[n - 1] == '\r' || szText[n - 1] == '\n' || szText[n - 1] == ' '))
        szText[--n] = '\0';
    if (n == 0)
        return "error " + std::to_string(err);
    return szText;
}

std::string LookupErrorText(int err) {
    return SocketErrorText(err);
}
#else
std::string SocketErrorText(int err) {
    return std::strerror(err);
}

std::string LookupErrorText(int err) {
    return gai_strerror(err);
}
#endif
