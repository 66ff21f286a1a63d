// The browser-facing protections every answer of this server carries. They belong to
// the product (an administration console served over HTTPS only), not to the HTTP
// layer, which stays free of such choices.
#pragma once

#include <string_view>

#include "server/context.h"

namespace tellovarix::app {

// The console loads scripts, styles, images and data from this server only, runs no
// inline script or handler and no eval, and may not be framed. The one outside address
// it may read is the release listing of its update check (RELEASES_URL in
// assets/js/views/updates.js), which sends no credentials.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self' https://download.tellovarix.org; font-src 'self'; object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

// Global middleware: writes the headers after the rest of the chain ran, so answers
// rebuilt on the way back (the fault recovery's 500 clears headers) still get them.
// Register it before the recovery middleware.
server::Handler SecurityHeaders();

}  // namespace tellovarix::app
