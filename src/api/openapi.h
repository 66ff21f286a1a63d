// The OpenAPI description of the API, built into the binary from docs/openapi.json.
#pragma once

#include <string_view>

namespace tellovarix::server {
class Context;
}

namespace tellovarix::api {

// The document's bytes exactly as kept in the tree when the binary was built.
std::string_view OpenAPIDocument();

// GET /api/openapi.json: the document; it needs no token, so clients can be generated
// before anyone signs in.
void HandleOpenAPI(server::Context& ctx);

}  // namespace tellovarix::api
