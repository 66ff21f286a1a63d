#include "server/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <vector>

#include "common/ip_networks.h"
#include "common/text.h"
#include "server/router.h"
#include "server/url_text.h"

namespace tellovarix::server {
namespace {

using text::EqualFold;
using text::TrimSpace;

// Every entry of a comma-separated address header, or nothing when one of them is
// not an address: a list with garbage in it says nothing trustworthy about the client.
std::optional<std::vector<std::string_view>> AddressesIfAllValid(std::string_view header) {
  if (header.empty()) return std::nullopt;
  std::vector<std::string_view> out;
  std::array<unsigned char, 16> ignored{};
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view item = TrimSpace(header.substr(0, comma));
    if (!ParseIPAddress(item, ignored)) return std::nullopt;
    out.push_back(item);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

std::string_view HeaderOf(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

}  // namespace

std::string_view Context::Header(std::string_view name) const {
  for (const auto& [key, value] : request_.headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

bool Context::HasHeader(std::string_view name) const {
  for (const auto& [key, value] : request_.headers) {
    if (EqualFold(key, name)) return true;
  }
  return false;
}

std::string ClientAddress(const Request& request) {
  const IPNetworks* trusted = request.trusted_proxies;
  // Anyone can write these headers; only a proxy we run has written them for us.
  if (trusted == nullptr || !trusted->Contains(request.peer_address)) return request.peer_address;
  if (auto chain = AddressesIfAllValid(HeaderOf(request, "X-Forwarded-For"))) {
    // Each proxy appends the address it saw: the first untrusted one from the right
    // is the client; entries to its left are the client's own claims.
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
      if (!trusted->Contains(*it)) return std::string(*it);
    }
    return std::string(chain->front());
  }
  if (auto real = AddressesIfAllValid(HeaderOf(request, "X-Real-IP")); real && real->size() == 1) {
    return std::string(real->front());
  }
  return request.peer_address;
}

std::string Context::ClientIP() const { return ClientAddress(request_); }

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

std::optional<std::string> Context::Query(std::string_view key) const {
  std::string_view rest = request_.raw_query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Pairs with ';' are rejected rather than split, so a proxy that splits on ';'
    // and this reader never disagree about what the parameters are.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::optional<std::string> k = PercentDecodeQuery(pair.substr(0, eq));
    if (!k || *k != key) continue;
    std::optional<std::string> v =
        PercentDecodeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (v) return v;
  }
  return std::nullopt;
}

void Context::Next() {
  for (++index_; index_ < static_cast<std::ptrdiff_t>(chain_->size()); ++index_) {
    (*chain_)[static_cast<std::size_t>(index_)](*this);
  }
}

void Context::SetHeader(std::string name, std::string value) {
  for (auto& [key, existing] : response_.headers) {
    if (EqualFold(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  response_.headers.emplace_back(std::move(name), std::move(value));
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  SetStatus(status);
  SetHeader("Content-Type", std::string(content_type));
  response_.body = std::move(body);
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

bool Context::File(int status, std::string_view content_type, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  SetStatus(status);
  SetHeader("Content-Type", std::string(content_type));
  response_.body.clear();
  response_.file = std::make_shared<FileBody>(fd, static_cast<std::uint64_t>(st.st_size));
  return true;
}

void Context::Set(std::string key, std::any value) {
  for (auto& [k, v] : values_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::move(key), std::move(value));
}

const std::any* Context::Get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Context::Stream(int status, std::string_view content_type,
                     std::shared_ptr<StreamSource> source) {
  SetStatus(status);
  SetHeader("Content-Type", std::string(content_type));
  response_.body.clear();
  response_.stream = std::move(source);
}

}  // namespace tellovarix::server
