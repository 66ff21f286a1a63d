// A scripted AMI link: answers from fields the test sets, records what was asked.
#pragma once

#include <string>
#include <vector>

#include "asterisk/ami.h"

namespace tellovarix::api::testing {

// Each override hands back the matching public field as it stands, so a test sets the answer
// before the call it is checking.
class FakeLink : public asterisk::Link {
 public:
  bool connected = true;
  Result<asterisk::SystemStatus> system_status = asterisk::SystemStatus{};
  Status originate_result;
  Result<asterisk::Event> endpoint = asterisk::Event{};
  Result<std::vector<asterisk::Event>> channels = std::vector<asterisk::Event>{};
  Status hangup_result;
  // The link goes down during the next call (Asterisk stopped answering meanwhile).
  bool lose_link_on_call = false;

  // One entry per Originate call, holding extension, context, caller id and destination in that
  // order.
  std::vector<std::vector<std::string>> originated;
  std::vector<std::string> hung_up;

  bool IsConnected() const override { return connected; }
  Result<asterisk::SystemStatus> GetSystemStatus() override {
    // Only GetSystemStatus, Originate and GetActiveChannels drop the link; GetExtensionStatus and
    // Hangup ignore lose_link_on_call. The drop happens before returning, so the caller finds
    // IsConnected false once the answer is back.
    if (lose_link_on_call) connected = false;
    return system_status;
  }
  Status Originate(std::string_view extension, std::string_view context, std::string_view caller_id,
                   std::string_view destination) override {
    // Recorded before the link drops, so a call made as the link goes down is still counted as
    // asked.
    originated.push_back({std::string(extension), std::string(context), std::string(caller_id),
                          std::string(destination)});
    if (lose_link_on_call) connected = false;
    return originate_result;
  }
  Result<asterisk::Event> GetExtensionStatus(std::string_view) override { return endpoint; }
  Result<std::vector<asterisk::Event>> GetActiveChannels() override {
    if (lose_link_on_call) connected = false;
    return channels;
  }
  Status Hangup(std::string_view channel) override {
    hung_up.emplace_back(channel);
    return hangup_result;
  }
};

}  // namespace tellovarix::api::testing
