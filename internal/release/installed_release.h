// The installation record "current.json": which version of the application is current and the
// digest its executable must have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/install_folder.h"

namespace tavix::release {

inline constexpr std::string_view kRecordName = "current.json";
inline constexpr size_t kMaxRecordBytes = 1024;
inline constexpr std::string_view kInvalidRecord = "invalid managed installation record";

struct InstalledRelease {
  std::string product;
  std::string version;
  std::string application_sha;  // "applicationSha256"
  std::string launcher_sha;      // "launcherSha256": only its form is checked
};

// Three dot-separated numbers, each "0" or 1 to 6 digits without a leading zero.
bool ValidVersion(std::string_view version);
// 64 lower-case hexadecimal digits.
bool ValidDigest(std::string_view digest);

// Decodes a record's bytes for product. Too many bytes, text that is not a JSON object of the
// record, another product, or a version or digest of the wrong form all give kInvalidRecord.
// Members other than the four of the record are ignored.
Result<InstalledRelease> parseInstalledRelease(std::string_view data, std::string_view product);

// Reads the record kRecordName in folder: a regular file (never a link), of which at most one
// byte more than kMaxRecordBytes is read. Status, open and read errors are returned unchanged.
Result<InstalledRelease> readInstalledRelease(const platform::InstallFolder& folder,
                                              std::string_view product);

}  // namespace tavix::release
