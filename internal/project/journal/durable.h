// Flushes that make the edit transaction's steps durable, counted so that benchmarks can show
// how many each operation needs.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/file.h"
#include "internal/platform/root.h"

namespace tavix::project {

// Flushes a written file's data and metadata to stable storage.
Status flushFile(platform::File& file);
// Flushes a folder's entries (after a create, link, rename or remove in it).
Status syncFolder(const platform::Root& root, std::string_view dir);

// Flushes made so far by this process's edit transactions.
uint64_t DurableFlushCount();

// The folder holding a project-relative path ("." for the top folder).
std::string_view ParentFolder(std::string_view path);

}  // namespace tavix::project
