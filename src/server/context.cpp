#include "server/context.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "server/router.h"
#include "server/url_text.h"

namespace tellovarix::server {
namespace {

using text::EqualFold;
using text::TrimSpace;

// An IPv4 address in dotted decimal or an IPv6 address, without zone or port:
// what a proxy writes into X-Forwarded-For / X-Real-IP.
bool IsIPAddress(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  char buf[46];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  unsigned char out[16];
  return inet_pton(AF_INET, buf, out) == 1 || inet_pton(AF_INET6, buf, out) == 1;
}

// The first entry of a comma-separated address header, but only when every entry
// is an address: a list with garbage in it says nothing trustworthy about the client.
std::optional<std::string_view> FirstAddressIfAllValid(std::string_view header) {
  if (header.empty()) return std::nullopt;
  std::string_view first;
  bool is_first = true;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view item = TrimSpace(header.substr(0, comma));
    if (!IsIPAddress(item)) return std::nullopt;
    if (is_first) first = item, is_first = false;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return first;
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

std::string Context::ClientIP() const {
  for (std::string_view name :
       {std::string_view("X-Forwarded-For"), std::string_view("X-Real-IP")}) {
    if (auto ip = FirstAddressIfAllValid(Header(name))) return std::string(*ip);
  }
  return request_.peer_address;
}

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
