#include "app/cdu_address.h"

std::string CduPageUrl(std::string_view strAddress, int nPort) {
    std::string strUrl = "http://";
    strUrl.append(strAddress).append(":").append(std::to_string(nPort)).append("/cdu");
    return strUrl;
}
