// Who may talk to the local service. Binding to 127.0.0.1 keeps other machines out, but not a
// web page in the user's browser: it can send requests to 127.0.0.1 (with a foreign Origin, or
// marked cross-site by the browser's Sec-Fetch-Site), or reach it under a name it controls that
// resolves there (DNS rebinding, which shows as a foreign Host). So the service answers only
// requests addressed to itself by Host that come from no origin or its own.
//
// Nor does the loopback keep out other programs on this machine, of this user or another: each
// run of the service draws a random access key, and every request under /api/ must carry it in
// the ACCESS_KEY_HEADER header (fetch and XHR, and the window, which adds it to each of its
// requests). The audio element of the page cannot set a header: the page shows the key once to
// ACCESS_COOKIE_ROUTE, and the service sets a cookie for the element. A browser keeps cookies
// apart by host, not by port, and sends them on a top-level navigation between ports of one
// host, so a page or server of another program on another port of 127.0.0.1 can get at that
// cookie. It is HttpOnly, out of reach of that page's scripts; it holds not the key but a second
// random value of the run; and it is sent, and honoured, only for the GETs of previews
// (ACCESS_COOKIE_PATH), which is all the element asks for: whoever takes it can hear the clips of
// a session whose token it also knows, but not read the error log, the progress of work or a
// session's envelopes and silences, not fetch an opened file, and not upload, export, open
// folders or store a transcription key. Every other request of the page carries the key in the
// header. Static files need no key: they hold no secret and the page must load before it can have
// one. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "web_server/http.h"

namespace marloft::web_server {

inline constexpr std::string_view ACCESS_KEY_HEADER = "X-Marloft-Key";

// POST here with the key in ACCESS_KEY_HEADER sets the access cookie.
inline constexpr std::string_view ACCESS_COOKIE_ROUTE = "/api/acesso";

// The cookie's Path, and the only paths where it opens anything: the previews of clips.
inline constexpr std::string_view ACCESS_COOKIE_PATH = "/api/preview/";

// 128 bits from the system's random source, as 32 lowercase hexadecimal digits.
std::string new_access_key();

// What a key given from outside (an environment variable) must look like: 16 to 128 characters
// of letters, digits, '-' and '_', so that it travels unchanged in a header, a cookie and a URL
// fragment, and is not short enough to guess.
bool valid_access_key(std::string_view key);

// The cookie's name carries the port: a browser keeps one cookie jar for every port of
// 127.0.0.1, and two services on two ports must not overwrite each other's cookie.
std::string access_key_cookie(int port);

// Exactly one Host header, naming "127.0.0.1:PORT" or "localhost:PORT" (case aside).
bool host_allowed(const Request& request, int port);

// No Origin header, or every Origin header naming "http://127.0.0.1:PORT" or
// "http://localhost:PORT" (case aside). "null" is refused.
bool origin_allowed(const Request& request, int port);

// No Sec-Fetch-Site header, or "same-origin", or "none" (the user typed the address). A
// "same-site" request comes from another port of this machine, which is another program.
bool fetch_site_allowed(const Request& request);

// Whether the request names a path that needs the key (everything under "/api/").
bool needs_access_key(const Request& request);

// The key in ACCESS_KEY_HEADER (one such header, exactly the key), or for a GET under
// ACCESS_COOKIE_PATH without that header the cookie value `cookie_key` in the access-key cookie
// of this port. The path is compared as sent, as the dispatch compares it, so that no spelling
// of another route passes as a preview. The key itself in the cookie is refused. Compared in
// constant time.
bool access_key_allowed(const Request& request, std::string_view key, std::string_view cookie_key,
                        int port);

// A POST to ACCESS_COOKIE_ROUTE, which the transport answers with access_cookie_granted once
// access_key_allowed passed.
bool asks_for_access_cookie(const Request& request);

// 200 with {"ok": true} and the access-key cookie of this port holding `cookie_key`: HttpOnly,
// SameSite=Strict and sent only under ACCESS_COOKIE_PATH. No expiry: it ends with the browser's
// session.
Response access_cookie_granted(std::string_view cookie_key, int port);

// The reply to a refused request: 403 with {"error": "Acesso negado."}.
Response access_denied();

// The reply to an /api/ request without the right key: 403 with a message that says how to
// open the page so that it has the key.
Response access_key_missing();

}  // namespace marloft::web_server
