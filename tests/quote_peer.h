// A scripted quote service for end-to-end tests of the client: one peer that stands as the
// client's proxy and answers the US, European and history servers from canned bodies.
#ifndef TICKORA_TESTS_QUOTE_PEER_H
#define TICKORA_TESTS_QUOTE_PEER_H

#include <map>
#include <string>
#include <vector>

#include "run_process.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace tickora::test {

// A status 200 response around `body`.
inline std::string ok_response(const std::string &body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n\r\n" + body;
}

// The request line the client sends through a proxy for `path` on `server`.
inline std::string proxied_request(const std::string &server, const std::string &path) {
  return "GET http://" + server + ":80" + path + " HTTP/1.0\r\n\r\n";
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
