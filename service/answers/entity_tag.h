// Entity tags of the answers. A tag is the hash of the answer's bytes when the answer is made
// whole, or of what it is made from when it is made while it is sent; either way two replicas
// reading the same files give the same tag, whatever their start or file times.
#ifndef TICKORA_SERVICE_ENTITY_TAG_H
#define TICKORA_SERVICE_ENTITY_TAG_H

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tickora::service {

// Raise this whenever the same files and the same request can give other bytes: a change in how
// price files are read or how numbers, dates or lines are written. Tags derived from file
// contents (answers made while they are sent) include it, so caches never keep an old form.
inline constexpr unsigned kOutputFormatVersion = 2;  // 2: prices exact to 8 decimals

// A strong entity tag for a body sent whole: "\"<16 hex digits of its hash>-<length in hex>\"".
std::string body_tag(std::string_view body);
// The same tag for a body sent whole from `parts`, its bytes one part after another.
std::string body_tag(std::span<const std::string_view> parts);

// A strong entity tag for an answer made while it is sent: from the output format version and
// `parts` (what the answer is made of, such as the request's path and query and the hash of the
// file it reads), each hashed with its length so that no two lists give the same input.
std::string derived_tag(std::initializer_list<std::string_view> parts);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_ENTITY_TAG_H
