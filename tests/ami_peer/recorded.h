// Answers taken byte for byte from a recorded transcript: the part of a recording
// between its "exchange under study starts" and "ended" notes is split into the
// unsolicited events that come before the first action, and one answer per action
// (every block received after it, up to the next action). The peer plays them in
// place of its built-in answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace tellovarix::ami_peer {

struct Received;

struct RecordedAnswer {
  Headers action;           // the recorded action's headers, ActionID left out
  std::string recorded_id;  // its ActionID
  std::string reply;        // the direct reply and anything before it
  std::string events;       // the blocks after the direct reply
  // Answer any action of this name, whatever its other headers; otherwise only an
  // action with exactly the recorded headers is answered.
  bool any_headers = false;
};

struct Recording {
  std::string unsolicited;  // blocks that arrived before the first action under study
  std::vector<RecordedAnswer> answers;
};

// nullopt when the text is not a transcript or has no section under study.
std::optional<Recording> LoadRecording(std::string_view transcript, bool any_headers);

// The first answer that fits `action`, or nullptr.
const RecordedAnswer* FindAnswer(const std::vector<RecordedAnswer>& answers,
                                 const Received& action);

// `text` with the recorded ActionID replaced by `live_id` (its line dropped when
// `live_id` is empty, as Asterisk does for an action without one).
std::string WithActionID(std::string text, std::string_view recorded_id, std::string_view live_id);

}  // namespace tellovarix::ami_peer
