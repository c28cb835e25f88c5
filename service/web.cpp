// Routes the web side's paths to the API and the pages.
#include "web.h"

#include "api.h"

namespace tickora::service {

std::optional<Answer> answer_web(std::string_view path, std::string_view query, const Market &market) {
  if (path.starts_with(kApiPrefix)) return answer_api(path, query, market);
  return std::nullopt;
}

}  // namespace tickora::service
