// The embedded assets as answers: under the plain name revalidated each time, under the hashed
// name kept for a year.
#include "pages.h"

#include <chrono>
#include <string>
#include <string_view>

#include "assets.h"

namespace tickora::service {
namespace {

// When this process started serving its assets; the last possible change of any of them.
const std::chrono::system_clock::time_point kAssetsSince = std::chrono::system_clock::now();

std::string_view content_type_of(std::string_view path) {
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".ico")) return "image/x-icon";
  return kTextType;
}

}  // namespace

std::string_view asset_url(std::string_view path) {
  for (const Asset &file : embedded_assets()) {
    if (file.path == path) return file.hashed_path;
  }
  return path;
}

Answer asset(std::string_view path) {
  for (const Asset &file : embedded_assets()) {
    const bool hashed = file.hashed_path == path;
    if (file.path != path && !hashed) continue;
    Answer answer;
    answer.content_type = std::string(content_type_of(file.path));
    answer.body = std::string(file.body);
    answer.etag = "\"" + std::string(file.digest) + "\"";
    if (hashed) {
      // The name changes with the bytes: any cache may keep it for as long as there is.
      answer.fields.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
      return answer;
    }
    // The plain name's bytes change with the program: a browser keeps its copy (and its compiled
    // scripts) and asks each time whether it is still current.
    answer.fields.emplace_back("Cache-Control", "no-cache");
    answer.last_modified = kAssetsSince;
    return answer;
  }
  return text_answer(404, "not found: no such asset");
}

}  // namespace tickora::service
