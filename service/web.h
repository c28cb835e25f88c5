// The quote service's web side, beside the CSV endpoints of the library: the API under /api/, and
// the market and chart pages with their assets.
#ifndef TICKORA_SERVICE_WEB_H
#define TICKORA_SERVICE_WEB_H

#include <optional>
#include <string_view>

#include "answers.h"
#include "market.h"

namespace tickora::service {

// The answer for a path of the web side (raw `path`, percent-encoded `query`); nullopt for a path
// that is not one of them.
std::optional<Answer> answer_web(std::string_view path, std::string_view query, const Market &market);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_WEB_H
