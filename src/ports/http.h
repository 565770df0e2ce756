// The web client: HTTP and HTTPS GET over libcurl.
#pragma once
#include <cstdint>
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
//
// Against hostile servers: a body larger than the size cap fails (at once
// when its announced length is larger, else when the cap is passed), a body
// shorter than its announced length fails, and the whole request fails when
// it is not done by the deadline. The cap and the deadline are
// system/schemes/http/max-size (bytes) and system/schemes/http/deadline
// (seconds, or a time!) when those hold a positive value, else the
// variables N2_HTTP_MAX_SIZE and N2_HTTP_DEADLINE, else 256 MB and 60 s.
bool http_fetch(const std::string& url, std::string& body);

// The size cap and the deadline (milliseconds) the next fetch uses.
int64_t http_max_size();
int64_t http_deadline_ms();

}  // namespace nv
