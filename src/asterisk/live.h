// What the console's live views read from Asterisk: endpoint and contact state,
// outbound registrations, mailboxes and the dial plan. The parsers are plain
// functions over an action's event list (tested against recorded transcripts);
// `LiveLink` runs the actions over a link that can send list actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asterisk/ami.h"
#include "common/error.h"

namespace tellovarix::asterisk {

struct Contact {
  std::string uri;
  std::string status;                  // Reachable, Unreachable, NonQualified, Unknown, …
  std::optional<double> roundtrip_ms;  // nullopt while not qualified ("N/A")
  std::string user_agent;
  std::optional<std::int64_t> expires;  // registration expiry, Unix seconds
};

struct EndpointState {
  std::string name;
  std::string device_state;  // as Asterisk words it: "Not in use", "Unavailable", …
  std::int64_t active_channels = 0;
  std::vector<Contact> contacts;
};

struct Registration {
  std::string name;
  std::string server_uri;
  std::string client_uri;
  std::string status;  // Asterisk's text: Registered, Unregistered, Rejected, …
  bool registered = false;
};

struct Mailbox {
  std::string mailbox;
  std::string context;
  std::string fullname;
  std::optional<std::int64_t> new_messages, old_messages, urgent_messages;
};

struct DialPlan {
  struct Priority {
    std::int64_t priority = 0;
    std::string label;
    std::string application;
    std::string data;
  };
  struct Extension {
    std::string pattern;
    std::vector<Priority> priorities;
  };
  struct Context {
    std::string name;
    std::string registrar;  // the module that made it (pbx_config for extensions.conf)
    bool builtin = false;   // made by a module for its own use, not by an operator
    std::vector<Extension> extensions;
    std::vector<std::string> includes;
  };
  std::vector<Context> contexts;
};

// An action's direct answer and the events of the list it announced (completion excluded).
using ListAnswer = std::pair<Event, std::vector<Event>>;

// PJSIPShowEndpoint's event list: the endpoint's device state and its contacts
// (ContactStatusDetail). Nothing else of the list is kept, so the secrets in it
// (AuthDetail's Password) are never copied.
EndpointState ParseEndpointDetail(std::string_view name, const std::vector<Event>& list);
// PJSIPShowEndpoints' EndpointList events joined with PJSIPShowContacts' ContactList events.
std::vector<EndpointState> ParseEndpoints(const std::vector<Event>& endpoints,
                                          const std::vector<Event>& contacts);
std::vector<Registration> ParseRegistrations(const std::vector<Event>& list);
std::vector<Mailbox> ParseMailboxes(const std::vector<Event>& list);
// Contexts, extensions and priorities in Asterisk's order.
DialPlan ParseDialPlan(const std::vector<Event>& list);

class LiveLink {
 public:
  virtual ~LiveLink() = default;
  virtual bool IsConnected() const = 0;
  // nullopt: Asterisk knows no endpoint of that name.
  virtual Result<std::optional<EndpointState>> GetEndpointState(std::string_view endpoint) = 0;
  // One PJSIPShowEndpoints and one PJSIPShowContacts, whatever the number of endpoints.
  virtual Result<std::vector<EndpointState>> GetEndpointStates() = 0;
  virtual Result<std::vector<Registration>> GetRegistrations() = 0;
  // Empty when Asterisk runs without voicemail.
  virtual Result<std::vector<Mailbox>> GetMailboxes() = 0;
  // `context` empty: every context. nullopt: no such context.
  virtual Result<std::optional<DialPlan>> GetDialPlan(std::string_view context) = 0;
};

using ListSender = std::function<Result<ListAnswer>(Action)>;

// REQUIRES: `send` and `connected` stay valid for the returned object's life.
std::unique_ptr<LiveLink> NewLiveLink(ListSender send, std::function<bool()> connected);

}  // namespace tellovarix::asterisk
