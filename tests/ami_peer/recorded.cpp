/*
 * Cuts the part of a transcript that follows the "exchange under study starts" note into
 * unsolicited blocks and one recorded answer per sent action. `FindAnswer` later picks the answer
 * for a live action, and `WithActionID` rewrites the recorded ActionID to the live one before
 * sending.
 */
#include "recorded.h"

#include <algorithm>
#include <cctype>

#include "peer.h"
#include "transcript.h"

namespace tellovarix::ami_peer {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Lines end at CRLF and parsing stops at the first empty line. Lines without a colon are skipped,
// and a single space after the colon is dropped.
Headers parseBlock(std::string_view block) {
  Headers out;
  while (!block.empty()) {
    std::size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

// Names are compared regardless of case and the first match wins, unlike `Received::Get`, which
// returns the last.
std::string field(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

}  // namespace

std::optional<Recording> LoadRecording(std::string_view transcript, bool any_headers) {
  constexpr std::string_view kStart = "exchange under study starts";
  std::size_t note = transcript.find(kStart);
  if (note == std::string_view::npos) return std::nullopt;
  // The records begin on the line after the note.
  std::size_t next = transcript.find('\n', note);
  if (next == std::string_view::npos) return std::nullopt;
  auto records = ParseTranscript(transcript.substr(next + 1));
  if (!records) return std::nullopt;

  Recording out;
  RecordedAnswer* current = nullptr;
  bool replied = false;  // the current action's direct reply has been seen
  for (const Record& r : *records) {
    if (r.kind == Record::Kind::kEof) break;
    if (r.kind == Record::Kind::kSent) {
      Headers sent = parseBlock(r.bytes);
      // A Logoff action ends the recording, and neither it nor anything after it becomes an
      // answer.
      if (lower(field(sent, "Action")) == "logoff") break;
      RecordedAnswer a;
      a.recorded_id = field(sent, "ActionID");
      // ActionID is removed so that matching never depends on it.
      std::erase_if(sent, [](const auto& h) { return lower(h.first) == "actionid"; });
      a.action = std::move(sent);
      a.any_headers = any_headers;
      out.answers.push_back(std::move(a));
      // The pointer is retaken after each `push_back`, since pushing may move the vector's
      // elements.
      current = &out.answers.back();
      replied = false;
      continue;
    }
    if (current == nullptr) {
      out.unsolicited += r.bytes;
    } else if (!replied) {
      // Up to and including the direct reply: the first block that starts with
      // Response (an event that carries a Response header starts with Event).
      current->reply += r.bytes;
      replied = r.bytes.rfind("Response:", 0) == 0;
    } else {
      current->events += r.bytes;
    }
  }
  // A section holding neither answers nor unsolicited blocks counts as absent.
  if (out.answers.empty() && out.unsolicited.empty()) return std::nullopt;
  return out;
}

const RecordedAnswer* FindAnswer(const std::vector<RecordedAnswer>& answers,
                                 const Received& action) {
  const std::string name = lower(action.Get("Action"));
  for (const RecordedAnswer& a : answers) {
    if (lower(field(a.action, "Action")) != name) continue;
    if (a.any_headers) return &a;
    // For an exact match, the live action must have the same number of non-ActionID headers as the
    // recording, and each recorded value must equal the live one. For example, recorded {Action:
    // Ping} matches live Action, ActionID but not Action, ActionID, Foo.
    std::size_t given = 0;
    for (const auto& [k, v] : action.headers) {
      if (lower(k) != "actionid") ++given;
    }
    bool same = given == a.action.size();
    for (const auto& [k, v] : a.action) same = same && action.Get(k) == v;
    if (same) return &a;
  }
  return nullptr;
}

std::string WithActionID(std::string text, std::string_view recorded_id, std::string_view live_id) {
  // With no recorded ID there is nothing to replace.
  if (recorded_id.empty()) return text;
  const std::string from = "ActionID: " + std::string(recorded_id) + "\r\n";
  const std::string to = live_id.empty() ? "" : "ActionID: " + std::string(live_id) + "\r\n";
  // When `to` is empty, `p` stays in place after each removal and the search resumes there.
  for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) {
    text.replace(p, from.size(), to);
  }
  return text;
}

}  // namespace tellovarix::ami_peer
