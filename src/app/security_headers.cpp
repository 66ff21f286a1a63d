#include "app/security_headers.h"

#include <string>

namespace tellovarix::app {

server::Handler SecurityHeaders() {
  return [](server::Context& ctx) {
    ctx.Next();
    ctx.SetHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
    ctx.SetHeader("X-Content-Type-Options", "nosniff");
    ctx.SetHeader("Referrer-Policy", "no-referrer");
    // The server speaks HTTPS only; a year lets browsers refuse a downgraded first hop.
    ctx.SetHeader("Strict-Transport-Security", "max-age=31536000");
    ctx.SetHeader("X-Frame-Options", "DENY");
  };
}

}  // namespace tellovarix::app
