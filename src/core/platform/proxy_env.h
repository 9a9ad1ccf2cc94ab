#pragma once
// The proxy credentials for the client's requests: those a player put into the environment
// (http_proxy, https_proxy) and those the player typed into the client this run, which the
// pages' engine and the client's own requests (libcurl) both use.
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

// The credentials the player gave for credentials.host this run (replacing earlier ones for
// it). Any thread may set and read them.
void SetPlayerProxyCredentials(const ProxyCredentials& credentials);
// What the client's own request adds for its proxy: the player's credentials for the proxy
// the environment names for this scheme (and for https, where an http request may be
// redirected), unless the environment's value carries its own, which then stand. nullopt
// without a proxy, without credentials for it, or when the two schemes name different
// proxies.
std::optional<ProxyCredentials> PlayerProxyCredentialsForRequest(bool https);

} // namespace qev
