// What every page shares: the HTML answer, the head and the site's header, the end of the page,
// and how a change of price is shown.
#ifndef TICKORA_SERVICE_PAGE_FRAME_H
#define TICKORA_SERVICE_PAGE_FRAME_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "answer.h"
#include "price_row.h"

namespace tickora::service {

// A text/html answer of `body`.
Answer html_answer(unsigned status, std::string body);

// What a page's head says besides its title: a one-line summary (description and Open Graph),
// the asset names of its deferred scripts, a path its script fetches, asked for while the page
// still loads, and the id of an element the browser waits for before it first draws the page
// (none when empty).
struct HeadExtras {
  std::string_view description;
  std::initializer_list<std::string_view> scripts;
  std::string_view preload;
  std::string_view render_after;
};

// The head of every page up to and including <body>, then the site's header.
std::string page_head(std::string_view title, std::string_view og_title, const HeadExtras &extras);

inline constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// "up", "down" or "flat": the colour class of a change.
std::string_view change_class(std::int64_t value);
// "+1.69", "-7.50", "0.00": hundredths with their sign.
void append_signed_cents(std::string &out, std::int64_t cents);
// "+0.75", "-0.0024": a change in price, exactly.
void append_signed_price(std::string &out, std::int64_t units);
// "+0.75 (+1.69%)": the change in price and in percent, as the pages show it.
void append_change(std::string &out, const Change &change);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_PAGE_FRAME_H
