// Extensions: list, create, update, delete, and one endpoint's live state.
#include <cstddef>
#include <utility>

#include "api/access.h"
#include "api/answer.h"
#include "api/handlers.h"
#include "api/live_json.h"
#include "api/records_json.h"
#include "api/requests.h"
#include "asterisk/ami.h"
#include "asterisk/live.h"
#include "common/random.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

constexpr std::size_t kListReserve = 32 * 1024;

}  // namespace

server::Handler HandleGetExtensions(database::DB& db) {
  return [&db](server::Context& ctx) {
    // Rows go from the statement straight into the answer, with no list between.
    // The answer is written into the connection's previous answer buffer: a list
    // of some size would otherwise take a fresh large block per request, which
    // the allocator hands back to the system and faults in again every time.
    // A row is about 180 bytes: room for some 150 without growing the buffer.
    // Only administrators see secrets; others get them as empty text.
    const bool secrets = IsAdmin(ctx);
    auto w = json::Writer::Reusing(std::move(ctx.response().body), kListReserve);
    w.BeginObject().Key("extensions").BeginArray();
    auto rows = db.ForEachExtension(
        [&w, secrets](const database::Extension& ext) { WriteJSON(w, ext, secrets); });
    if (!rows.ok()) {  // the rows written so far are dropped with the writer
      AnswerStoreError(ctx, rows.error(), "Failed to get extensions");
      return;
    }
    if (*rows == 0) {  // a store result without rows is null, not []
      ctx.JSON(200, R"({"extensions":null})");
      return;
    }
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleCreateExtension(database::DB& db) {
  return [&db](server::Context& ctx) {
    CreateExtensionRequest req;
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    database::Extension ext;
    ext.extension = std::move(req.extension);
    ext.name = std::move(req.name);
    ext.secret = req.secret.empty() ? random::Alphanumeric(16) : std::move(req.secret);
    ext.context = req.context.empty() ? "default" : std::move(req.context);
    ext.is_active = true;
    const database::Actor actor = ActorOf(ctx);
    if (Status created = db.CreateExtension(ext, &actor); !created.ok()) {
      if (database::IsUniqueViolation(created.error(), "extensions.extension")) {
        AnswerError(ctx, 409, "Extension already exists");
      } else {
        AnswerStoreError(ctx, created.error(), "Failed to create extension");
      }
      return;
    }
    // The record as built: its created_at stays the zero time until it is read back.
    json::Writer w(256);
    w.BeginObject().Key("extension");
    WriteJSON(w, ext);
    w.Key("success").Bool(true).EndObject();
    ctx.JSON(201, w.Take());
  };
}

server::Handler HandleUpdateExtension(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    UpdateExtensionRequest req;
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    database::ExtensionUpdate update;
    if (req.name_given) update.name = std::move(req.name);
    if (req.secret_given) update.secret = std::move(req.secret);
    if (req.context_given) update.context = std::move(req.context);
    if (req.is_active_given) update.is_active = req.is_active;
    const database::Actor actor = ActorOf(ctx);
    auto found = db.UpdateExtension(id, update, &actor);
    if (!found.ok()) {
      AnswerStoreError(ctx, found.error(), "Failed to update extension");
      return;
    }
    if (!*found) {
      AnswerError(ctx, 404, "Extension not found");
      return;
    }
    AnswerIDMessage(ctx, id, "Extension updated");
  };
}

server::Handler HandleDeleteExtension(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    const database::Actor actor = ActorOf(ctx);
    auto found = db.DeleteExtension(id, &actor);
    if (!found.ok()) {
      AnswerStoreError(ctx, found.error(), "Failed to delete extension");
      return;
    }
    if (!*found) {
      AnswerError(ctx, 404, "Extension not found");
      return;
    }
    AnswerIDMessage(ctx, id, "Extension deleted");
  };
}

server::Handler HandleGetExtensionStatus(database::DB& db, asterisk::Link* ami,
                                         asterisk::LiveLink* live) {
  return [&db, ami, live](server::Context& ctx) {
    auto ext = db.GetExtensionByID(PathID(ctx));
    if (!ext.ok()) {
      if (database::IsNoRows(ext.error())) {
        AnswerError(ctx, 404, "Extension not found");
      } else {
        AnswerStoreError(ctx, ext.error(), "Failed to get extension");
      }
      return;
    }
    // A failed endpoint query only means there is no live state to show.
    std::optional<asterisk::Event> status;
    if (LinkUp(ami)) {
      if (auto answer = ami->GetExtensionStatus(ext->extension); answer.ok()) {
        status = std::move(answer).value();
      }
    }
    // The endpoint's device state and contacts, from the whole detail list.
    std::optional<asterisk::EndpointState> endpoint;
    if (live != nullptr && live->IsConnected()) {
      if (auto state = live->GetEndpointState(ext->extension); state.ok()) {
        endpoint = std::move(state).value();
      }
    }
    json::Writer w(1024);
    w.BeginObject().Key("endpoint");
    if (endpoint) {
      WriteEndpoint(w, *endpoint);
    } else {
      w.Null();
    }
    w.Key("extension");
    WriteJSON(w, *ext, IsAdmin(ctx));
    w.Key("status");
    if (status) {
      w.BeginObject();
      for (const auto& [name, value] : *status) w.Key(name).String(value);  // std::map: byte order
      w.EndObject();
    } else {
      w.Null();
    }
    w.EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
