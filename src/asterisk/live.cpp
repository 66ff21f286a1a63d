// The live views' actions and the parsing of their event lists.
#include "asterisk/live.h"

#include <charconv>
#include <map>
#include <utility>

#include "asterisk/framing.h"

namespace tellovarix::asterisk {
namespace {

// Takes a C string so call sites can pass literal header names; an absent header reads as empty,
// which the parsers below treat as not reported.
std::string get(const Event& e, const char* name) { return HeaderOr(e, name); }

std::optional<std::int64_t> integer(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a decimal integer: "12" gives 12, while "12ms", " 12", an out-of-range
  // number and an empty (absent) header all give nullopt rather than 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// "N/A" (not qualified) and anything else that is not a count of microseconds: nullopt.
std::optional<double> roundtripMs(const std::string& usec) {
  // Microseconds to milliseconds: "1500" gives 1.5; a negative value counts as no measurement.
  auto v = integer(usec);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<double>(*v) / 1000.0;
}

// The two list actions name the URI and expiry headers differently, so the caller passes the names
// to read.
Contact contactFrom(const Event& e, const char* uri, const char* expires) {
  Contact c;
  c.uri = get(e, uri);
  c.status = get(e, "Status");
  // Only a contact that answered its last ping has a round trip; the others report
  // 0 or "N/A", which is no measurement.
  if (c.status == "Reachable") c.roundtrip_ms = roundtripMs(get(e, "RoundtripUsec"));
  c.user_agent = get(e, "UserAgent");
  // An expiry of 0 or less, or one that does not parse, leaves `expires` unset.
  if (auto exp = integer(get(e, expires)); exp && *exp > 0) c.expires = *exp;
  return c;
}

// Any Response other than Success counts, including an answer with no Response header at all.
bool isError(const Event& answer) { return get(answer, "Response") != "Success"; }

// Modules that load an operator's dial plan; contexts made by any other module
// (func_periodic_hook, parking, …) are Asterisk's own plumbing.
bool operatorRegistrar(const std::string& registrar) {
  // An empty registrar counts as operator-made, so a context whose Registrar header is missing is
  // not marked builtin.
  return registrar.empty() || registrar == "pbx_config" || registrar == "pbx_ael" ||
         registrar == "pbx_lua" || registrar == "pbx_realtime";
}

// Each getter sends its action through send_ and turns an error answer into an empty or absent
// result; only a failure returned by send_ itself comes back as an error.
class AMILiveLink final : public LiveLink {
 public:
  AMILiveLink(ListSender send, std::function<bool()> connected)
      : send_(std::move(send)), connected_(std::move(connected)) {}

  bool IsConnected() const override { return connected_(); }

  Result<std::optional<EndpointState>> GetEndpointState(std::string_view endpoint) override {
    auto r = send_({{"Action", "PJSIPShowEndpoint"}, {"Endpoint", std::string(endpoint)}});
    if (!r.ok()) return r.error();
    // An error answer is read as no endpoint of that name (nullopt), not as a failure.
    if (isError(r->first)) return std::optional<EndpointState>();
    return std::optional<EndpointState>(ParseEndpointDetail(endpoint, r->second));
  }

  Result<std::vector<EndpointState>> GetEndpointStates() override {
    auto endpoints = send_({{"Action", "PJSIPShowEndpoints"}});
    if (!endpoints.ok()) return endpoints.error();
    // With no endpoint at all Asterisk answers an error instead of an empty list.
    if (isError(endpoints->first)) return std::vector<EndpointState>();
    // If the contacts action answers with an error, the endpoints are still returned, with no
    // contacts attached.
    auto contacts = send_({{"Action", "PJSIPShowContacts"}});
    if (!contacts.ok()) return contacts.error();
    // A long-lived empty list, so both branches of the choice below refer to an existing list
    // without copying.
    static const std::vector<Event> kNone;
    return ParseEndpoints(endpoints->second, isError(contacts->first) ? kNone : contacts->second);
  }

  Result<std::vector<Registration>> GetRegistrations() override {
    auto r = send_({{"Action", "PJSIPShowRegistrationsOutbound"}});
    if (!r.ok()) return r.error();
    if (isError(r->first)) return std::vector<Registration>();
    return ParseRegistrations(r->second);
  }

  Result<std::vector<Mailbox>> GetMailboxes() override {
    auto r = send_({{"Action", "VoicemailUsersList"}});
    if (!r.ok()) return r.error();
    // Without app_voicemail the action is unknown: no mailboxes, not a failure.
    if (isError(r->first)) return std::vector<Mailbox>();
    return ParseMailboxes(r->second);
  }

  Result<std::optional<DialPlan>> GetDialPlan(std::string_view context) override {
    Action action{{"Action", "ShowDialPlan"}};
    // An empty context sends no Context header, which asks for the whole plan.
    if (!context.empty()) action.emplace_back("Context", std::string(context));
    auto r = send_(std::move(action));
    if (!r.ok()) return r.error();
    // For a named context an error means no such context (nullopt); for the whole plan it yields
    // an empty plan instead.
    if (isError(r->first)) {
      if (!context.empty()) return std::optional<DialPlan>();
      return std::optional<DialPlan>(DialPlan{});
    }
    return std::optional<DialPlan>(ParseDialPlan(r->second));
  }

 private:
  ListSender send_;
  std::function<bool()> connected_;
};

}  // namespace

// The name comes from the argument, not from the events; if several EndpointDetail events arrive,
// the last one's state is kept.
EndpointState ParseEndpointDetail(std::string_view name, const std::vector<Event>& list) {
  EndpointState s;
  s.name = std::string(name);
  for (const Event& e : list) {
    const std::string kind = get(e, "Event");
    if (kind == "EndpointDetail") {
      s.device_state = get(e, "DeviceState");
      // A missing or unparsable ActiveChannels counts as 0.
      s.active_channels = integer(get(e, "ActiveChannels")).value_or(0);
    } else if (kind == "ContactStatusDetail") {
      s.contacts.push_back(contactFrom(e, "URI", "RegExpire"));
    }
  }
  return s;
}

std::vector<EndpointState> ParseEndpoints(const std::vector<Event>& endpoints,
                                          const std::vector<Event>& contacts) {
  std::vector<EndpointState> out;
  // Endpoint name to its position in `out`, so that contacts can be joined by name.
  std::map<std::string, std::size_t> index;
  for (const Event& e : endpoints) {
    if (get(e, "Event") != "EndpointList") continue;
    EndpointState s;
    s.name = get(e, "ObjectName");
    s.device_state = get(e, "DeviceState");
    s.active_channels = integer(get(e, "ActiveChannels")).value_or(0);
    // emplace keeps the first position for a repeated name, so all contacts of a duplicated
    // endpoint attach to its first entry.
    index.emplace(s.name, out.size());
    out.push_back(std::move(s));
  }
  for (const Event& e : contacts) {
    if (get(e, "Event") != "ContactList") continue;
    // Contacts whose Endpoint header names no listed endpoint are dropped.
    auto it = index.find(get(e, "Endpoint"));
    if (it == index.end()) continue;
    out[it->second].contacts.push_back(contactFrom(e, "Uri", "ExpirationTime"));
  }
  return out;
}

std::vector<Registration> ParseRegistrations(const std::vector<Event>& list) {
  std::vector<Registration> out;
  for (const Event& e : list) {
    if (get(e, "Event") != "OutboundRegistrationDetail") continue;
    Registration r;
    r.name = get(e, "ObjectName");
    r.server_uri = get(e, "ServerUri");
    r.client_uri = get(e, "ClientUri");
    r.status = get(e, "Status");
    // Only the exact text "Registered" counts as registered.
    r.registered = r.status == "Registered";
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Mailbox> ParseMailboxes(const std::vector<Event>& list) {
  std::vector<Mailbox> out;
  for (const Event& e : list) {
    if (get(e, "Event") != "VoicemailUserEntry") continue;
    Mailbox m;
    m.mailbox = get(e, "VoiceMailbox");
    m.context = get(e, "VMContext");
    m.fullname = get(e, "Fullname");
    // A missing or non-numeric count stays nullopt rather than becoming 0.
    m.new_messages = integer(get(e, "NewMessageCount"));
    m.old_messages = integer(get(e, "OldMessageCount"));
    // Not every version reports urgent messages; absent stays absent.
    m.urgent_messages = integer(get(e, "UrgentMessageCount"));
    out.push_back(std::move(m));
  }
  return out;
}

DialPlan ParseDialPlan(const std::vector<Event>& list) {
  DialPlan plan;
  // Context name to its index in plan.contexts: events for one context gather into one entry, and
  // the first event of a context fixes its position.
  std::map<std::string, std::size_t> contexts;
  for (const Event& e : list) {
    if (get(e, "Event") != "ListDialplan") continue;
    const std::string name = get(e, "Context");
    auto [it, fresh] = contexts.emplace(name, plan.contexts.size());
    if (fresh) {
      DialPlan::Context c;
      c.name = name;
      c.registrar = get(e, "Registrar");
      // A context is builtin when a non-operator module registered it or its name starts with
      // "__"; a context named "__x" from pbx_config is therefore still builtin.
      c.builtin = !operatorRegistrar(c.registrar) || name.starts_with("__");
      plan.contexts.push_back(std::move(c));
    }
    DialPlan::Context& c = plan.contexts[it->second];
    // An include event adds only to `includes`; it carries no priority.
    if (std::string inc = get(e, "IncludeContext"); !inc.empty()) {
      c.includes.push_back(std::move(inc));
      continue;
    }
    const std::string pattern = get(e, "Extension");
    // An event with neither include nor extension still creates its context above but adds nothing
    // to it.
    if (pattern.empty()) continue;
    // Only consecutive events with the same pattern share an Extension; a pattern that comes back
    // after another one starts a new entry.
    if (c.extensions.empty() || c.extensions.back().pattern != pattern) {
      c.extensions.push_back({pattern, {}});
    }
    DialPlan::Priority p;
    const std::string priority = get(e, "Priority");
    p.priority = integer(priority).value_or(0);
    // The priority text "hint" does not parse as an integer, so a hint gets priority 0 and the
    // label "hint"; numbered priorities take their ExtensionLabel.
    p.label = priority == "hint" ? "hint" : get(e, "ExtensionLabel");
    p.application = get(e, "Application");
    p.data = get(e, "AppData");
    c.extensions.back().priorities.push_back(std::move(p));
  }
  return plan;
}

// The caller gets only the LiveLink interface; both callbacks are moved into the new object.
std::unique_ptr<LiveLink> NewLiveLink(ListSender send, std::function<bool()> connected) {
  return std::make_unique<AMILiveLink>(std::move(send), std::move(connected));
}

}  // namespace tellovarix::asterisk
