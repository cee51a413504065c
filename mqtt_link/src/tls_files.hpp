#pragma once
// Whether the TLS files of the settings can be used: the CA file holds certificates, the client
// certificate and its key load and match. One answer for a file that is missing, unreadable or
// of the wrong kind, so that the settings cannot be used to learn which files exist.

#include <string>

namespace mqtt_link {

// Empty names are not checked (the system's CAs; no client certificate).
bool tls_files_usable(const std::string& ca_file, const std::string& cert_file,
                      const std::string& key_file);

}  // namespace mqtt_link
