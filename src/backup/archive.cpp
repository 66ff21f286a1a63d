/*
 * Writes and reads gzip-compressed ustar archives of regular files. ArchiveWriter streams each
 * member through one gzFile as a 512-byte header, its bytes and zero padding up to the next
 * 512-byte boundary, hashing the bytes with SHA-256 as they pass. Finish must follow the last
 * member: it writes the two zero blocks that end the archive and closes the stream, and without
 * them ReadArchive reports the archive incomplete. ReadArchive walks the same layout back,
 * checking each header's checksum and magic, handing each member to a sink that may supply a
 * descriptor for its bytes, and returns each member's name, size and digest.
 */
#include "backup/archive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/temp_file.h"

namespace tellovarix::backup {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 64 * 1024;

// Owns an OpenSSL digest context; copying is deleted because two owners would free the same
// context. Hex finalises the digest, so each object hashes one stream.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // Each byte becomes two lowercase hex digits, high nibble first (0xa5 gives "a5"), so SHA-256
  // yields 64 characters.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

void putOctal(char* field, std::size_t width, std::uint64_t value) {
  // width-1 digits and a NUL, as ustar writes them.
  field[width - 1] = '\0';
  // Digits are filled from the right, three bits at a time: width 8 and value 0600 give "0000600"
  // followed by a NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

// The size field: octal up to 8 GiB, GNU base-256 beyond (both read by tar).
void putSize(char* field, std::uint64_t size) {
  // 2^33 bytes (8 GiB) is the first size that eleven octal digits cannot hold.
  if (size < (std::uint64_t{1} << 33)) return putOctal(field, 12, size);
  std::memset(field, 0, 12);
  field[0] = static_cast<char>(0x80);
  // Base-256 form: a 0x80 marker in the first byte, then the size big-endian in the last eight
  // bytes; a size of 2^33 puts 0x02 in byte 7 and zeros after it.
  for (int i = 11; i >= 4; --i) {
    field[i] = static_cast<char>(size & 0xff);
    size >>= 8;
  }
}

std::optional<std::uint64_t> readNumber(const char* field, std::size_t width) {
  // Base-256 fields are read big-endian from the remaining width-1 bytes; nullopt when the next
  // shift would overflow 64 bits.
  if (static_cast<unsigned char>(field[0]) == 0x80) {
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < width; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    v = (v << 3) | static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != '\0' && field[i] != ' ') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return v;
}

// All header bytes are summed with the checksum field (bytes 148 to 155) counted as eight spaces,
// as ustar defines it, so the same sum serves for writing and for verifying.
unsigned checksum(const std::array<char, kBlock>& h) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum;
}

// Mode 0600, owner and group 0, the current time as modification time, type '0' (regular file) and
// the ustar magic and version.
Result<std::array<char, kBlock>> header(const std::string& name, std::uint64_t size) {
  std::array<char, kBlock> h{};
  std::string_view prefix, base = name;
  if (name.size() > 100) {
    // Split at a '/' so the name fits 155 + 100 bytes.
    std::size_t cut = name.rfind('/', 155);
    // rfind from 155 picks the last '/' that keeps the prefix within 155 bytes; the part after it
    // must fit 100 bytes and the prefix must not be empty. A 120-byte name whose last '/' is at 30
    // splits into a 30-byte prefix and an 89-byte name.
    if (cut == std::string::npos || name.size() - cut - 1 > 100 || cut == 0) {
      return Error("name too long for the archive: " + name);
    }
    prefix = std::string_view(name).substr(0, cut);
    base = std::string_view(name).substr(cut + 1);
  }
  std::memcpy(h.data(), base.data(), base.size());
  putOctal(h.data() + 100, 8, 0600);
  putOctal(h.data() + 108, 8, 0);
  putOctal(h.data() + 116, 8, 0);
  putSize(h.data() + 124, size);
  putOctal(h.data() + 136, 12, static_cast<std::uint64_t>(std::time(nullptr)));
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memcpy(h.data() + 345, prefix.data(), prefix.size());
  char sum[8];
  // Written as six octal digits, a NUL and then a space in the last byte, the usual tar layout.
  putOctal(sum, 7, checksum(h));
  std::memcpy(h.data() + 148, sum, 7);
  h[155] = ' ';
  return h;
}

std::string gzText(gzFile gz) {
  int code = 0;
  const char* text = gzerror(gz, &code);
  // Z_ERRNO means the failure came from the file system, so errno's text says more than zlib's.
  if (code == Z_ERRNO) return std::strerror(errno);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

struct ArchiveWriter::Impl {
  gzFile gz = nullptr;
  std::string path;

  Status write(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      // gzwrite takes an unsigned length and returns an int, so the data goes in parts of at most
      // 1 GiB to keep both in range.
      const unsigned part = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
      if (gzwrite(gz, p, part) != static_cast<int>(part)) {
        return Error("write " + path + ": " + gzText(gz));
      }
      p += part;
      n -= part;
    }
    return Status::Ok();
  }

  Status pad(std::uint64_t size) {
    static const char zeros[kBlock] = {};
    const std::size_t rest = static_cast<std::size_t>(size % kBlock);
    // 700 bytes leave a rest of 188, so 324 zero bytes follow; a multiple of 512 needs none.
    return rest == 0 ? Status::Ok() : write(zeros, kBlock - rest);
  }
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ArchiveWriter::~ArchiveWriter() {
  // Finish sets gz to null, so a finished archive is not closed twice.
  if (impl_->gz != nullptr) gzclose(impl_->gz);
}

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::Create(const std::string& path) {
  // Owner-only permissions; an existing file at `path` is truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error("create " + path + ": " + std::strerror(errno));
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Level 1: the store's pages compress well even at the fastest level, and a
  // backup should not hold a core for long.
  impl->gz = gzdopen(fd, "wb1");
  if (impl->gz == nullptr) {
    ::close(fd);
    return Error("gzip " + path + ": out of memory");
  }
  // The buffer size is set before the first write.
  gzbuffer(impl->gz, kChunk);
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(std::move(impl)));
}

Result<Member> ArchiveWriter::AddBytes(const std::string& name, std::string_view data) {
  auto h = header(name, data.size());
  if (!h.ok()) return h.error();
  if (auto s = impl_->write(h->data(), kBlock); !s) return s.error();
  if (auto s = impl_->write(data.data(), data.size()); !s) return s.error();
  if (auto s = impl_->pad(data.size()); !s) return s.error();
  // The digest covers the member's bytes only, not its header or padding.
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return Member{name, data.size(), sha.Hex()};
}

Result<Member> ArchiveWriter::AddFile(const std::string& name, const std::string& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + source + ": " + std::strerror(errno));
  // Closes the source on every return path.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The size is taken before reading and goes into the header first, so a file that shrinks
  // meanwhile hits end of file in the loop and fails, while one that grows contributes only its
  // first `size` bytes.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return Error("seek " + source);
  auto h = header(name, static_cast<std::uint64_t>(size));
  if (!h.ok()) return h.error();
  if (auto s = impl_->write(h->data(), kBlock); !s) return s.error();
  Sha256 sha;
  std::vector<char> buf(kChunk);
  std::uint64_t left = static_cast<std::uint64_t>(size);
  while (left > 0) {
    const ssize_t n = ::read(fd, buf.data(), std::min<std::uint64_t>(buf.size(), left));
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of file before `size` bytes were read.
    if (n <= 0) return Error("read " + source + ": the file changed while it was archived");
    sha.Update(buf.data(), static_cast<std::size_t>(n));
    if (auto s = impl_->write(buf.data(), static_cast<std::size_t>(n)); !s) return s.error();
    left -= static_cast<std::uint64_t>(n);
  }
  if (auto s = impl_->pad(static_cast<std::uint64_t>(size)); !s) return s.error();
  return Member{name, static_cast<std::uint64_t>(size), sha.Hex()};
}

