// Lookup of the embedded page files.
#include "cmd/desktop/assets.h"

namespace tavix::desktop {

const Asset* FindAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : Assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

}  // namespace tavix::desktop
