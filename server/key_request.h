// A key request: the key's name looked up, the key sent to the simulator, the answer built.
#pragma once

#include <string_view>

#include "server/response_buffer.h"
#include "server/serve_request.h"

// Builds the answer to a key request for name (as cut from the target) into rb: 200 when
// the key was handed to the simulator's session, 503 (nothing pressed) otherwise, 404 for a name
// that is not a key, 414 for a name too long to be one. Only a key that reaches the simulator link
// is logged.
Answer HandleKeyRequest(std::string_view name, ResponseBuffer& rb);
