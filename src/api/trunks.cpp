// Trunks: list, create, update, delete.
#include <utility>

#include "api/access.h"
#include "api/answer.h"
#include "api/handlers.h"
#include "api/records_json.h"
#include "api/requests.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {

server::Handler HandleGetTrunks(database::DB& db) {
  return [&db](server::Context& ctx) {
    auto list = db.GetTrunks();
    if (!list.ok()) {
      AnswerStoreError(ctx, list.error(), "Failed to get trunks");
      return;
    }
    // The store may succeed with no list; the answer then carries "trunks": null rather than an
    // empty array.
    const auto& rows = *list;
    // The writer is sized from the row count: 10 trunks give 64 + 10 * 192 = 1984.
    json::Writer w(rows ? 64 + rows->size() * 192 : 32);
    w.BeginObject().Key("trunks");
    if (rows) {
      w.BeginArray();
      // Only administrators see secrets; others get them as empty text.
      const bool secrets = IsAdmin(ctx);
      for (const auto& trunk : *rows) WriteJSON(w, trunk, secrets);
      w.EndArray();
    } else {
      w.Null();
    }
    w.EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleCreateTrunk(database::DB& db) {
  return [&db](server::Context& ctx) {
    CreateTrunkRequest req;
    // Read gives back a failure message for a refused body, and that message becomes the text of
    // the 400.
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    // Unlike extensions nothing is defaulted: an empty secret or context is kept.
    database::Trunk trunk;
    trunk.name = std::move(req.name);
    trunk.host = std::move(req.host);
    trunk.username = std::move(req.username);
    trunk.secret = std::move(req.secret);
    trunk.context = std::move(req.context);
    // New trunks always start enabled; the request's own fields do not decide this.
    trunk.disabled = false;
    const database::Actor actor = ActorOf(ctx);
    // The actor taken from the context goes to the store with the change, as with every write in
    // this file.
    if (Status created = db.CreateTrunk(trunk, &actor); !created.ok()) {
      AnswerStoreError(ctx, created.error(), "Failed to create trunk");
      return;
    }
    json::Writer w(256);
    w.BeginObject().Key("success").Bool(true).Key("trunk");
    WriteJSON(w, trunk);
    w.EndObject();
    ctx.JSON(201, w.Take());
  };
}

server::Handler HandleUpdateTrunk(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    // Clients have always been able to send any body here, or none: a body that is
    // not a JSON object of trunk fields changes nothing rather than being refused.
    UpdateTrunkRequest req;
    database::TrunkUpdate update;
    // Only fields marked as given are set; the rest stay unset in the update and so keep their
    // stored values.
    if (!Read(ctx.Body(), req)) {
      if (req.name_given) update.name = std::move(req.name);
      if (req.host_given) update.host = std::move(req.host);
      if (req.username_given) update.username = std::move(req.username);
      if (req.secret_given) update.secret = std::move(req.secret);
      if (req.context_given) update.context = std::move(req.context);
      if (req.disabled_given) update.disabled = req.disabled;
    }
    const database::Actor actor = ActorOf(ctx);
    // The store is called even when nothing was read, so an unknown id still answers 404 with an
    // empty body.
    auto found = db.UpdateTrunk(id, update, &actor);
    if (!found.ok()) {
      AnswerStoreError(ctx, found.error(), "Failed to update trunk");
      return;
    }
    // A successful result holding false means no trunk has this id.
    if (!*found) {
      AnswerError(ctx, 404, "Trunk not found");
      return;
    }
    AnswerIDMessage(ctx, id, "Trunk updated");
  };
}

server::Handler HandleDeleteTrunk(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t id = PathID(ctx);
    const database::Actor actor = ActorOf(ctx);
    // As with update: a store failure takes the store's error path, and a false result means no
    // such trunk.
    auto found = db.DeleteTrunk(id, &actor);
    if (!found.ok()) {
      AnswerStoreError(ctx, found.error(), "Failed to delete trunk");
      return;
    }
    if (!*found) {
      AnswerError(ctx, 404, "Trunk not found");
      return;
    }
    AnswerIDMessage(ctx, id, "Trunk deleted");
  };
}

}  // namespace tellovarix::api
