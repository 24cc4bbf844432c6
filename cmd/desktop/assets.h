// The page's files, embedded into the program at build time.
#pragma once

#include <string_view>
#include <vector>

namespace tavix::desktop {

struct Asset {
  std::string_view path;  // "/" + the file name: "/index.html", "/main.js", ...
  std::string_view content;
  std::string_view mime;
};

const std::vector<Asset>& Assets();

// The asset served at a URL path; "/" is index.html. Null when there is none.
const Asset* FindAsset(std::string_view path);

}  // namespace tavix::desktop
