// The response side of a request's answer before its body: the caching decisions (304, the
// validators, Cache-Control) and the bytes of the status line and header fields.
#ifndef TICKORA_SERVICE_RESPONSE_HEAD_H
#define TICKORA_SERVICE_RESPONSE_HEAD_H

#include <chrono>
#include <cstdint>
#include <string>

#include "answer.h"
#include "request_head.h"

namespace tickora::service {

// True when a 200 (to a GET or HEAD) is to go out as 304: the request's validators say its copy
// is current. A date later than `now` says nothing about the copy, so it never makes one current.
bool not_modified(const RequestHead &request, const Answer &answer,
                  std::chrono::system_clock::time_point now);

// Settles the validators and freshness of a finished answer. A 200 body made whole, or of at
// most kWholeBodyBytes that lie ready, is tagged by its bytes; a Last-Modified after `now` (a file dated
// ahead) becomes `now`, the Date sent. Errors are never kept; data answers may be kept but are revalidated
// unless `max_age` allows staleness.
void settle_caching(Answer &answer, std::chrono::system_clock::time_point now, std::chrono::seconds max_age);

// The status line and header fields of a response, blank line included: Server, Date, the
// answer's type and fields, its validators, Content-Length (`length`; neither type nor length for
// a 304) and the Connection field that `keep_alive` needs in `version` (10 or 11).
std::string response_head(unsigned version, unsigned status, const Answer &answer, std::uint64_t length,
                          bool keep_alive, std::chrono::system_clock::time_point now);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_RESPONSE_HEAD_H
