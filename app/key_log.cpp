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
    str.reserve(bytes.size());
    for (char ch : bytes)
        str.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
    return str;
}
