// The frame of every page: its head, with the style sheet, icons and scripts under their hashed
// asset names, the site's header and the page's end. Pages carry no inline script or style: the
// scripts and the style sheet are assets, so that the pages work under
// "Content-Security-Policy: default-src 'self'". Every text of the data folder goes through the
// HTML escaper.
#include "page_frame.h"

#include <utility>

#include "format.h"
#include "pages.h"
#include "paths.h"

namespace tickora::service {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The header of every page: the link home, the search box (site.js fills its suggestions) and
// the theme switch (hidden without JavaScript, which it needs).
void append_site_header(std::string &out) {
  out += "<header class=\"site\">\n<a class=\"home\" href=\"";
  out += paths::kMarketPage;
  out += "\">tickora</a>\n<form class=\"search\" role=\"search\" action=\"";
  out += paths::kMarketPage;
  out +=
      "\" method=\"get\">"
      "<label for=\"search\" class=\"vh\">Search a symbol or name</label>"
      "<input id=\"search\" name=\"q\" type=\"search\" list=\"search-list\" "
      "placeholder=\"Symbol or name\" autocomplete=\"off\" spellcheck=\"false\">"
      "<datalist id=\"search-list\"></datalist></form>\n"
      "<button type=\"button\" id=\"theme\" class=\"needs-js\" aria-pressed=\"false\">Dark mode</button>\n"
      "</header>\n";
}

}  // namespace

Answer html_answer(unsigned status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.content_type = std::string(kHtml);
  answer.body = std::move(body);
  return answer;
}

// The head of every page up to and including <body>, then the site's header. site.js runs first
// (not deferred) so that the chosen theme is in place before anything is drawn.
std::string page_head(std::string_view title, std::string_view og_title, const HeadExtras &extras) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
  append_html(out, title);
  out +=
      "</title>\n<meta property=\"og:type\" content=\"website\">\n"
      "<meta property=\"og:site_name\" content=\"tickora\">\n<meta property=\"og:title\" content=\"";
  append_html(out, og_title);
  out += "\">\n";
  if (!extras.description.empty()) {
    for (const std::string_view field : {"name=\"description\"", "property=\"og:description\""}) {
      out += "<meta ";
      out += field;
      out += " content=\"";
      append_html(out, extras.description);
      out += "\">\n";
    }
  }
  out += "<link rel=\"icon\" href=\"";
  out += paths::kFavicon;
  out += "\" sizes=\"32x32\">\n<link rel=\"icon\" href=\"";
  out += asset_url(std::string(paths::kAssets) + "icon.svg");
  out += "\" type=\"image/svg+xml\">\n<link rel=\"stylesheet\" href=\"";
  out += asset_url(std::string(paths::kAssets) + "style.css");
  out += "\">\n<script src=\"";
  out += asset_url(std::string(paths::kAssets) + "site.js");
  out += "\"></script>\n";
  if (!extras.preload.empty()) {
    out += "<link rel=\"preload\" href=\"";
    out += extras.preload;
    out += "\" as=\"fetch\" crossorigin=\"anonymous\">\n";
  }
  if (!extras.render_after.empty()) {
    out += "<link rel=\"expect\" href=\"#";
    out += extras.render_after;
    out += "\" blocking=\"render\">\n";
  }
  for (const std::string_view script : extras.scripts) {
    out += "<script src=\"";
    out += asset_url(std::string(paths::kAssets) + std::string(script));
    out += "\" defer></script>\n";
  }
  out += "</head>\n<body>\n";
  append_site_header(out);
  return out;
}

std::string_view change_class(std::int64_t value) {
  if (value > 0) return "up";
  if (value < 0) return "down";
  return "flat";
}

void append_signed_cents(std::string &out, std::int64_t cents) {
  if (cents > 0) out += '+';
  append_cents(out, cents);
}

void append_signed_price(std::string &out, std::int64_t units) {
  if (units > 0) out += '+';
  append_price(out, units);
}

void append_change(std::string &out, const Change &change) {
  append_signed_price(out, change.units);
  if (!change.hundredths_of_percent) return;
  out += " (";
  append_signed_cents(out, *change.hundredths_of_percent);
  out += "%)";
}

std::string path_segment(std::string_view symbol) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : symbol) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace tickora::service
