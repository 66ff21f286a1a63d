// Build-time generator: embeds a directory tree into a C++ source as a sorted table of
// AssetEntry values (see src/server/assets.h), so the program serves the console
// without touching the disk. Names are relative to the tree's root, directories are
// entries, hidden files (".gitkeep") stay out, and no modification time is kept.
//
// Each file also gets a validator (a hash of its bytes, as an ETag) and, when it is a
// large text file, a gzip form made once here instead of at every request. Files with
// the same bytes (the icon set's synonyms) share one copy.
//
// The pages name the program's version as {{version}}; it is filled in here from the
// project's version, so the console shows the version the program reports and a
// version bump stays one edit.
//
// Usage: embed_assets <tree-root> <output.cpp> <version>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string name;
  bool is_dir;
  std::string data;
};

// Text files at least this large are stored gzipped as well. Below it the saving is a
// few hundred bytes, less than one packet, while the copy still costs program size.
constexpr std::size_t kGzipMinSize = 4096;

bool IsCompressible(const std::string& name) {
  // The icon files are small and mostly served through the icon endpoint, which
  // rewrites them; a gzip form would only double their share of the program.
  if (name.rfind("fap/", 0) == 0) return false;
  for (const char* ext : {".html", ".css", ".js", ".svg", ".json", ".txt"}) {
    const std::string_view e(ext);
    if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      return true;
    }
  }
  return false;
}

// The whole buffer as one gzip member at the best ratio; empty on failure.
std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

// 64-bit FNV-1a of the bytes as a quoted entity tag. It only has to change when the
// file does, not resist anyone choosing collisions.
std::string EntityTag(const std::string& data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[19];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

bool IsPage(const std::string& name) {
  return name.size() >= 5 && name.compare(name.size() - 5, 5, ".html") == 0;
}

void FillVersion(std::string& page, const std::string& version) {
  static const std::string kPlaceholder = "{{version}}";
  for (std::size_t at = page.find(kPlaceholder); at != std::string::npos;
       at = page.find(kPlaceholder, at + version.size())) {
    page.replace(at, kPlaceholder.size(), version);
  }
}

bool IsHidden(const fs::path& relative) {
  for (const fs::path& element : relative) {
    if (!element.empty() && element.string()[0] == '.') return true;
  }
  return false;
}

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A C++ string literal split into lines; every byte outside plain printable ASCII is a
// three-digit octal escape, which cannot run into the characters after it.
void WriteLiteral(std::ostream& out, const std::string& data) {
  out << "\"";
  std::size_t column = 0;
  for (unsigned char c : data) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      column += 2;
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out << c;
      column += 1;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out.write(octal, 4);
      column += 4;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <tree-root> <output.cpp> <version>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string version = argv[3];

  std::vector<Item> items;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    if (IsHidden(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string name = relative.generic_string();
    if (it->is_directory()) {
      items.push_back({name, true, {}});
    } else if (it->is_regular_file()) {
      Item item{name, false, {}};
      if (!ReadFile(it->path(), item.data)) {
        std::cerr << "embed_assets: cannot read " << it->path() << "\n";
        return 1;
      }
      if (IsPage(name)) FillVersion(item.data, version);
      items.push_back(std::move(item));
    }
  }
  if (ec) {
    std::cerr << "embed_assets: cannot walk " << root << ": " << ec.message() << "\n";
    return 1;
  }
  // Byte order, which the tree's binary search relies on.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });

  std::ostringstream src;
  src << "// Generated by embed_assets from the console tree. Do not edit.\n"
         "#include \"server/assets.h\"\n\n"
         "namespace tellovarix::server {\nnamespace {\n\n";
  // One literal per distinct content; entries with equal bytes point at the same one.
  std::map<std::string, std::size_t> first_with;
  std::vector<std::size_t> data_of(items.size());
  std::vector<std::string> gzip_of(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_dir) continue;
    auto [it, added] = first_with.emplace(items[i].data, i);
    data_of[i] = it->second;
    if (!added) continue;
    src << "// " << items[i].name << "\nconstexpr char kData" << i << "[] =\n    ";
    WriteLiteral(src, items[i].data);
    src << ";\n\n";
    if (IsCompressible(items[i].name) && items[i].data.size() >= kGzipMinSize) {
      std::string gz = Gzip(items[i].data);
      // Only kept when it saves at least a tenth.
      if (!gz.empty() && gz.size() * 10 <= items[i].data.size() * 9) {
        gzip_of[i] = std::move(gz);
        src << "constexpr char kGzip" << i << "[] =\n    ";
        WriteLiteral(src, gzip_of[i]);
        src << ";\n\n";
      }
    }
  }
  src << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    src << "    {";
    WriteLiteral(src, items[i].name);
    if (items[i].is_dir) {
      src << ", true, {}, {}, {}},\n";
      continue;
    }
    const std::size_t d = data_of[i];
    src << ", false, std::string_view(kData" << d << ", " << items[i].data.size() << "), ";
    WriteLiteral(src, EntityTag(items[i].data));
    if (gzip_of[d].empty()) {
      src << ", {}},\n";
    } else {
      src << ", std::string_view(kGzip" << d << ", " << gzip_of[d].size() << ")},\n";
    }
  }
  if (items.empty())
    src << "    {\"\", false, {}, {}, {}},  // placeholder: a zero-size array is not C++\n";
  src << "};\n\n}  // namespace\n\n"
         "std::span<const AssetEntry> GeneratedAssetEntries() {\n"
      << (items.empty() ? "  return {};\n" : "  return kEntries;\n")
      << "}\n\n}  // namespace tellovarix::server\n";

  const std::string text = src.str();
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "embed_assets: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
