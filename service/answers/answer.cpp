#include "answer.h"

#include <algorithm>
#include <utility>

#include "entity_tag.h"

namespace tickora::service {

std::string BodyPieces::bytes_tag() const {
  return body_tag(parts_in_place());
}

void add_data_time(Answer &answer, const DataTime &time) {
  using std::chrono::floor;
  using std::chrono::seconds;
  if (!answer.last_modified || floor<seconds>(time.when) > floor<seconds>(*answer.last_modified)) {
    answer.last_modified = time.when;
    answer.last_modified_ambiguous = time.ambiguous;
  } else if (floor<seconds>(time.when) == floor<seconds>(*answer.last_modified)) {
    answer.last_modified = std::max(*answer.last_modified, time.when);
    answer.last_modified_ambiguous = answer.last_modified_ambiguous || time.ambiguous;
  }
}

bool set_body(Answer &answer, std::unique_ptr<BodyPieces> pieces) {
  if (pieces->short_and_ready()) {  // a copy of what is there already would be work per request
    answer.pieces = std::move(pieces);
    return false;
  }
  if (pieces->size() > kWholeBodyBytes) {
    answer.pieces = std::move(pieces);
    return true;
  }
  answer.body.reserve(static_cast<std::size_t>(pieces->size()));
  pieces->next(answer.body, kWholeBodyBytes);
  return false;
}

Answer text_answer(unsigned status, std::string_view text) {
  return Answer{status, std::string(kTextType), std::string(text) + "\n"};
}

}  // namespace tickora::service
