// Reading and checking the installation record.
#include "internal/release/installed_release.h"

#include <re2/re2.h>

#include "internal/base/json.h"
#include "internal/release/managed_files.h"

namespace tavix::release {
namespace {

Error InvalidRecord() { return Error(std::string(kInvalidRecord)); }

// The buffer is filled in place until limit bytes have been read or the file ends, then shrunk to
// the count read. A read error is returned unchanged.
Result<std::string> ReadBounded(platform::File& file, size_t limit) {
  std::string data(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    size_t n = TAVIX_TRY(file.Read(data.data() + got, limit - got));
    // A zero-byte read is taken as end of file, which also stops a file shorter than limit.
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

}  // namespace

bool ValidVersion(std::string_view version) {
  static const RE2 pattern(
      R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)");
  return RE2::FullMatch(re2::StringPiece(version.data(), version.size()), pattern);
}

bool ValidDigest(std::string_view digest) {
  // An upper-case digit or a length other than 64 makes the digest fail.
  static const RE2 pattern(R"(^[0-9a-f]{64}$)");
  return RE2::FullMatch(re2::StringPiece(digest.data(), digest.size()), pattern);
}

Result<InstalledRelease> parseInstalledRelease(std::string_view data, std::string_view product) {
  // Because readInstalledRelease asks for 1025 bytes, an oversized file arrives here with one byte
  // too many and is refused before parsing.
  if (data.size() > kMaxRecordBytes) return InvalidRecord();
  Result<Json> parsed = ParseJson(data);
  if (!parsed.ok()) return InvalidRecord();
  // JSON null decodes to an empty record, which then fails the product check.
  if (!parsed->is_object() && !parsed->is_null()) return InvalidRecord();
  InstalledRelease record;
  if (parsed->is_object()) {
    // A member that is missing, null or not a string (an array or a boolean, for instance) fails
    // its ReadString, and the whole record is refused.
    if (!ReadString(*parsed, "product", record.product).ok() ||
        !ReadString(*parsed, "version", record.version).ok() ||
        !ReadString(*parsed, "applicationSha256", record.application_sha).ok() ||
        !ReadString(*parsed, "launcherSha256", record.launcher_sha).ok()) {
      return InvalidRecord();
    }
  }
  // The comparison is exact, so "desktop " with a trailing space is another product.
  if (record.product != product) return InvalidRecord();
  if (!ValidVersion(record.version)) return InvalidRecord();
  if (!ValidDigest(record.application_sha) || !ValidDigest(record.launcher_sha)) {
    return InvalidRecord();
  }
  return record;
}

Result<InstalledRelease> readInstalledRelease(const platform::InstallFolder& folder,
                                              std::string_view product) {
  platform::File file = TAVIX_TRY(openRegularFile(folder, kRecordName));
  // Reading one byte past the limit lets the size check tell a file of exactly 1024 bytes from a
  // longer one.
  std::string data = TAVIX_TRY(ReadBounded(file, kMaxRecordBytes + 1));
  return parseInstalledRelease(data, product);
}

}  // namespace tavix::release
