/*
 * Returns the OpenAPI text, held in a byte array and length declared extern here, as a view, and
 * serves it as a 200 JSON reply.
 */
#include "api/openapi.h"

#include <cstddef>
#include <string>

#include "server/context.h"

namespace tellovarix::api {

namespace generated {
extern const char kOpenAPIDocument[];
extern const std::size_t kOpenAPIDocumentSize;
}  // namespace generated

std::string_view OpenAPIDocument() {
  return {generated::kOpenAPIDocument, generated::kOpenAPIDocumentSize};
}

void HandleOpenAPI(server::Context& ctx) { ctx.JSON(200, std::string(OpenAPIDocument())); }

}  // namespace tellovarix::api
