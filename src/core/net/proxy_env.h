#pragma once
// The proxy credentials a player put into the environment (http_proxy, https_proxy), for
// the pages' engine: the client's own requests get them from libcurl already.
#include <optional>
#include <string>
#include <string_view>

namespace qev {

struct ProxyCredentials {
    std::string host; // the proxy's host, without port or brackets
    std::string user, password;
};

// "scheme://user:password@host:port/" (scheme and port optional) → its parts, the user and
// password percent-decoded; nullopt when the value carries no user.
std::optional<ProxyCredentials> ParseProxyCredentials(std::string_view value);

// The credentials of the first of https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY whose
// proxy is proxyHost (compared without case); nullopt when none carries any.
std::optional<ProxyCredentials> ProxyCredentialsFor(std::string_view proxyHost);

} // namespace qev
