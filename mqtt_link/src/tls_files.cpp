#include "tls_files.hpp"

#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace mqtt_link {

bool tls_files_usable(const std::string& ca_file, const std::string& cert_file,
                      const std::string& key_file) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) return false;
    bool usable = true;
    if (!ca_file.empty()) {
        usable = SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr) == 1;
    }
    if (usable && !cert_file.empty()) {
        usable = SSL_CTX_use_certificate_chain_file(context.get(), cert_file.c_str()) == 1;
    }
    if (usable && !key_file.empty()) {
        usable =
            SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
            (cert_file.empty() || SSL_CTX_check_private_key(context.get()) == 1);
    }
    ERR_clear_error();
    return usable;
}

}  // namespace mqtt_link
