// The web client: HTTP and HTTPS GET over libcurl.
#pragma once
#include <string>

namespace nv {

// Fetches the URL, following redirects (at most 20, never from HTTPS to
// HTTP), with 15-second connect and receive limits. The body is answered
// whatever the status; false when the URL is not a usable http or https URL
// (longer than 2048 bytes, or holding spaces or control characters),
// the transfer fails at any point, or no byte of body arrived.
//
// Certificates are checked against the system's store, or against the CA
// file named by NUVIK_CA_FILE when that is set. NUVIK_HTTP_TIMEOUT_MS, when
// set to a positive number, replaces both 15-second limits (tests use it).
bool http_fetch(const std::string& url, std::string& body);

}  // namespace nv
