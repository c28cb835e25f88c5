// A scripted quote service for end-to-end tests of the client: one peer that stands as the
// client's proxy and answers the US, European and history servers from canned bodies.
#ifndef TICKORA_TESTS_QUOTE_PEER_H
#define TICKORA_TESTS_QUOTE_PEER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run_process.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace tickora::test {

// The three servers as this build of the library names them.
inline const std::string kUs = yahoo_us_stocks_server;
inline const std::string kEu = yahoo_eu_stocks_server;
inline const std::string kHistory = history_stocks_server;

// A current-quote line and the table the client prints for it.
inline constexpr const char *kBobjLine =
    "BOBJ,EXAMPLE HOLDINGS,45.25,8/1/2000,4:01PM,0.75,44.75,45.5,44.25,1234567\n";
inline constexpr const char *kBobjTable =
    "4:01PM 8/1/2000 \n"
    "----------------------------------------\n"
    "| Symbol    | BOBJ                     |\n"
    "| Name      | EXAMPLE HOLDINGS         |\n"
    "| Price     | 45.25                    |\n"
    "| Yesterday | 44.50                    |\n"
    "| Open      | 44.75                    |\n"
    "| Min       | 44.25                    |\n"
    "| Max       | 45.50                    |\n"
    "| Var       | 0.75   ( 1.69 %)         |\n"
    "| Volume    | 1234567                  |\n"
    "----------------------------------------\n\n";
inline constexpr const char *kXyzLine = "XYZ,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A\n";

// The table the client prints for a quote without data (a line of N/A fields) of `symbol`, which
// has at most 20 bytes.
inline std::string no_data_table(const std::string &symbol) {
  return "\n"
         "----------------------------------------\n"
         "| Symbol    | " +
         symbol + std::string(20 - symbol.size(), ' ') +
         "     |\n"
         "| Name      |                          |\n"
         "| Price     | 0.00                     |\n"
         "| Yesterday | 0.00                     |\n"
         "| Open      | 0.00                     |\n"
         "| Min       | 0.00                     |\n"
         "| Max       | 0.00                     |\n"
         "| Var       | 0.00   ( 0.00 %)         |\n"
         "| Volume    | 0                        |\n"
         "----------------------------------------\n\n";
}
inline const std::string kXyzTable = no_data_table("XYZ");

// What the client prints when the library fails with `code`.
inline std::string stocks_error(int code) {
  return "Error in getting stocks (" + std::to_string(code) + ")\n";
}

// The table's symbol when `table` is the client's table for a quote without data.
inline std::optional<std::string> symbol_without_data(const std::string &table) {
  const std::string row = "| Symbol    | ";
  const std::size_t at = table.find(row);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = table.find(' ', at + row.size());
  const std::string symbol = table.substr(at + row.size(), end - at - row.size());
  if (symbol.size() > 20 || table != no_data_table(symbol)) return std::nullopt;
  return symbol;
}

// What the client writes on standard error after printing `out`: one note per table of a quote
// without data, then, after a failure whose standard-output line ends `out` ("Error in getting
// stocks (N)\n" or "Proxy error (N)\n"), the code's name and message, or for ERRPAHD `refusal`
// (the text of the canned 404 of answer_by_server unless told otherwise).
inline std::string stderr_for(const std::string &out, const std::string &refusal = "HTTP 404 Not Found") {
  std::string err;
  const std::string border = "\n\n";  // every table ends with a blank line
  for (std::size_t start = 0, end = out.find(border); end != std::string::npos;
       start = end + border.size(), end = out.find(border, start)) {
    const std::string table = out.substr(start, end + border.size() - start);
    auto symbol = symbol_without_data(table);
    if (!symbol) continue;
    if (symbol->size() >= 2 && symbol->front() == '"' && symbol->back() == '"')
      *symbol = symbol->substr(1, symbol->size() - 2);
    err += "tickora_client: no data for " + *symbol + " (the service knows no such symbol)\n";
  }
  for (const std::string prefix : {"Error in getting stocks (", "Proxy error ("}) {
    if (out.rfind(prefix, 0) != 0 || out.size() < prefix.size() + 3 || out.substr(out.size() - 2) != ")\n")
      continue;
    const auto code = static_cast<tickora_return_code>(std::stoi(out.substr(prefix.size())));
    const std::string message = code == ERRPAHD ? refusal : tickora_code_message(code);
    return err + "tickora_client: " + tickora_code_name(code) + ": " + message + "\n";
  }
  return err;
}

// A history answer in the old service's form (CRLF, an extra column) and the client's lines for it.
inline constexpr const char *kOldServiceAnswer =
    "Date,Open,High,Low,Close,Volume,Adj. Close*\r\n"
    "1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.25\r\n"
    "31-Jul-00,43.00,44.88,42.50,44.50,987654,44.50\r\n";
inline constexpr const char *kOldServiceLines =
    "000801,  44.750,  45.500,  44.250,  45.250,1234567\n"
    "000731,  43.000,  44.880,  42.500,  44.500,987654\n";

// A status 200 response around `body`.
inline std::string ok_response(const std::string &body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n\r\n" + body;
}

// The line every request carries after its Host line.
inline const std::string kUserAgentLine = "User-Agent: tickora/" TICKORA_VERSION "\r\n";

// The request the client sends through a proxy for `path` on `server`: the absolute form, the
// Host and User-Agent lines, and the Proxy-Authorization line of `token` when it is not empty.
inline std::string proxied_request(const std::string &server, const std::string &path,
                                   const std::string &token = "") {
  const std::string credentials = token.empty() ? "" : "Proxy-Authorization: Basic " + token + "\r\n";
  return "GET http://" + server + ":80" + path + " HTTP/1.0\r\nHost: " + server + "\r\n" + kUserAgentLine +
         credentials + "\r\n";
}

// The request the client sends straight to `server` for `path` (or through a SOCKS5 tunnel): the
// origin form, the Host and User-Agent lines.
inline std::string direct_request(const std::string &server, const std::string &path) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + server + "\r\n" + kUserAgentLine + "\r\n";
}

// The current-quote path for the already joined `symbols`.
inline std::string quotes_path(const std::string &symbols) {
  return "/d/quotes.csv?s=" + symbols + "&f=snl1d1t1c1ohgv&e=.csv";
}

// Answers each request with the whole response given for the server it names (absolute form);
// a server without an entry gets a 404.
inline Responder answer_by_server(std::map<std::string, std::string> responses) {
  return [responses = std::move(responses)](const std::string &request) {
    for (const auto &[server, response] : responses) {
      if (request.rfind("GET http://" + server + ":80/", 0) == 0) return Script{Send(response), Close()};
    }
    return Script{Send("HTTP/1.0 404 Not Found\r\n\r\n"), Close()};
  };
}

// Runs the real client with `peer` as its proxy.
inline ProcessResult run_client_via(const ScriptedPeer &peer, const std::vector<std::string> &args,
                                    ProcessOptions options = {}) {
  options.env["http_proxy"] = peer.proxy_url();
  return run_client(args, options);
}

}  // namespace tickora::test

#endif  // TICKORA_TESTS_QUOTE_PEER_H
