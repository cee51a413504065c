#include "app/orvane/cloud_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace app::orvane {
namespace {

// libcurl's global set-up is the process's: once, whatever number of cloud clients.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw cloud_unreachable("The HTTP client library could not be initialised");
        }
    });
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int check_abort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(flag);
    return abort != nullptr && abort->load() ? 1 : 0;
}

struct easy_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct list_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool unreserved(unsigned char c, const char* extra) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char* e = extra; *e != '\0'; ++e) {
        if (c == static_cast<unsigned char>(*e)) return true;
    }
    return false;
}

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

std::string form_escape(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (unreserved(c, "*-._")) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

}  // namespace

cloud_answer cloud_call(const cloud_request& request, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* abort) {
    if (request.url.empty()) throw cloud_unreachable("the cloud service URL is not set");
    global_init_once();
    std::unique_ptr<CURL, easy_deleter> handle(curl_easy_init());
    if (!handle) throw cloud_unreachable("the HTTP client could not be created");
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, list_deleter> headers;
    for (const auto& line : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) throw cloud_unreachable("out of memory for the request headers");
        headers.release();
        headers.reset(grown);
    }
    // An empty "Expect:" keeps curl from waiting for "100 Continue" before larger bodies. A POST
    // without a body sends none: an empty "Content-Type:" keeps curl from calling the nothing
    // it sends a form.
    const bool with_body = request.method == "POST" || request.method == "PUT";
    if (with_body) {
        for (const char* line : {"Expect:", request.body.empty() ? "Content-Type:" : nullptr}) {
            if (line == nullptr) continue;
            curl_slist* grown = curl_slist_append(headers.get(), line);
            if (grown != nullptr) {
                headers.release();
                headers.reset(grown);
            }
        }
    }

    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (abort != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abort);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
    }
    if (with_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        if (request.method == "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        // The library's generic text: the error buffer may quote the URL, which can hold a token.
        throw cloud_unreachable(std::string("the cloud service could not be reached (") +
                                curl_easy_strerror(code) + ")");
    }
    cloud_answer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(body);
    return answer;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += form_escape(name);
        out.push_back('=');
        out += form_escape(value);
    }
    return out;
}

std::string path_segment(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (unreserved(c, "-._~")) {
            out.push_back(static_cast<char>(c));
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

}  // namespace app::orvane
