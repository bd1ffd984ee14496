// Who may talk to the local service. Binding to 127.0.0.1 keeps other machines out, but not a
// web page in the user's browser: it can send requests to 127.0.0.1 (a POST with a foreign
// Origin), or reach it under a name it controls that resolves there (DNS rebinding, which shows
// as a foreign Host). So the service answers only requests addressed to itself by Host, and
// POSTs that come from no origin or its own. Pure; any thread.
#pragma once

#include "web_server/http.h"

namespace marloft::web_server {

// Exactly one Host header, naming "127.0.0.1:PORT" or "localhost:PORT" (case aside).
bool host_allowed(const Request& request, int port);

// No Origin header, or every Origin header naming "http://127.0.0.1:PORT" or
// "http://localhost:PORT" (case aside). "null" is refused.
bool origin_allowed(const Request& request, int port);

// The reply to a refused request: 403 with {"error": "Acesso negado."}.
Response access_denied();

}  // namespace marloft::web_server