Status ArchiveWriter::Finish() {
  // Two zero blocks are the archive's end marker.
  static const char zeros[2 * kBlock] = {};
  if (auto s = impl_->write(zeros, sizeof zeros); !s) return s;
  // gzclose flushes what is still buffered, so its code decides whether the archive is complete;
  // gz is nulled first so the destructor does not close it again.
  const int rc = gzclose(impl_->gz);
  impl_->gz = nullptr;
  if (rc != Z_OK) return Error("close " + impl_->path + ": gzip error " + std::to_string(rc));
  return Status::Ok();
}

// For each file member, `sink` returns a descriptor to receive its bytes, or a negative value to
// skip writing them; the bytes are read and hashed either way, and the descriptor is not closed
// here.
Result<std::vector<Member>> ReadArchive(const std::string& path,
                                        const std::function<int(const Member&)>& sink,
                                        std::size_t max_members) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return Error("open " + path + ": " + std::strerror(errno));
  struct Closer {
    gzFile gz;
    ~Closer() { gzclose(gz); }
  } closer{gz};
  gzbuffer(gz, kChunk);
  const std::string damaged = path + " is not a complete backup archive";
  // A short read means the stream ended early or could not be decompressed.
  auto readFull = [&](void* data, std::size_t n) {
    return gzread(gz, data, static_cast<unsigned>(n)) == static_cast<int>(n);
  };

  std::vector<Member> members;
  std::vector<char> buf(kChunk);
  for (;;) {
    std::array<char, kBlock> h{};
    if (!readFull(h.data(), kBlock)) return Error(damaged);
    bool zero = true;
    for (char c : h) zero = zero && c == '\0';
    // The first all-zero block ends reading.
    if (zero) return members;  // the end-of-archive marker
    auto sum = readNumber(h.data() + 148, 8);
    // Only the first five magic bytes are compared, so "ustar" with either a NUL or a space after
    // it passes.
    if (!sum || *sum != checksum(h) || std::memcmp(h.data() + 257, "ustar", 5) != 0) {
      return Error(damaged);
    }
    auto size = readNumber(h.data() + 124, 12);
    if (!size) return Error(damaged);
    // Checked before each member, so with max_members 2 a third member fails the whole read.
    if (members.size() >= max_members) return Error(path + " has too many members");
    Member m;
    // strnlen keeps a field that fills its whole width without a NUL from reading past it; a
    // non-empty prefix is joined to the name with '/'.
    const std::string_view prefix(h.data() + 345, strnlen(h.data() + 345, 155));
    m.name = std::string(prefix) + (prefix.empty() ? "" : "/") +
             std::string(h.data(), strnlen(h.data(), 100));
    m.size = *size;
    const char type = h[156];
    // Directory entries must be empty; they are skipped without reaching the sink or the result.
    if (type == '5') {
      if (m.size != 0) return Error(damaged);
      continue;
    }
    // A type byte of NUL also means a regular file.
    if (type != '0' && type != '\0') return Error(path + " holds a member that is not a file");
    const int fd = sink(m);
    Sha256 sha;
    std::uint64_t left = m.size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
      if (!readFull(buf.data(), n)) return Error(damaged);
      sha.Update(buf.data(), n);
      if (fd >= 0) {
        // The bytes go to the sink's descriptor only when it returned a non-negative one.
        if (auto s = WriteFully(fd, buf.data(), n); !s) return s.error();
      }
      left -= n;
    }
    const std::size_t rest = static_cast<std::size_t>(m.size % kBlock);
    // Skips the zero padding to the next 512-byte boundary.
    if (rest != 0 && !readFull(buf.data(), kBlock - rest)) return Error(damaged);
    m.sha256 = sha.Hex();
    members.push_back(std::move(m));
  }
}

}  // namespace tellovarix::backup
