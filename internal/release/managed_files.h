// The checks on the files and folders of a managed installation. Nothing here writes to the
// installation except managedDirectory with create set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/install_folder.h"

namespace tavix::release {

// The largest application executable that is verified: 48 MiB.
inline constexpr size_t kMaxExecutableBytes = 48u << 20;

// Checks that name in folder is a directory and not a link, and opens it. With create set, the
// directory is first created with owner-only permissions (an existing one is fine). A status
// error is returned unchanged; anything but a directory gives "<path> must be a managed
// directory".
Result<platform::InstallFolder> managedDirectory(const platform::InstallFolder& folder,
                                                 std::string_view name, bool create);

// Opens name in folder only if it is a regular file: its status is taken without following a
// link, and anything else gives "<path> must be a regular file". A status or open error is
// returned unchanged. The opened file is checked again, so a file swapped in between is refused.
Result<platform::File> openRegularFile(const platform::InstallFolder& folder,
                                                std::string_view name);

// The SHA-256 digest of an open executable as 64 lower-case hexadecimal digits, read from the
// current position to the end; more than kMaxExecutableBytes fails with "installed executable
// exceeds the size limit".
Result<std::string> installedDigest(platform::File& file);

}  // namespace tavix::release
