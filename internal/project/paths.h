// Which project-relative paths may be read, shared or written, and which texts count as plain text.
#pragma once

#include <string>
#include <string_view>

namespace tavix::project {

// True when a relative slash path may be read, shared with the model or written. Refused: ".",
// anything that is not a clean relative slash path, backslashes, colons, control characters, and
// any element naming repository internals, secrets, stage files or reserved device names.
bool ApprovedPath(std::string_view path);

// Valid UTF-8 without control characters other than tab, line feed and carriage return, and
// without bidirectional controls. The empty text is valid.
bool validContent(std::string_view text);

// Two paths name the same file when they are equal after lower-casing.
bool SamePath(std::string_view a, std::string_view b);

// Folders of dependencies, build output and caches, compared without case: hidden by the
// explorer and skipped by every scan.
bool IsSkippedFolderName(std::string_view name);

// Backslashes become "/" and one leading "./" is removed: the spelling a user typed, made a
// slash path.
std::string NormalizeSlashPath(std::string_view path);

// Lexical cleaning of a slash path: repeated "/" collapse, "." elements go, ".." elements remove
// the element before them (leading ".." of a relative path stay). The empty path cleans to ".".
std::string CleanPath(std::string_view path);

// CleanPath(dir + "/" + name).
std::string JoinPath(std::string_view dir, std::string_view name);

// The part before the last "/" ("." when there is none).
std::string_view DirName(std::string_view path);

// The part after the last "/".
std::string_view BaseName(std::string_view path);

}  // namespace tavix::project
