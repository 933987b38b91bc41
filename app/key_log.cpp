#include "app/key_log.h"

void KeyLogAppend(std::wstring& strLog, std::wstring_view strName) {
    if (strLog.size() > kKeyLogTrimAbove)
        strLog.erase(0, kKeyLogTrimCount);
    strLog.append(strName);
    strLog.push_back(L' ');
    if (strLog.size() > kKeyLogMaxLength)
        strLog.erase(0, strLog.size() - kKeyLogMaxLength);
}

std::wstring WidenBytes(std::string_view bytes) {
    std::wstring str;
    WidenBytesInto(str, bytes);
    return str;
}

void WidenBytesInto(std::wstring& strOut, std::string_view bytes) {
    strOut.clear();
    for (char ch : bytes)
        strOut.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
}
