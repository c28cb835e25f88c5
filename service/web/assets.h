// Files served from tickora_server's own memory: the chart library installed by the build, and
// the pages' scripts and style sheet. Written into the program at build time by
// service/embed_assets.cmake; nothing is read from disk at run time.
#ifndef TICKORA_SERVICE_ASSETS_H
#define TICKORA_SERVICE_ASSETS_H

#include <span>
#include <string_view>

namespace tickora::service {

struct Asset {
  std::string_view path;         // as requested, "/assets/chart.js"
  std::string_view hashed_path;  // the name the pages use, "/assets/chart.0123456789abcdef.js"
  std::string_view digest;       // 16 hex digits of the body's SHA-256, as in hashed_path
  std::string_view body;
};

std::span<const Asset> embedded_assets();

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_ASSETS_H
